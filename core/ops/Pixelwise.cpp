#include "core/ops/Pixelwise.h"

#include <algorithm>
#include <atomic>

namespace core
{

namespace
{
// Small enough for a prompt cancel and an even spread over the threads, large enough that a block
// costs far more than taking it.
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

EvalResult mapPixels(const ImagePtr& in, const EvalContext& ctx, size_t threadedFrom, const PixelsFn& fn,
                     ThreadPool& pool)
{
    EvalResult result;
    if (!in)
    {
        result.error = "no input image";
        return result;
    }
    if (in->width > 0 && in->height > 0 && !in->data())
    {
        result.error = "the input image has no pixels";
        return result;
    }
    std::string error;
    std::shared_ptr<Image> out = makeImage(in->width, in->height, &error);
    if (!out)
    {
        result.error = error;
        return result;
    }
    out->metadata = in->metadata;

    const size_t width = size_t(std::max(in->width, 0));
    const size_t height = size_t(std::max(in->height, 0));
    const size_t pixels = width * height;
    if (pixels > 0)
    {
        const size_t rowsPerBlock = std::max<size_t>(1, kBlockPixels / width);
        const size_t blocks = (height + rowsPerBlock - 1) / rowsPerBlock;
        std::atomic<size_t> done{0};
        std::atomic<bool> stopped{false};
        auto block = [&](size_t b) {
            if (stopped.load(std::memory_order_relaxed) || ctx.cancelled())
            {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            const size_t y0 = b * rowsPerBlock, y1 = std::min(height, y0 + rowsPerBlock);
            fn(in->data() + y0 * width * 4, out->data() + y0 * width * 4, (y1 - y0) * width);
            ctx.report(float(done.fetch_add(1, std::memory_order_relaxed) + 1) / float(blocks));
        };
        if (pixels >= threadedFrom && blocks > 1 && pool.size() > 1)
            pool.run(int(blocks), [&](int b) { block(size_t(b)); });
        else
            for (size_t b = 0; b < blocks; ++b)
                block(b);
        if (stopped.load())
        {
            result.error = "cancelled";
            return result;
        }
    }
    result.outputs.push_back(std::move(out));
    return result;
}

EvalResult applyTables(const ImagePtr& in, const ChannelLuts& luts, const EvalContext& ctx, ThreadPool& pool)
{
    return mapPixels(in, ctx, detail::kThreadedBytes / 4, [&](const uint8_t* src, uint8_t* dst, size_t pixels) {
        detail::applyLutsWith(detail::defaultKernel(), luts, src, dst, pixels * 4, 4, true);
    }, pool);
}

} // namespace core
