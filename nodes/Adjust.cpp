/*
 * Turns one integer setting into a 256-entry table of output samples and runs interleaved 8-bit
 * pixels through it. The sample formulas clamp to 0..255, buildLut evaluates one of them for each
 * possible byte, and applyLut then needs only a lookup per colour byte.
 */
#include "Adjust.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace adjust
{

namespace detail
{
void* (*allocate)(size_t bytes) = &std::malloc;
}

namespace
{
// Clamp before converting: a float outside int's range has no defined conversion, and typed
// slider values make y arbitrarily large.
int clampSample(float y)
{
    // The negated test also sends NaN to 0.
    if (!(y > 0.0f))
        return 0;
    if (y >= 255.0f)
        return 255;
    return (int)y;
}
} // namespace

int brightnessSample(int x, int b)
{
    const int64_t y = (int64_t)x + (int64_t)b;
    return (int)std::clamp<int64_t>(y, 0, 255);
}

int contrastSample(int x, int c)
{
    const float f = (float)c / 255.0f;
    const float v = (float)x / 255.0f;
    const float t = v * 255.0f - 127.5f;
    // With c = 255 the distance from 127.5 doubles: x = 100 gives -27.5 * 2 + 127.5 = 72.5,
    // truncated to 72.
    const float y = t * (1.0f + f) + 127.5f;
    return clampSample(y);
}

int exposureSample(int x, int e)
{
    const float f = (float)e / 255.0f;
    const float v = (float)x / 255.0f;
    const float y = v * (1.0f + f) * 255.0f;
    return clampSample(y);
}

Lut buildLut(SampleFn formula, int value)
{
    Lut lut;
    for (int x = 0; x < 256; ++x)
        lut.v[x] = (uint8_t)formula(x, value);
    return lut;
}

void applyLut(const Lut& lut, const uint8_t* src, uint8_t* dst, size_t n, int channels, bool copyRest)
{
    // A step of 0 channels would never end the loop below.
    if (channels <= 0 || n == 0)
        return;
    const uint8_t* t = lut.v;
    const size_t c = (size_t)channels;
    if (c == 4)
    {
        for (size_t i = 0; i + 4 <= n; i += 4)
        {
            dst[i] = t[src[i]];
            dst[i + 1] = t[src[i + 1]];
            dst[i + 2] = t[src[i + 2]];
            if (copyRest)
                dst[i + 3] = src[i + 3];
        }
        return;
    }
    // Two channels are both mapped; with five, three are mapped and two are copied or left alone.
    const size_t colour = std::min<size_t>(c, 3);
    for (size_t i = 0; i < n; i += c)
    {
        const size_t end = std::min(i + c, n);
        size_t k = i;
        for (; k < std::min(i + colour, end); ++k)
            dst[k] = t[src[k]];
        if (copyRest)
            for (; k < end; ++k)
                dst[k] = src[k];
    }
}

} // namespace adjust
