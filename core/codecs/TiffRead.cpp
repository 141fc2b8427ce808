// TIFF reader: libtiff. The first page; 8- and 16-bit grey and RGB (with or without alpha) in
// strips or tiles are read here, 16 bits rounded to 8; every other layout (palette, CMYK,
// YCbCr, bilevel, …) through libtiff's own RGBA conversion. The orientation tag is applied as for
// a JPEG's EXIF.
#include "core/codecs/CodecsInternal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Orientation.h"
#include "core/codecs/TiffMemory.h"

namespace core
{
namespace codecs
{

namespace
{

// Whether a strip or tile of the file reaches past its end: a file cut short.
bool cutShort(TIFF* tif, size_t size)
{
    // Called after a failed read, to tell a file cut short from a corrupt one.
    const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
        // Testing the offset first keeps size - offset from wrapping. In a file of 1000 bytes, a
        // strip at 900 of 200 bytes is cut short, since 200 > 100.
        if (offset > size || bytes > size - offset)
            return true;
    }
    return false;
}

// The defaults stand where a tag is missing and libtiff supplies no value; a width or height left
// at 0 is refused by decodeTiff.
struct Layout
{
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 8, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
    int alpha = -1;             // the sample index of alpha, or -1
    bool premultiplied = false;
};

// Converts `rows` rows of `cols` pixels of contiguous samples (row stride `stride` bytes) to
// RGBA at (x0, y0) of the output.
void convert(const Layout& l, const uint8_t* in, size_t stride, uint32_t cols, uint32_t rows, uint32_t x0, uint32_t y0,
             uint8_t* out)
{
    const bool grey = l.photometric != PHOTOMETRIC_RGB;
    // MINISWHITE stores white as 0, so grey is turned over: 0 becomes 255. Alpha is not inverted.
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t r = 0; r < rows; ++r)
    {
        const uint8_t* row = in + size_t(r) * stride;
        // The output row is the full image width, not cols, so a tile lands in its own columns.
        // With width 300, x0 256 and y0 0, row 1 starts at pixel 556, byte 2224.
        uint8_t* q = out + ((size_t(y0) + r) * l.width + x0) * 4;
        for (uint32_t c = 0; c < cols; ++c, q += 4)
        {
            auto sample = [&](int k) -> uint8_t {
                const size_t i = size_t(c) * l.samples + size_t(k);
                if (l.bits == 16)
                {
                    uint16_t v;
                    // memcpy because a 16-bit sample need not be aligned in the buffer; libtiff
                    // has already put it in the machine's byte order.
                    std::memcpy(&v, row + i * 2, 2);
                    return to8(v, 65535);
                }
                return row[i];
            };
            uint8_t v[3];
            if (grey)
                v[0] = v[1] = v[2] = invert ? uint8_t(255 - sample(0)) : sample(0);
            else
                v[0] = sample(0), v[1] = sample(1), v[2] = sample(2);
            const uint8_t a = l.alpha >= 0 ? sample(l.alpha) : 255;
            // Divides colour by alpha, rounding to nearest: 64 at alpha 128 gives (16320 + 64) /
            // 128 = 128. Colour above alpha would pass 255 and is capped. Alpha 0 would divide by
            // zero and 255 changes nothing, so both keep the stored colour.
            for (int k = 0; k < 3; ++k)
                q[k] = (l.premultiplied && a > 0 && a < 255) ? uint8_t(std::min(255, (v[k] * 255 + a / 2) / a)) : v[k];
            q[3] = a;
        }
    }
}

// The layouts read here: the rest goes through libtiff's RGBA conversion.
bool readHere(const Layout& l)
{
    // convert steps through interleaved unsigned samples of one or two bytes, so separate planes,
    // floats and other depths must not reach it.
    if ((l.bits != 8 && l.bits != 16) || l.format != SAMPLEFORMAT_UINT || l.planar != PLANARCONFIG_CONTIG)
        return false;
    if (l.photometric == PHOTOMETRIC_RGB)
        return l.samples >= 3;
    return (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) && l.samples >= 1;
}

bool readSamples(TIFF* tif, const Layout& l, uint8_t* out)
{
    const size_t pixelBytes = size_t(l.samples) * (l.bits / 8);
    if (TIFFIsTiled(tif))
    {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileBytes = TIFFTileSize(tif);
        // The buffer is sized by libtiff but walked by the tag values, so it must hold every pixel
        // they promise. The product is taken in 64 bits.
        if (tw == 0 || th == 0 || tileBytes <= 0 || uint64_t(tw) * th * pixelBytes > uint64_t(tileBytes))
            return false;
        std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
        for (uint32_t y = 0; y < l.height; y += th)
            for (uint32_t x = 0; x < l.width; x += tw)
            {
                if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0)
                    return false;
                // Tiles at the right and bottom edges are stored full size but only partly used.
                // For width 300 and tiles of 256, the second tile gives 44 columns while its
                // stride stays that of 256.
                convert(l, tile.data(), size_t(tw) * pixelBytes, std::min(tw, l.width - x), std::min(th, l.height - y), x, y, out);
            }
        return true;
    }
    uint32_t rowsPerStrip = 0;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0)
        rowsPerStrip = l.height;
    // A missing tag defaults to a huge number, meaning one strip for the whole image; the cap
    // brings it down to the height.
    rowsPerStrip = std::min(rowsPerStrip, l.height);
    const tmsize_t stripBytes = TIFFStripSize(tif);
    const size_t rowBytes = size_t(l.width) * pixelBytes;
    if (stripBytes <= 0 || uint64_t(rowsPerStrip) * rowBytes > uint64_t(stripBytes))
        return false;
    std::vector<uint8_t> strip(static_cast<size_t>(stripBytes));
    for (uint32_t y = 0, s = 0; y < l.height; y += rowsPerStrip, ++s)
    {
        // The last strip may be shorter: height 100 in strips of 64 gives 64 rows, then 36. Fewer
        // decoded bytes than these rows need counts as a failure.
        const uint32_t rows = std::min(rowsPerStrip, l.height - y);
        if (TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(size_t(rows) * rowBytes)) < tmsize_t(size_t(rows) * rowBytes))
            return false;
        convert(l, strip.data(), rowBytes, l.width, rows, 0, y, out);
    }
    return true;
}

