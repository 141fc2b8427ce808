// Images for the operation kernels' tests and benchmarks: reproducible noise, smooth gradients,
// transparency patterns, and a pixel-by-pixel comparison that names the first difference.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/Image.h"
#include "core/Kind.h"
#include "random_bytes.h"

namespace support
{

enum class Alpha
{
    Opaque,      // every alpha 255
    Random,      // any alpha, 0 and 255 included
    Holes,       // opaque with fully transparent blocks (whose colours are noise)
};

// A w x h image of noise from seed, its alpha as asked.
inline std::shared_ptr<core::Image> noiseImage(int w, int h, uint32_t seed, Alpha alpha = Alpha::Opaque)
{
    auto img = core::makeImage(w, h, nullptr);
    const std::vector<uint8_t> bytes = randomBytes(size_t(img->byteCount()), seed);
    std::copy(bytes.begin(), bytes.end(), img->data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t& a = img->row(y)[4 * size_t(x) + 3];
            if (alpha == Alpha::Opaque)
                a = 255;
            else if (alpha == Alpha::Holes)
                a = ((x / 5 + y / 3) % 3 == 0) ? 0 : 255;
        }
    return img;
}

// Smooth colours with some noise, as photographs have: interpolation rarely lands on a tie.
inline std::shared_ptr<core::Image> photoImage(int w, int h, uint32_t seed)
{
    auto img = noiseImage(w, h, seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = img->row(y) + 4 * size_t(x);
            p[0] = uint8_t(x * 220 / std::max(1, w - 1) + p[0] / 8);
            p[1] = uint8_t(y * 230 / std::max(1, h - 1) + p[1] / 16);
            p[2] = uint8_t(112 + 100 * std::sin((x + 2 * y) / 9.0) + p[2] / 8);
        }
    return img;
}

// The largest difference of any sample of a and b (which must have one size), and where.
struct Difference
{
    int max = 0;
    std::string where;  // "x, y, channel: a vs b" of the first largest
};

inline Difference compare(const core::Image& a, const core::Image& b)
{
    Difference d;
    if (a.width != b.width || a.height != b.height)
    {
        d.max = 256;
        d.where = "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
                  std::to_string(b.width) + "x" + std::to_string(b.height);
        return d;
    }
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width * 4; ++x)
        {
            const int va = a.row(y)[x], vb = b.row(y)[x];
            if (std::abs(va - vb) > d.max)
            {
                d.max = std::abs(va - vb);
                std::ostringstream s;
                s << "x " << x / 4 << ", y " << y << ", channel " << x % 4 << ": " << va << " vs " << vb;
                d.where = s.str();
            }
        }
    return d;
}

// The kind's defaults with the values given by name changed (an Int parameter takes an int64_t,
// a Float a double, a Choice a std::string…).
inline core::Params paramsOf(const core::KindDecl& kind,
                             std::initializer_list<std::pair<const char*, core::ParamValue>> values)
{
    core::Params p = core::defaultParams(kind);
    for (const auto& [name, value] : values)
    {
        const int i = kind.paramIndex(name);
        if (i < 0)
            std::abort();
        p.values[size_t(i)] = value;
    }
    return p;
}

// Evaluates kind on the inputs (null where nothing is connected) at full resolution, or at scale.
inline core::EvalResult evaluate(const core::KindDecl& kind, std::vector<core::ImagePtr> inputs,
                                 const core::Params& p, double scale = 1.0)
{
    core::EvalContext ctx;
    ctx.scale = scale;
    return kind.evaluate(inputs, p, ctx);
}

} // namespace support
