// CodecsInternal.h: the pieces the format readers and writers share. Not for use outside
// core/codecs and core/ImageFile.cpp.
//
// [SECTION] Channels   what the pixels need written (opaque, grey), packed samples
// [SECTION] Exif       a checked reader and writer of TIFF-structured EXIF blocks
// [SECTION] Containers metadata read from JPEG and PNG files
// [SECTION] Encoders   one per format, into memory
// [SECTION] Decoders   WebP, TIFF, HEIF
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Image.h"
#include "core/codecs/Codecs.h"

namespace core
{
namespace codecs
{

//-----------------------------------------------------------------------------
// [SECTION] Channels
//-----------------------------------------------------------------------------

// Interleaved 8-bit samples of 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA) channels. RGB may
// also lie in four bytes a pixel (the fourth unused: an opaque image's own RGBA buffer), for a
// writer that takes that layout.
struct Samples
{
    std::vector<uint8_t> owned;   // empty when `data` points into the source image
    const uint8_t* data = nullptr;
    int width = 0, height = 0, channels = 0;
    int pixelBytes = 0;           // bytes a pixel when not `channels` (4 for padded RGB)

    size_t pixelStride() const { return size_t(pixelBytes > 0 ? pixelBytes : channels); }
    size_t rowBytes() const { return size_t(width) * pixelStride(); }
};

// The image with as few channels as its pixels need: no alpha when every pixel is opaque, grey
// when R = G = B everywhere. With `flatten` (formats without alpha) transparent pixels are first
// composed over `background`, so the result has no alpha at all. With `paddedRgb` an opaque
// colour image is not copied: its samples are the image's RGBA with the alpha unused.
Samples packChannels(const Image& image, bool flatten, Color background, bool paddedRgb = false);

// Grey or grey + alpha widened to RGB or RGBA, for formats without grey layouts; other samples
// are returned as a view of s (valid while s is).
Samples widenGrey(const Samples& s);

//-----------------------------------------------------------------------------
// [SECTION] Exif
//-----------------------------------------------------------------------------

// A TIFF-structured EXIF block ("II*\0" or "MM\0*" first) cleaned for writing: little-endian,
// orientation 1, its pixel size (when it has one) width x height, without the thumbnail (IFD1),
// the image-structure tags and, unless keepLocation, the GPS directory. Empty when the block
// cannot be read.
std::vector<uint8_t> cleanExif(const std::vector<uint8_t>& exif, bool keepLocation, int width = 0, int height = 0);

// The EXIF block of a TIFF file's first directory: its descriptive tags (make, model, date,
// copyright, orientation, …) and its EXIF and GPS directories. Empty when there are none.
std::vector<uint8_t> exifOfTiffFile(const uint8_t* data, size_t size);

// The orientation tag (1 to 8) of an EXIF block; 1 when absent or unreadable.
int exifOrientation(const std::vector<uint8_t>& exif);

// Adds the tags of a cleaned EXIF block to the first directory of a little-endian TIFF file
// (tags the file has already stay as they are) with its EXIF and GPS directories: a new first
// directory is appended and the header pointed at it. False when the file is not such a TIFF.
bool addExifToTiff(std::string& tiff, const std::vector<uint8_t>& exif);

// An XMP packet without the properties that say where the picture was taken (GPS…), or
// with its orientation property removed (the pixels are upright).
std::vector<uint8_t> cleanXmp(const std::vector<uint8_t>& xmp, bool keepLocation);

//-----------------------------------------------------------------------------
// [SECTION] Containers
//-----------------------------------------------------------------------------

// EXIF, XMP and ICC of a JPEG (APP1 and APP2 segments up to the scan) or a PNG (eXIf, iTXt
// XML:com.adobe.xmp, iCCP). Malformed blocks are skipped, never trusted.
void readJpegMetadata(const uint8_t* data, size_t size, Metadata* out);
void readPngMetadata(const uint8_t* data, size_t size, Metadata* out);

// The metadata as it goes into a file under `options` (EXIF and XMP cleaned or dropped, the ICC
// profile kept or replaced by sRGB's).
struct OutMetadata
{
    std::vector<uint8_t> exif, xmp, icc;
};
OutMetadata outMetadata(const Metadata* source, const SaveOptions& options, int width = 0, int height = 0);

// zlib inflate of at most `limit` bytes; false when the data is bad or larger.
bool inflateBounded(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out);

//-----------------------------------------------------------------------------
// [SECTION] Encoders
//-----------------------------------------------------------------------------

// Each returns the whole file in *out, or false with a one-line reason in *error.
bool encodePng(const Samples& s, const OutMetadata& meta, int level, std::string* out, std::string* error);
bool encodeJpeg(const Samples& s, const OutMetadata& meta, const SaveOptions& options, std::string* out,
                std::string* error);
bool encodeWebp(const Samples& s, const OutMetadata& meta, int quality, std::string* out, std::string* error);
bool encodeTiff(const Samples& s, const OutMetadata& meta, int level, std::string* out, std::string* error);
bool encodeBmp(const Samples& s, std::string* out, std::string* error);
bool encodeTga(const Samples& s, std::string* out, std::string* error);

//-----------------------------------------------------------------------------
// [SECTION] Decoders
//-----------------------------------------------------------------------------

// A decode: malloc'ed RGBA pixels (free()), upright, 8 bits; or null with the reason.
struct Pixels
{
    uint8_t* rgba = nullptr;
    int width = 0, height = 0;
    std::shared_ptr<Metadata> metadata;  // null when the file had none
    std::string reason;
};

// A decode that failed, for the reason given.
inline Pixels decodeFailure(std::string reason)
{
    Pixels p;
    p.reason = std::move(reason);
    return p;
}

bool isWebp(const uint8_t* data, size_t size);
bool isTiff(const uint8_t* data, size_t size);
// Whether libheif can be opened and decodes HEVC (HEIC) or, with `avif`, AV1 (AVIF).
bool heifReads(bool avif);
bool isHeif(const uint8_t* data, size_t size);  // HEIC or AVIF (an ISO base media "ftyp" box of theirs)

Pixels decodeWebp(const uint8_t* data, size_t size);
Pixels decodeTiff(const uint8_t* data, size_t size);
Pixels decodeHeif(const uint8_t* data, size_t size);

// The size a WebP, TIFF or HEIF header claims, for the size checks before decoding; false when
// the bytes are none of these or it cannot tell.
bool claimedSize(const uint8_t* data, size_t size, int* width, int* height);
bool webpSize(const uint8_t* data, size_t size, int* width, int* height);
bool tiffSize(const uint8_t* data, size_t size, int* width, int* height);
bool heifSize(const uint8_t* data, size_t size, int* width, int* height);

// 16-bit (or deeper) sample to 8 bits, rounded to the nearest.
inline uint8_t to8(uint32_t v, uint32_t max) { return uint8_t((v * 255u + max / 2) / max); }

// "the file ends before the image does (truncated X)".
std::string truncated(const char* format);

} // namespace codecs
} // namespace core