// libtiff's RGBA conversion, in the order stored (orientation is applied afterwards, as for the
// other layouts).
bool readRgba(TIFF* tif, const Layout& l, uint8_t* out, std::string* why)
{
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message))
    {
        *why = message;
        return false;
    }
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 0, message))
    {
        *why = message;
        return false;
    }
    // Equal requested and stored orientations stop libtiff from flipping rows. They are set after
    // Begin, which fills in the file's own value; otherwise decodeTiff would turn an image that is
    // already turned.
    img.req_orientation = ORIENTATION_TOPLEFT;
    img.orientation = ORIENTATION_TOPLEFT;
    const int ok = TIFFRGBAImageGet(&img, reinterpret_cast<uint32_t*>(out), l.width, l.height);
    TIFFRGBAImageEnd(&img);
    // Packed as A, B, G, R from the high byte: R, G, B, A in memory on a little-endian machine.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA packing assumes little-endian");
    return ok != 0;
}

} // namespace

// "II" marks little-endian and "MM" big-endian; 42 is classic TIFF and 43 BigTIFF, stored in that
// byte order.
bool isTiff(const uint8_t* data, size_t size)
{
    return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                         (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)));
}

// Reads the tags without decoding pixels, and gives the size as stored, before any orientation. A
// side beyond INT32_MAX is reported as INT32_MAX instead of turning negative. On failure the
// outputs are left alone.
bool tiffSize(const uint8_t* data, size_t size, int* width, int* height)
{
    TiffMemory file(data, size);
    uint32_t w = 0, h = 0;
    if (!file.tif() || !TIFFGetField(file.tif(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(file.tif(), TIFFTAG_IMAGELENGTH, &h))
        return false;
    *width = int(std::min<uint32_t>(w, INT32_MAX));
    *height = int(std::min<uint32_t>(h, INT32_MAX));
    return true;
}

// On success the pixels are a malloc-family block handed over in the result; each failure after
// the allocation frees it by hand.
Pixels decodeTiff(const uint8_t* data, size_t size)
{
    TiffMemory file(data, size);
    TIFF* tif = file.tif();
    if (!tif)
    {
        // The first directory's offset is in the header: past the end, the file was cut short.
        const bool big = data[0] == 'M';
        const uint64_t first = size < 8 ? 0
                               : big ? (uint64_t(data[4]) << 24) | (data[5] << 16) | (data[6] << 8) | data[7]
                                     : (uint64_t(data[7]) << 24) | (data[6] << 16) | (data[5] << 8) | data[4];
        // The directory starts with a two-byte count, hence first + 2: an offset of 5000 in a file
        // of 1000 bytes means a cut file. BigTIFF keeps its offset elsewhere, so it is left out of
        // this test.
        if (size < 8 || (data[2] != 43 && data[3] != 43 && first + 2 > size))
            return decodeFailure(truncated("TIFF"));
        return decodeFailure("TIFF decoding failed: " + file.error());
    }
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    // Without the tag, the sample count decides: three or more are taken as RGB, fewer as grey.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra)
    {
        const int colour = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
        if (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)
        {
            // Extra samples follow the colour ones, so alpha is sample 3 for RGB and 1 for grey.
            // If the file has no sample there, alpha stays -1 and convert makes the pixels opaque.
            l.alpha = colour < l.samples ? colour : -1;
            l.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    if (l.width == 0 || l.height == 0)
        return decodeFailure("image has no pixels");
    // Checked before allocating, with a 64-bit product: 65536 × 65536 would be 0 in 32 bits.
    if (uint64_t(l.width) * l.height > uint64_t(kMaxImagePixels))
        return decodeFailure("image too large (more than 134217728 pixels)");
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);

    const size_t bytes = size_t(l.width) * l.height * 4;
    Pixels p;
    p.rgba = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (!p.rgba)
        return decodeFailure("out of memory: cannot hold " + std::to_string(bytes) + " bytes");
    p.width = int(l.width);
    p.height = int(l.height);
    std::string why;
    const bool ok = readHere(l) ? readSamples(tif, l, p.rgba) : readRgba(tif, l, p.rgba, &why);
    if (!ok)
    {
        std::free(p.rgba);
        // A cut file is reported as such first. After that libtiff's own message is preferred,
        // then the one from readRgba.
        if (cutShort(tif, size))
            return decodeFailure(truncated("TIFF"));
        const std::string& message = !file.error().empty() ? file.error() : why;
        return decodeFailure("TIFF decoding failed: " + (message.empty() ? std::string("unreadable image data") : message));
    }

    auto meta = std::make_shared<Metadata>();
    meta->sourceBits = l.bits;
    uint32_t count = 0;
    void* block = nullptr;
    // The block belongs to libtiff, so it is copied while the file is still open.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &block) && block && count > 0)
        meta->icc.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + count);
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &block) && block && count > 0)
        meta->xmp.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + count);
    meta->exif = exifOfTiffFile(data, size);
    // A plain 8-bit image with no profile, XMP or EXIF gets null metadata; a 16-bit one keeps it
    // for sourceBits alone.
    if (!meta->empty() || meta->sourceBits != 8)
        p.metadata = meta;

    // Turned last, since the readers above place pixels by the stored width and height. Value 1 is
    // already upright, and values outside 1 to 8 are ignored.
    if (orientation >= 2 && orientation <= 8 && !orient(p.rgba, p.width, p.height, orientation))
    {
        std::free(p.rgba);
        return decodeFailure("out of memory (turning the image upright)");
    }
    return p;
}

} // namespace codecs
} // namespace core
