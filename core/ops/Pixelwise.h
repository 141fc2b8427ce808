// Pixelwise.h: what the one-image kinds share besides Pixels.h: the rounding of a computed
// sample, the first input, their declaration, and the pass over whole pixels in row blocks that
// stops when the result is no longer wanted.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Adjust.h"
#include "core/Kind.h"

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
// rows on the program's pool (forRowRanges; costPerPixel weighs the choice to split). Between
// blocks ctx.cancelled() is looked at (a cancelled pass returns kCancelled and no image) and the
// progress reported. A null input fails with "no input image"; an image that cannot be allocated
// fails with the allocator's reason.
EvalResult mapPixels(const ImagePtr& in, const EvalContext& ctx, int costPerPixel, const PixelsFn& fn);

// mapPixels with R, G and B each through its table and alpha copied: the per-sample kinds.
EvalResult applyTables(const ImagePtr& in, const ChannelLuts& luts, const EvalContext& ctx);

// A per-sample kind's result: in through luts when they were made, else no image and the reason.
EvalResult tablesResult(const ImagePtr& in, bool made, const ChannelLuts& luts, const std::string& error,
                        const EvalContext& ctx);
// The evaluate of a kind declared by tableKind: its tables applied to the first input.
EvalResult evaluateTables(TablesFn tables, const std::vector<ImagePtr>& inputs, const Params& params,
                          const EvalContext& ctx);
// The declaration of a per-sample table kind (Color, one image in and out): evaluate must be
// evaluateTables with the same tables, which the engine composes along a chain of such kinds.
KindDecl tableKind(const char* id, const char* label, std::vector<ParamDecl> params, EvaluateFn evaluate,
                   TablesFn tables);

} // namespace core
