// The kinds the application started with, declared for the engine: Load Image (decodes its file;
// in the window the node's own decode feeds the engine instead), Preview (a display), and the
// three table adjustments, whose results are the bytes core::applyLut gives the nodes.
#include <algorithm>
#include <climits>

#include "core/Adjust.h"
#include "core/ImageFile.h"
#include "core/ops/Ops.h"

namespace core
{

namespace
{

// At least this many bytes per call of applyLut, so that it still splits a large image over the
// pool; between calls the work looks at its cancel flag.
constexpr size_t kBlockBytes = size_t(32) << 20;

EvalResult applyTable(SampleFn formula, const std::vector<ImagePtr>& inputs, const Params& params,
                      const EvalContext& ctx)
{
    EvalResult r;
    const Image& src = *inputs[0];
    std::shared_ptr<Image> out = makeImage(src.width, src.height, &r.error);
    if (!out)
        return r;
    out->metadata = src.metadata;
    const Lut lut = buildLut(formula, int(params.integer("value")));
    const size_t rowBytes = size_t(src.width) * 4;
    const int rowsPerBlock = rowBytes ? int(std::max<size_t>(1, kBlockBytes / rowBytes)) : src.height;
    for (int y = 0; y < src.height; y += rowsPerBlock)
    {
        if (ctx.cancelled())
            return EvalResult();
        const int rows = std::min(rowsPerBlock, src.height - y);
        applyLut(lut, src.row(y), out->row(y), rowBytes * size_t(rows), 4, true);
        ctx.report(float(y + rows) / float(src.height));
    }
    r.outputs.push_back(std::move(out));
    return r;
}

EvalResult brightness(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    return applyTable(brightnessSample, in, p, ctx);
}
EvalResult contrast(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    return applyTable(contrastSample, in, p, ctx);
}
EvalResult exposure(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    return applyTable(exposureSample, in, p, ctx);
}

KindDecl adjustment(const char* id, const char* label, EvaluateFn fn)
{
    KindDecl k;
    k.id = id;
    k.label = label;
    k.category = "Color";
    k.inputs = {{"Image"}};
    k.outputs = {{"Image Out"}};
    // Any int: a value typed into the slider may leave its -255..255.
    k.params = {ParamDecl::Int("value", "Value", INT_MIN, INT_MAX, 0)};
    k.evaluate = fn;
    k.costPerPixel = 1.0;
    return k;
}

EvalResult decodeFile(const std::vector<ImagePtr>&, const Params& p, const EvalContext&)
{
    EvalResult r;
    const std::string& path = p.text("path");
    if (path.empty())
    {
        r.error = "no file chosen";
        return r;
    }
    Decoded d = load(path.c_str());
    if (!d.pixels)
    {
        r.error = d.reason;
        return r;
    }
    std::shared_ptr<Image> image = adoptImage(d.width, d.height, d.pixels, release);
    image->metadata = d.metadata;  // the profile and tags go with the pixels to what is saved
    r.outputs.push_back(std::move(image));
    return r;
}

} // namespace

const KindDecl& loadImageKind()
{
    static const KindDecl k = [] {
        KindDecl d;
        d.id = "load-image";
        d.label = "Load Image";
        d.category = "Input";
        d.outputs = {{"Image"}};
        d.params = {ParamDecl::Path("path", "File")};
        d.evaluate = decodeFile;
        // A decode costs far more than a table pass: never in the frame.
        d.costPerPixel = 64.0;
        return d;
    }();
    return k;
}

const KindDecl& previewKind()
{
    static const KindDecl k = [] {
        KindDecl d;
        d.id = "preview";
        d.label = "Preview";
        d.category = "Output";
        d.inputs = {{"Image"}};
        return d;
    }();
    return k;
}

const KindDecl& brightnessKind()
{
    static const KindDecl k = adjustment("brightness", "Simple Brightness", brightness);
    return k;
}

const KindDecl& contrastKind()
{
    static const KindDecl k = adjustment("contrast", "Contrast", contrast);
    return k;
}

const KindDecl& exposureKind()
{
    static const KindDecl k = adjustment("exposure", "Exposure", exposure);
    return k;
}

} // namespace core
