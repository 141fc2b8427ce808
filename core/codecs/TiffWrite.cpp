// TIFF writer: libtiff, 8-bit, deflate with the horizontal predictor; the ICC profile and XMP
// as their own tags, the EXIF tags added to the first directory afterwards (addExifToTiff).
// Strips are independent, so they are predicted and deflated on the thread pool and handed to
// libtiff whole (TIFFWriteRawStrip).
#include "core/codecs/CodecsInternal.h"

#include <zlib.h>

#include <algorithm>

#include "core/ThreadPool.h"
#include "core/codecs/TiffMemory.h"

namespace core
{
namespace codecs
{

bool encodeTiff(const Samples& s, const OutMetadata& meta, int level, std::string* out, std::string* error)
{
    out->clear();
    {
        TiffMemory file(out);
        TIFF* tif = file.tif();
        if (!tif)
        {
            *error = "TIFF encoding failed: " + file.error();
            return false;
        }
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.channels);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (s.channels == 2 || s.channels == 4)
        {
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // Strips of about 256 KiB.
        const uint32_t rows = uint32_t(std::max<size_t>(1, (size_t(256) << 10) / std::max<size_t>(1, s.rowBytes())));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(rows, uint32_t(s.height)));
        if (!meta.icc.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(meta.icc.size()), meta.icc.data());
        if (!meta.xmp.empty())
            TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(meta.xmp.size()), meta.xmp.data());
        // Each strip: the horizontal predictor (every sample less the one a pixel before it),
        // then deflate as a zlib stream, which is what TIFF's deflate compression holds.
        const size_t strips = (size_t(s.height) + rows - 1) / rows;
        std::vector<std::string> packed(strips);
        std::vector<char> ok(strips, 0);
        const size_t rowBytes = s.rowBytes(), c = size_t(s.channels);
        threadPool().run(int(strips), [&](int i) {
            const size_t y0 = size_t(i) * rows, y1 = std::min<size_t>(size_t(s.height), y0 + rows);
            std::vector<uint8_t> raw((y1 - y0) * rowBytes);
            for (size_t y = y0; y < y1; ++y)
            {
                const uint8_t* in = s.data + y * rowBytes;
                uint8_t* out = raw.data() + (y - y0) * rowBytes;
                for (size_t k = 0; k < std::min(c, rowBytes); ++k)
                    out[k] = in[k];
                for (size_t k = c; k < rowBytes; ++k)
                    out[k] = uint8_t(in[k] - in[k - c]);
            }
            uLongf size = compressBound(uLong(raw.size()));
            std::string& z = packed[size_t(i)];
            z.resize(size);
            ok[size_t(i)] = compress2(reinterpret_cast<Bytef*>(&z[0]), &size, raw.data(), uLong(raw.size()),
                                      std::clamp(level, 1, 9)) == Z_OK;
            z.resize(size);
        });
        for (size_t i = 0; i < strips; ++i)
            if (!ok[i] || TIFFWriteRawStrip(tif, uint32_t(i), &packed[i][0], tmsize_t(packed[i].size())) < 0)
            {
                *error = "TIFF encoding failed: " + (file.error().empty() ? std::string("compression failed") : file.error());
                return false;
            }
        if (!file.close())
        {
            *error = "TIFF encoding failed: " + file.error();
            return false;
        }
    }
    if (!meta.exif.empty() && !addExifToTiff(*out, meta.exif))
    {
        *error = "TIFF encoding failed: the EXIF tags could not be added";
        return false;
    }
    return true;
}

} // namespace codecs
} // namespace core
