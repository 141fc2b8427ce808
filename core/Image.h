// Image.h: the image the engine and the operation kernels work on, and the metadata that travels
// with it from the file it was read from to the files written from it.
//
// [SECTION] Metadata   EXIF, XMP and the ICC profile of a source file
// [SECTION] Image      8-bit RGBA pixels, immutable once shared
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace core
{

//-----------------------------------------------------------------------------
// [SECTION] Metadata
//-----------------------------------------------------------------------------

// What a file said about its picture besides the pixels. Empty blocks are absent. Shared and
// never changed once made, so every image derived from one source points at the same record.
struct Metadata
{
    std::vector<uint8_t> exif;  // the TIFF-structured EXIF block ("II*\0" or "MM\0*" first), no "Exif\0\0" prefix
    std::vector<uint8_t> xmp;   // the XMP packet, UTF-8 XML
    std::vector<uint8_t> icc;   // the embedded ICC colour profile
    int sourceBits = 8;         // bits per sample of the file (16 for a 16-bit PNG, TIFF or HEIC)

    bool empty() const { return exif.empty() && xmp.empty() && icc.empty(); }
};

//-----------------------------------------------------------------------------
// [SECTION] Image
//-----------------------------------------------------------------------------

// width x height pixels of R, G, B, A, one byte each, rows top first, no padding between rows.
// A kernel fills a fresh image and hands it on as an ImagePtr; from then on nobody writes to it,
// so any number of threads and consumers may read it at once.
struct Image
{
    int width = 0;
    int height = 0;
    std::shared_ptr<uint8_t> pixels;            // width * height * 4 bytes
    std::shared_ptr<const Metadata> metadata;   // of the source file; null when it had none

    uint8_t* data() const { return pixels.get(); }
    int64_t byteCount() const { return int64_t(width) * int64_t(height) * 4; }
    uint8_t* row(int y) const { return pixels.get() + size_t(y) * size_t(width) * 4; }
};

using ImagePtr = std::shared_ptr<const Image>;

// Largest image a kernel makes, in pixels (as the decoder's limit: 512 MiB of RGBA).
constexpr int64_t kMaxImagePixels = int64_t(1) << 27;

// How a failure for want of memory begins: such a failure may pass, so the engine asks again.
constexpr const char* kOutOfMemory = "out of memory";

// A new width x height image with uninitialised pixels, or null with the reason in *error ("image
// too large: W × H", "out of memory: cannot hold N bytes") when the size is refused or the
// allocation fails. An image of no pixels is valid (a null buffer). metadata starts null.
std::shared_ptr<Image> makeImage(int width, int height, std::string* error);

// The pixels of `pixels`, released with `release` when the last holder lets go (a decoder's own
// buffer, adopted without a copy).
std::shared_ptr<Image> adoptImage(int width, int height, uint8_t* pixels, void (*release)(uint8_t*));

} // namespace core
