// The kinds the application started with, declared for the engine: Load Image (decodes its file;
// in the window the node's own decode feeds the engine instead), Preview (a display), and the
// three table adjustments, whose results are the bytes core::applyLut gives the nodes.
#include <algorithm>
#include <climits>

#include "core/Adjust.h"
#include "core/Engine.h"
#include "core/ImageFile.h"
#include "core/Resample.h"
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

// Their tables, for the engine's composition of a chain: the same table applyTable applies.
template <SampleFn formula>
bool formulaTables(const Params& params, ChannelLuts* luts, std::string*)
{
    *luts = sameLuts(buildLut(formula, int(params.integer("value"))));
    return true;
}

KindDecl adjustment(const char* id, const char* label, EvaluateFn fn, TablesFn tables)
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
    k.tables = tables;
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

// What a Preview shows of its input: the input itself when it fits within kDisplaySide, else its
// area-average reduction to that size (aspect ratio kept), the picture the node uploads.
EvalResult displayCopy(const std::vector<ImagePtr>& inputs, const Params&, const EvalContext&)
{
    EvalResult r;
    if (inputs.empty() || !inputs[0])
    {
        r.error = "no input image";
        return r;
    }
    const ImagePtr& in = inputs[0];
    const ImageSize size = fitWithin(in->width, in->height, kDisplaySide);
    if (size.width == in->width && size.height == in->height)
    {
        r.outputs.push_back(in);
        return r;
    }
    std::shared_ptr<Image> out = makeImage(size.width, size.height, &r.error);
    if (!out)
        return r;
    out->metadata = in->metadata;
    if (!in->data() || !downscaleArea(in->data(), in->width, in->height, 4, out->data(), size.width, size.height))
    {
        r.error = "out of memory reducing the image";
        return r;
    }
    r.outputs.push_back(std::move(out));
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
        d.evaluate = displayCopy;
        // An area average costs about two table passes a pixel (nothing for an input that fits).
        d.costPerPixel = 2.0;
        return d;
    }();
    return k;
}

const KindDecl& brightnessKind()
{
    static const KindDecl k = adjustment("brightness", "Simple Brightness", brightness, formulaTables<brightnessSample>);
    return k;
}

const KindDecl& contrastKind()
{
    static const KindDecl k = adjustment("contrast", "Contrast", contrast, formulaTables<contrastSample>);
    return k;
}

const KindDecl& exposureKind()
{
    static const KindDecl k = adjustment("exposure", "Exposure", exposure, formulaTables<exposureSample>);
    return k;
}

} // namespace core
