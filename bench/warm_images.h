// The source and destination of the pass-against-memcpy benchmarks: a 3840 x 2160 RGBA image of
// random pixels and a second image to write into, both made as the engine makes its images (so
// memcpy and the kernels write the same kind of pages) and written once before the first run,
// so no run pays for faulting in fresh pages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/Image.h"

namespace bench
{

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr size_t kBytes = kPixels * 4;

struct WarmImages
{
    WarmImages()
    {
        std::string error;
        std::shared_ptr<core::Image> in = core::makeImage(kWidth, kHeight, &error);
        out = core::makeImage(kWidth, kHeight, &error);
        if (!in || !out)
        {
            std::fprintf(stderr, "cannot allocate the images: %s\n", error.c_str());
            std::exit(1);
        }
        uint32_t s = 0x9E3779B9u;
        for (size_t i = 0; i < kBytes; ++i)
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            in->data()[i] = uint8_t(s >> 24);
        }
        std::memset(out->data(), 0, kBytes);
        image = in;
    }
    const uint8_t* src() const { return image->data(); }
    uint8_t* dst() const { return out->data(); }

    core::ImagePtr image;
    std::shared_ptr<core::Image> out;
};

inline WarmImages& warmImages()
{
    static WarmImages images;
    return images;
}

} // namespace bench
