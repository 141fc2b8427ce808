// Ops.h: the declaration of every operation kind, one accessor per kernel file in core/ops/.
// A new kind: its kernel file (kernel, declaration, accessor), its line here and in Kinds.cpp.
#pragma once

#include "core/Kind.h"

namespace core
{

// The kinds the application started with (Adjustments.cpp); Save Image is in core/codecs/Codecs.h.
const KindDecl& loadImageKind();
const KindDecl& previewKind();
const KindDecl& brightnessKind();
const KindDecl& contrastKind();
const KindDecl& exposureKind();

// Color
const KindDecl& levelsKind();
const KindDecl& curvesKind();
const KindDecl& hueSaturationKind();
const KindDecl& whiteBalanceKind();
const KindDecl& exposureEvKind();
const KindDecl& gammaKind();
const KindDecl& grayscaleKind();
const KindDecl& invertKind();
const KindDecl& thresholdKind();
// Filter
const KindDecl& gaussianBlurKind();
const KindDecl& sharpenKind();
const KindDecl& medianKind();
// Transform
const KindDecl& resizeKind();
const KindDecl& cropKind();
const KindDecl& rotateKind();
// Composite
const KindDecl& blendKind();
const KindDecl& splitChannelsKind();
const KindDecl& mergeChannelsKind();
// Generate
const KindDecl& solidColorKind();

} // namespace core
