// Decoding of image files into 4-channel (RGBA) pixels with their metadata, shared by the Load
// Image node and the decoder fuzzer. No ImGui, no GL: only the decoders. stb_image reads PNG,
// JPEG, GIF, BMP, TGA, PSD, HDR, PNM and PIC; libwebp, libtiff and libheif (core/codecs) read
// WebP, TIFF, HEIC and AVIF. The format is told by the file's first bytes, never its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Image.h"

namespace core
{

// Largest image accepted, in pixels (512 MiB as RGBA). The decoder trusts the header's size:
// files of a few dozen bytes claiming ~23000 x 23000 pixels decode "successfully" into gigabytes
// of padding (GIF touches 2.25 times the result), so a claim beyond this is refused before any
// pixel memory is allocated.
constexpr int64_t kMaxPixels = int64_t(1) << 27;

struct Decoded
{
    uint8_t* pixels = nullptr;  // width x height x 4 bytes, rows top first; free with release()
    int width = 0;
    int height = 0;
    std::string reason;  // why pixels is null: one line of printable text, never empty
    // EXIF, XMP and ICC profile of the file, and its bits per sample (16 for a 16-bit PNG, TIFF
    // or HEIC, whose samples are rounded to 8 bits); null for an 8-bit file without any.
    std::shared_ptr<const Metadata> metadata;
};

// What identifies one version of a file: a change of any field means the file changed.
struct FileStamp
{
    bool exists = false;  // false when the path could not be looked up (the other fields are 0)
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    uint32_t mode = 0;  // file type and permissions

    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               mtimeNs == o.mtimeNs && mode == o.mode;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The path's stamp, by stat(): cheap, never blocks on a pipe or a device.
FileStamp stampOf(const char* path);

// The whole content of a regular file, read through one descriptor opened with O_NONBLOCK (so a
// FIFO swapped in never blocks) and checked with fstat. stamp is the descriptor's own; on failure
// bytes is empty and reason says why in one printable line.
struct FileBytes
{
    std::vector<uint8_t> bytes;
    FileStamp stamp;
    std::string reason;
};
FileBytes readFile(const char* path);
// The same for text: the bytes go straight into the string, with no copy between.
struct FileText
{
    std::string text;
    FileStamp stamp;
    std::string reason;
};
FileText readTextFile(const char* path);

// readFile() for an image: a file larger than kSniffBytes is read whole only when a decoder
// recognises its first kSniffBytes as some format's; otherwise it fails at once with
// unknownFormat(), as the decode would.
constexpr size_t kSniffBytes = size_t(64) << 10;
FileBytes readImageFile(const char* path);

// The reason given for a path that does not exist ("file not found"). A file that cannot be
// opened says "permission denied", one that is a folder or a device "not a regular file".
extern const char* const kCannotOpen;

// "not an image file this program reads (supported: PNG, JPEG, …)".
const std::string& unknownFormat();

// Decodes with 4 requested channels, after refusing (see refusal()) what stb_image mishandles: a
// file of 2 GiB or more, a JPEG Huffman table of more than 256 codes, a PNG chunk that runs past
// the end of the file, a PNM header number too large, a size claim beyond kMaxPixels, a PNM or HDR
// body cut short, a 16-bit PNM; and, after decoding, an image of no pixels. A JPEG or PNG whose
// data ends early is refused as "the file ends before the image does (truncated JPEG)" (or PNG,
// WebP, …) rather than shown half grey. A JPEG's or TIFF's orientation tag is applied, so rows
// come upright; HEIF's rotation and mirroring likewise. load() reads the whole (regular) file once
// with readFile(), then decodes it from memory.
Decoded load(const char* path);
Decoded loadFromMemory(const uint8_t* data, size_t size);

// Why the decoder must not be given these bytes, or an empty string; the size the header claims
// goes to width and height when the decoder's size query reads it.
std::string refusal(const uint8_t* data, size_t size, int* width = nullptr, int* height = nullptr);

// The width and height a file's header gives, read without decoding (at most the first MiB):
// false when the path is no regular file or no format's header says.
bool readImageSize(const char* path, int* width, int* height);

// Frees a Decoded's pixels (null is fine). The only way they are freed.
void release(uint8_t* pixels);

} // namespace core
