// Pixelwise.h: what the one-image colour kinds share: the input check, the output record, the
// rounding of a computed sample, and the pass over row blocks on the thread pool that stops when
// the result is no longer wanted.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/Adjust.h"
#include "core/Kind.h"
#include "core/ThreadPool.h"

namespace core
{

// The one rounding of a kind's output: to nearest (halves up), clamped to 0-255. NaN gives 0.
inline uint8_t roundSample(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return uint8_t(std::floor(v + 0.5));
}

// The first input of a kind, or null when nothing is connected.
inline const ImagePtr& firstInput(const std::vector<ImagePtr>& inputs)
{
    static const ImagePtr none;
    return inputs.empty() ? none : inputs[0];
}

// The declaration of a kind with one image in ("Image") and one out ("Image Out").
KindDecl oneImageKind(const char* id, const char* label, const char* category, std::vector<ParamDecl> params,
                      EvaluateFn evaluate, double costPerPixel);

// Rewrites `pixels` RGBA pixels of src into dst (disjoint, 4 bytes a pixel).
using PixelsFn = std::function<void(const uint8_t* src, uint8_t* dst, size_t pixels)>;

// A new image of in's size and metadata whose pixels are fn of in's, computed in blocks of whole
// rows: on the pool from `threadedFrom` pixels on, else on the calling thread. Between blocks
// ctx.cancelled() is looked at (a cancelled pass returns the error "cancelled" and no image) and
// progress reported. A null input fails with "no input image"; an image that cannot be allocated
// fails with the allocator's reason.
EvalResult mapPixels(const ImagePtr& in, const EvalContext& ctx, size_t threadedFrom, const PixelsFn& fn,
                     ThreadPool& pool = threadPool());

// mapPixels with R, G and B each through its table and alpha copied: the per-sample kinds.
EvalResult applyTables(const ImagePtr& in, const ChannelLuts& luts, const EvalContext& ctx,
                       ThreadPool& pool = threadPool());

} // namespace core
