#include "ImageFile.h"

#include <stb_image.h>

#include <climits>
#include <cstdio>

namespace imagefile
{

namespace
{
const char* const kTooLarge = "image too large (more than 134217728 pixels)";
static_assert(kMaxPixels == 134217728, "keep kTooLarge in step");

// The decoder's text for an unknown PNG chunk carries the chunk's four type bytes: a zero byte
// empties it, and control bytes would break the error line apart or reach the terminal.
std::string printable(const char* reason)
{
    std::string out = reason ? reason : "";
    for (char& ch : out)
        if ((unsigned char)ch < 0x20 || (unsigned char)ch >= 0x7F)
            ch = '?';
    return out.empty() ? "undecodable image data" : out;
}

bool tooLarge(int w, int h)
{
    return (int64_t)w * (int64_t)h > kMaxPixels;
}

// Refuses what the header claims to be too large, then decodes. A header the size query cannot
// read goes to the decoder, which either fails on it or yields a result checked the same way.
template <class Info, class Load>
Decoded decode(Info info, Load load)
{
    Decoded d;
    int w = 0, h = 0, n = 0;
    if (info(&w, &h, &n) && tooLarge(w, h))
    {
        d.reason = kTooLarge;
        return d;
    }
    uint8_t* pixels = load(&w, &h, &n);
    if (!pixels)
    {
        d.reason = printable(stbi_failure_reason());
        return d;
    }
    if (tooLarge(w, h))
    {
        stbi_image_free(pixels);
        d.reason = kTooLarge;
        return d;
    }
    d.pixels = pixels;
    d.width = w;
    d.height = h;
    return d;
}
} // namespace

Decoded load(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
    {
        Decoded d;
        d.reason = "can't fopen";  // the decoder's own words for this
        return d;
    }
    // Both steps read through the one handle; the size query puts the position back.
    const Decoded d = decode([f](int* w, int* h, int* n) { return stbi_info_from_file(f, w, h, n); },
                             [f](int* w, int* h, int* n) { return stbi_load_from_file(f, w, h, n, 4); });
    std::fclose(f);
    return d;
}

Decoded loadFromMemory(const uint8_t* data, size_t size)
{
    if (size > (size_t)INT_MAX)
    {
        Decoded d;
        d.reason = "input too large";
        return d;
    }
    const int len = (int)size;
    return decode([&](int* w, int* h, int* n) { return stbi_info_from_memory(data, len, w, h, n); },
                  [&](int* w, int* h, int* n) { return stbi_load_from_memory(data, len, w, h, n, 4); });
}

void release(uint8_t* pixels)
{
    stbi_image_free(pixels);
}

} // namespace imagefile
