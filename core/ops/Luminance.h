// Luminance.h: Rec. 709 luminance of 0-255 samples in exact integer arithmetic, so that a grey
// pixel's luminance is its level exactly (floating-point weights would put 128 a hair below 128).
#pragma once

#include <cstdint>

namespace core
{

// The weights in parts of kLuma709Scale.
constexpr uint32_t kLuma709R = 2126, kLuma709G = 7152, kLuma709B = 722, kLuma709Scale = 10000;

// 10000 * (0.2126 R + 0.7152 G + 0.0722 B), exactly.
inline uint32_t luma709Scaled(uint32_t r, uint32_t g, uint32_t b)
{
    return kLuma709R * r + kLuma709G * g + kLuma709B * b;
}

// The luminance rounded to nearest, halves up: 0-255.
inline uint8_t luma709(uint32_t r, uint32_t g, uint32_t b)
{
    return uint8_t((luma709Scaled(r, g, b) + kLuma709Scale / 2) / kLuma709Scale);
}

} // namespace core
