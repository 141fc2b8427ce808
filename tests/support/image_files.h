// Image files made by the tests, well-formed and hostile, and the heap figure the reliability
// tests watch. Files are built in memory (byte vectors) and written where a test wants them.
#pragma once

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "live_heap.h"
#include "temp_folder.h"

namespace imagefiles
{

using Bytes = std::vector<uint8_t>;

using support::liveHeapBytes;

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    support::writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// w x h pixels of c samples; sample k of pixel i is (i * 10 + k * 60 + salt) & 255.
inline Bytes pattern(int w, int h, int c, int salt = 0)
{
    Bytes px((size_t)w * h * c);
    for (size_t i = 0; i < (size_t)w * h; ++i)
        for (int k = 0; k < c; ++k)
            px[i * c + k] = (uint8_t)(i * 10 + k * 60 + salt);
    return px;
}

// The RGBA the decoder makes of c-sample pixels: grey spreads to RGB, a missing alpha is opaque.
inline Bytes toRgba(const Bytes& px, int c)
{
    Bytes out(px.size() / c * 4);
    for (size_t i = 0; i < px.size() / c; ++i)
    {
        const uint8_t* s = &px[i * c];
        uint8_t* d = &out[i * 4];
        if (c <= 2)
            d[0] = d[1] = d[2] = s[0];
        else
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        d[3] = (c == 2) ? s[1] : (c == 4) ? s[3] : 255;
    }
    return out;
}

namespace detail
{
inline void append(void* ctx, void* data, int size)
{
    Bytes* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
inline void be32(uint8_t* p, uint32_t v) { p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v; }
inline void be16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)(v >> 8), p[1] = (uint8_t)v; }
inline void le16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
inline void le32(uint8_t* p, uint32_t v) { le16(p, v), le16(p + 2, v >> 16); }
inline void put32(Bytes& b, uint32_t v) { b.resize(b.size() + 4), be32(&b[b.size() - 4], v); }

inline uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
    {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void pngChunk(Bytes& png, const char* type, const Bytes& data)
{
    put32(png, (uint32_t)data.size());
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc32(&png[start], png.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
inline Bytes zlibStored(const Bytes& raw)
{
    Bytes z{0x78, 0x01};
    size_t pos = 0;
    do
    {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back((uint8_t)n), z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)~n), z.push_back((uint8_t)(~n >> 8));
        z.insert(z.end(), raw.begin() + (long)pos, raw.begin() + (long)(pos + n));
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw)
        a = (a + v) % 65521, b = (b + a) % 65521;
    put32(z, (b << 16) | a);
    return z;
}
} // namespace detail

inline Bytes png(int w, int h, int c, const Bytes& px)
{
    Bytes out;
    stbi_write_png_to_func(detail::append, &out, w, h, c, px.data(), w * c);
    return out;
}
inline Bytes jpg(int w, int h, int c, const Bytes& px)
{
    Bytes out;
    stbi_write_jpg_to_func(detail::append, &out, w, h, c, px.data(), 90);
    return out;
}
inline Bytes bmp(int w, int h, int c, const Bytes& px)
{
    Bytes out;
    stbi_write_bmp_to_func(detail::append, &out, w, h, c, px.data());
    return out;
}
// Run-length encoded, as stb writes TGA by default.
inline Bytes tga(int w, int h, int c, const Bytes& px)
{
    Bytes out;
    stbi_write_tga_to_func(detail::append, &out, w, h, c, px.data());
    return out;
}

// Uncompressed true-colour TGA (type 2), rows top first; px is RGB or RGBA.
inline Bytes tgaRaw(int w, int h, int c, const Bytes& px)
{
    Bytes out(18, 0);
    out[2] = 2;
    detail::le16(&out[12], (uint32_t)w), detail::le16(&out[14], (uint32_t)h);
    out[16] = (uint8_t)(c * 8);
    out[17] = 0x20 | (c == 4 ? 8 : 0);  // top-left origin, alpha bits
    for (size_t i = 0; i < px.size(); i += c)
    {
        out.push_back(px[i + 2]), out.push_back(px[i + 1]), out.push_back(px[i]);  // stored BGR
        if (c == 4)
            out.push_back(px[i + 3]);
    }
    return out;
}

// Binary PNM: P5 for one sample per pixel, P6 for three.
inline Bytes pnm(int w, int h, int c, const Bytes& px)
{
    const std::string head = std::string(c == 1 ? "P5" : "P6") + "\n# made by a test\n" + std::to_string(w) + " " +
                             std::to_string(h) + "\n255\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), px.begin(), px.end());
    return out;
}

// 16-bit PNG of c samples (grey, grey+alpha, RGB, RGBA); samples are 16-bit values, big-endian
// in the file.
inline Bytes png16(int w, int h, int c, const std::vector<uint16_t>& samples)
{
    static const uint8_t colourType[5] = {0, 0, 4, 2, 6};
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr(13, 0);
    detail::be32(&ihdr[0], (uint32_t)w), detail::be32(&ihdr[4], (uint32_t)h);
    ihdr[8] = 16, ihdr[9] = colourType[c];
    detail::pngChunk(out, "IHDR", ihdr);
    Bytes raw;
    for (int y = 0; y < h; ++y)
    {
        raw.push_back(0);  // filter: none
        for (int i = 0; i < w * c; ++i)
        {
            const uint16_t v = samples[(size_t)y * w * c + i];
            raw.push_back((uint8_t)(v >> 8)), raw.push_back((uint8_t)v);
        }
    }
    detail::pngChunk(out, "IDAT", detail::zlibStored(raw));
    detail::pngChunk(out, "IEND", {});
    return out;
}

// Radiance HDR of w x h RGB floats: the writer runs lengths for widths of 8 to 32767, and
// writes flat data otherwise.
inline Bytes hdr(int w, int h, const std::vector<float>& rgb)
{
    Bytes out;
    stbi_write_hdr_to_func(detail::append, &out, w, h, 3, rgb.data());
    return out;
}

// GIF89a with a 4-colour global palette; px holds palette indices 0..3. Literal codes only, with
// a clear code after every two so the code width stays 3 bits.
inline Bytes gif(int w, int h, const uint8_t palette[4][3], const Bytes& px)
{
    Bytes out{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x81, 0, 0};
    detail::le16(&out[6], (uint32_t)w), detail::le16(&out[8], (uint32_t)h);
    for (int i = 0; i < 4; ++i)
        out.insert(out.end(), palette[i], palette[i] + 3);
    Bytes desc{0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    detail::le16(&desc[5], (uint32_t)w), detail::le16(&desc[7], (uint32_t)h);
    out.insert(out.end(), desc.begin(), desc.end());
    out.push_back(2);  // minimum code size: clear = 4, end = 5

    Bytes lzw;
    uint32_t acc = 0;
    int bits = 0;
    auto code = [&](uint32_t v) {
        acc |= v << bits;
        bits += 3;
        while (bits >= 8)
            lzw.push_back((uint8_t)acc), acc >>= 8, bits -= 8;
    };
    for (size_t i = 0; i < px.size(); ++i)
    {
        if (i % 2 == 0)
            code(4);
        code(px[i] & 3u);
    }
    code(5);
    if (bits > 0)
        lzw.push_back((uint8_t)acc);
    for (size_t pos = 0; pos < lzw.size(); pos += 255)
    {
        const size_t n = std::min<size_t>(255, lzw.size() - pos);
        out.push_back((uint8_t)n);
        out.insert(out.end(), lzw.begin() + (long)pos, lzw.begin() + (long)(pos + n));
    }
    out.push_back(0);     // end of image data
    out.push_back(0x3B);  // trailer
    return out;
}

// Files whose header claims w x h pixels over a body of a few bytes, one per format.
struct Claim
{
    const char* format;
    Bytes bytes;
};

inline std::vector<Claim> sizeClaims(uint32_t w, uint32_t h)
{
    using namespace detail;
    const Bytes small = pattern(16, 16, 3);
    std::vector<Claim> out;

    Bytes p = png(16, 16, 3, small);
    be32(&p[16], w), be32(&p[20], h);  // IHDR: the decoder ignores the stale checksum
    out.push_back({"png", p});

    Bytes j = jpg(16, 16, 3, small);
    for (size_t i = 0; i + 8 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0)  // start of frame: height, then width
        {
            be16(&j[i + 5], h), be16(&j[i + 7], w);
            break;
        }
    out.push_back({"jpg", j});

    Bytes b = bmp(16, 16, 3, small);
    le32(&b[18], w), le32(&b[22], h);
    b.resize(200);
    out.push_back({"bmp", b});

    const uint8_t palette[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    Bytes g = gif(2, 2, palette, Bytes{0, 1, 2, 3});
    le16(&g[6], w), le16(&g[8], h), le16(&g[25 + 5], w), le16(&g[25 + 7], h);
    out.push_back({"gif", g});

    Bytes t = tgaRaw(16, 16, 3, small);
    le16(&t[12], w), le16(&t[14], h);
    t.resize(100);
    out.push_back({"tga", t});

    Bytes n = pnm(16, 16, 3, small);
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    n.assign(head.begin(), head.end());
    n.resize(n.size() + 64, 7);
    out.push_back({"pnm", n});

    Bytes psd{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 3};
    be32(&psd[14], h), be32(&psd[18], w);
    psd.resize(psd.size() + 12 + 64, 0);  // empty mode, resource and layer sections; raw body
    out.push_back({"psd", psd});

    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
    Bytes r(hdr.begin(), hdr.end());
    r.resize(r.size() + 64, 7);
    out.push_back({"hdr", r});
    return out;
}

} // namespace imagefiles
