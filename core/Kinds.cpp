/*
 * Builds one fixed list of pointers to the kinds that the per-kind functions return by reference,
 * and finds a kind in it by identifier.
 */
#include "core/Kinds.h"

#include "core/codecs/Codecs.h"
#include "core/ops/Ops.h"

namespace core
{

const std::vector<const KindDecl*>& allKinds()
{
    // Built on the first call and shared by later ones; it holds addresses only, so each kind must
    // outlive it.
    static const std::vector<const KindDecl*> kinds = {
        // Color
        &levelsKind(),
        &curvesKind(),
        &hueSaturationKind(),
        &whiteBalanceKind(),
        &exposureEvKind(),
        &gammaKind(),
        &grayscaleKind(),
        &invertKind(),
        &thresholdKind(),
        // Filter
        &gaussianBlurKind(),
        &sharpenKind(),
        &medianKind(),
        // Transform
        &resizeKind(),
        &cropKind(),
        &rotateKind(),
        // Composite
        &blendKind(),
        &splitChannelsKind(),
        &mergeChannelsKind(),
        // Generate
        &solidColorKind(),
        // The kinds the application started with
        &loadImageKind(), &previewKind(), &brightnessKind(), &contrastKind(), &exposureKind(), &saveImageKind(),
    };
    return kinds;
}

const KindDecl* findKind(const std::string& id)
{
    // Compares text, not pointers, and the first match wins, so a duplicate id would hide the
    // later kind.
    for (const KindDecl* k : allKinds())
        if (id == k->id)
            return k;
    return nullptr;
}

} // namespace core
