/*
 * Turns one input image into one output image of the same size. For a table kind, evaluateTables
 * builds lookup tables from the parameters, tablesResult passes on either the failure or the
 * tables, and applyTables runs the pixels through them by way of mapPixels. mapPixels holds the
 * part that does not depend on the operation: input checks, allocation, row blocks, cancellation
 * and progress.
 */
#include "core/ops/Pixelwise.h"

#include <algorithm>
#include <atomic>

#include "core/ops/Pixels.h"

namespace core
{

namespace
{
// Small enough for a prompt cancel, large enough that a block costs far more than looking.
constexpr size_t kBlockPixels = size_t(1) << 16;
} // namespace

KindDecl oneImageKind(const char* id, const char* label, const char* category, std::vector<ParamDecl> params,
                      EvaluateFn evaluate, double costPerPixel)
{
    KindDecl k;
    k.id = id;
    k.label = label;
    k.category = category;
    k.inputs = {{"Image"}};
    k.outputs = {{"Image Out"}};
    k.params = std::move(params);
    k.evaluate = evaluate;
    k.costPerPixel = costPerPixel;
    return k;
}

EvalResult mapPixels(const ImagePtr& in, const EvalContext& ctx, int costPerPixel, const PixelsFn& fn)
{
    if (!in)
        return resultOf(nullptr, "no input image");
    if (in->width > 0 && in->height > 0 && !in->data())
        return resultOf(nullptr, "the input image has no pixels");
    std::string error;
    std::shared_ptr<Image> out = newOutput(in->width, in->height, in.get(), &error);
    if (!out)
        return resultOf(nullptr, error);
    const size_t width = size_t(std::max(in->width, 0));
    const int height = std::max(in->height, 0);
    // An empty image succeeds as it is, and leaving here keeps the division by width below from
    // dividing by zero.
    if (width == 0 || height == 0)
        return resultOf(out, "");

    // A 1920-pixel row gives 65536 / 1920 = 34 rows a block; rows wider than 65536 pixels go one
    // at a time.
    const int rowsPerBlock = int(std::max<size_t>(1, kBlockPixels / width));
    std::atomic<int> rowsDone{0};
    const bool whole = forRowRanges(height, int64_t(width) * costPerPixel, rowsPerBlock, 0, ctx, [&](int begin, int end) {
        for (int y = begin; y < end; y += rowsPerBlock)
        {
            if (ctx.cancelled())
                return;
            const int rows = std::min(rowsPerBlock, end - y);
            // One call spans several rows, so it needs the rows of both images to lie back to back
            // in memory.
            fn(in->row(y), out->row(y), size_t(rows) * width);
            // fetch_add returns the count before this block, hence the added rows. All ranges
            // share the counter, so the fraction is of the whole image.
            ctx.report(float(rowsDone.fetch_add(rows, std::memory_order_relaxed) + rows) / float(height));
        }
    });
    // After a cancel the image may be only partly written, so it is dropped.
    return whole ? resultOf(out, "") : resultOf(nullptr, kCancelled);
}

EvalResult tablesResult(const ImagePtr& in, bool made, const ChannelLuts& luts, const std::string& error,
                        const EvalContext& ctx)
{
    return made ? applyTables(in, luts, ctx) : EvalResult{{}, error};
}

EvalResult evaluateTables(TablesFn tables, const std::vector<ImagePtr>& inputs, const Params& params,
                          const EvalContext& ctx)
{
    ChannelLuts luts;
    std::string error;
    const bool made = tables(params, &luts, &error);
    return tablesResult(firstInput(inputs), made, luts, error, ctx);
}

KindDecl tableKind(const char* id, const char* label, std::vector<ParamDecl> params, EvaluateFn evaluate,
                   TablesFn tables)
{
    KindDecl k = oneImageKind(id, label, "Color", std::move(params), evaluate, 1.0);
    k.tables = tables;
    return k;
}

EvalResult applyTables(const ImagePtr& in, const ChannelLuts& luts, const EvalContext& ctx)
{
    // Prepared once for all row blocks: the kernel's tables, and stores past the caches for an
    // image too large to stay in them.
    const detail::LutPass pass(detail::defaultKernel(), luts, in ? size_t(std::max<int64_t>(in->byteCount(), 0)) : 0);
    // A null input gets this far with a size of 0 above, and mapPixels turns it into the error.
    return mapPixels(in, ctx, 1, [&](const uint8_t* src, uint8_t* dst, size_t pixels) {
        pass.run(src, dst, pixels * 4, 4, true);
    });
}

} // namespace core
