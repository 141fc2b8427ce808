// Save Image as a declared kind, with the parameters the graph file has today (path, quality),
// and the one writer that the node's Save and --render both call.
// Stands in until the format writers and their options arrive; then it goes.
#include "core/ImageWrite.h"
#include "core/ops/Ops.h"

namespace core
{

const KindDecl& saveImageKind()
{
    static const KindDecl k = [] {
        KindDecl d;
        d.id = "save-image";
        d.label = "Save image";
        d.category = "Input / Output";
        d.inputs = {{"Image"}};
        d.params = {ParamDecl::Path("path", "File"),
                    ParamDecl::Int("quality", "Quality", 1, 100, kDefaultJpegQuality)};
        return d;
    }();
    return k;
}

bool writeSavedImage(const Params& params, const Image& image, std::string* error)
{
    return saveImage(params.text("path"), image.data(), image.width, image.height, 4, int(params.integer("quality")),
                     error);
}

} // namespace core
