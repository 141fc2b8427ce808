// Decoding of image files into 4-channel (RGBA) pixels, shared by the Load Image node and the
// decoder fuzzer. No ImGui, no GL: only the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace imagefile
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
};

// Decodes with 4 requested channels, after refusing what this decoder version mishandles: a
// size claim beyond kMaxPixels, a JPEG Huffman table of more than 256 codes, a 16-bit PNM, an
// image of no pixels. load() reads the whole (regular) file once, then decodes it from memory.
Decoded load(const char* path);
Decoded loadFromMemory(const uint8_t* data, size_t size);

// Why the decoder must not be given these bytes, or an empty string; the size the header claims
// goes to width and height when the decoder's size query reads it.
std::string refusal(const uint8_t* data, size_t size, int* width = nullptr, int* height = nullptr);

void release(uint8_t* pixels);

} // namespace imagefile
