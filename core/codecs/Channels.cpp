// The channel rules every writer follows: alpha only when some pixel needs it, grey when the
// colour channels agree everywhere, and flattening for formats without alpha.
#include "core/codecs/CodecsInternal.h"

#include <atomic>
#include <cstring>

#include "core/ThreadPool.h"

namespace core
{
namespace codecs
{

namespace
{

// Rows per part: big enough that the pool's overhead does not show on small images.
constexpr size_t kRowsPerPart = 32;

void eachRows(int height, const std::function<void(size_t, size_t)>& fn)
{
    ThreadPool& pool = threadPool();
    parallelRanges(pool, size_t(height), kRowsPerPart, pool.size() * 2, fn);
}

struct Survey
{
    bool opaque = true, grey = true;
};

// Where a pixel's bytes land in a 32-bit word loaded from memory.
constexpr bool kLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr int kAlphaShift = kLittle ? 24 : 0;
constexpr uint32_t kColourDiffer = kLittle ? 0x0000FFFFu : 0x00FFFF00u;

// Whether every pixel of `rgba` (stride 4, or 3 without alpha) is opaque and grey. Each row is
// folded into one word with plain AND / OR loops the compiler vectorises; a row stops being
// looked at for what an earlier one already ruled out.
Survey survey(const uint8_t* pixels, int width, int height, int stride)
{
    std::atomic<bool> opaque{true}, grey{true};
    eachRows(height, [&](size_t begin, size_t end) {
        bool o = stride == 4 ? opaque.load(std::memory_order_relaxed) : true;
        bool g = grey.load(std::memory_order_relaxed);
        for (size_t y = begin; y < end && ((o && stride == 4) || g); ++y)
        {
            const uint8_t* row = pixels + y * size_t(width) * size_t(stride);
            if (stride == 4)
            {
                uint32_t all = 0xFFFFFFFFu, differ = 0;
                for (int x = 0; x < width; ++x)
                {
                    uint32_t v;
                    std::memcpy(&v, row + size_t(x) * 4, 4);
                    all &= v;
                    differ |= (v ^ (v >> 8)) & kColourDiffer;  // R ^ G and G ^ B
                }
                o = o && ((all >> kAlphaShift) & 0xFFu) == 0xFFu;
                g = g && differ == 0;
            }
            else if (g)
            {
                unsigned differ = 0;
                for (int x = 0; x < width; ++x)
                {
                    const uint8_t* p = row + size_t(x) * 3;
                    differ |= unsigned(p[0] ^ p[1]) | unsigned(p[1] ^ p[2]);
                }
                g = differ == 0;
            }
        }
        if (!o)
            opaque.store(false, std::memory_order_relaxed);
        if (!g)
            grey.store(false, std::memory_order_relaxed);
    });
    return Survey{opaque.load(), grey.load()};
}

// Picks `channels` of every pixel of an RGBA (stride 4) or RGB (stride 3) buffer: 1 = R,
// 2 = R and A, 3 = RGB, 4 = RGBA.
Samples pack(const uint8_t* pixels, int width, int height, int stride, int channels)
{
    Samples s;
    s.width = width;
    s.height = height;
    s.channels = channels;
    s.owned.resize(size_t(width) * size_t(height) * size_t(channels));
    s.data = s.owned.data();
    uint8_t* out = s.owned.data();
    eachRows(height, [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y)
        {
            const uint8_t* p = pixels + y * size_t(width) * size_t(stride);
            uint8_t* q = out + y * size_t(width) * size_t(channels);
            switch (channels)
            {
            case 1: for (int x = 0; x < width; ++x, p += stride) *q++ = p[0]; break;
            case 2: for (int x = 0; x < width; ++x, p += stride) { q[0] = p[0]; q[1] = p[3]; q += 2; } break;
            case 3: for (int x = 0; x < width; ++x, p += stride) { q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; q += 3; } break;
            default: for (int x = 0; x < width; ++x, p += stride) { q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; q[3] = p[3]; q += 4; } break;
            }
        }
    });
    return s;
}

} // namespace

Samples packChannels(const Image& image, bool flatten, Color background, bool paddedRgb)
{
    const uint8_t* pixels = image.data();
    const int w = image.width, h = image.height;
    Survey found = survey(pixels, w, h, 4);
    if (flatten && !found.opaque)
    {
        // Composed over the background, rounded: c * a + bg * (255 - a), over 255.
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
        const int bg[3] = {background.r, background.g, background.b};
        eachRows(h, [&](size_t begin, size_t end) {
            for (size_t y = begin; y < end; ++y)
            {
                const uint8_t* p = pixels + y * size_t(w) * 4;
                uint8_t* q = rgb.data() + y * size_t(w) * 3;
                for (int x = 0; x < w; ++x, p += 4, q += 3)
                    for (int c = 0; c < 3; ++c)
                        q[c] = uint8_t((p[c] * p[3] + bg[c] * (255 - p[3]) + 127) / 255);
            }
        });
        found = survey(rgb.data(), w, h, 3);
        if (found.grey)
            return pack(rgb.data(), w, h, 3, 1);
        Samples s;
        s.owned = std::move(rgb);
        s.data = s.owned.data();
        s.width = w;
        s.height = h;
        s.channels = 3;
        return s;
    }
    const int channels = found.grey ? (found.opaque ? 1 : 2) : (found.opaque ? 3 : 4);
    if (channels == 4 || (channels == 3 && paddedRgb))
    {
        Samples s;  // the image's own pixels, no copy
        s.data = pixels;
        s.width = w;
        s.height = h;
        s.channels = channels;
        s.pixelBytes = 4;
        return s;
    }
    return pack(pixels, w, h, 4, channels);
}

Samples widenGrey(const Samples& s)
{
    if (s.channels > 2)
        return Samples{{}, s.data, s.width, s.height, s.channels, s.pixelBytes};  // a view of s
    Samples out;
    out.width = s.width;
    out.height = s.height;
    out.channels = s.channels + 2;
    const size_t n = size_t(s.width) * size_t(s.height);
    out.owned.resize(n * size_t(out.channels));
    out.data = out.owned.data();
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t* p = s.data + i * size_t(s.channels);
        uint8_t* q = out.owned.data() + i * size_t(out.channels);
        q[0] = q[1] = q[2] = p[0];
        if (s.channels == 2)
            q[3] = p[1];
    }
    return out;
}

} // namespace codecs
} // namespace core
