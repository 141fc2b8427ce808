// Ops.h: the declaration of every operation kind, one accessor per kernel file in core/ops/.
// A new kind: its kernel file (kernel, declaration, accessor), its line here and in Kinds.cpp.
#pragma once

#include "core/Kind.h"

namespace core
{

// The kinds the application started with (Adjustments.cpp), and Save Image.
const KindDecl& loadImageKind();
const KindDecl& previewKind();
const KindDecl& brightnessKind();
const KindDecl& contrastKind();
const KindDecl& exposureKind();
const KindDecl& saveImageKind();
// Writes image to the file Save Image's params name, in their format and options; false with
// the reason otherwise. The one writer of the node's Save and of --render.
bool writeSavedImage(const Params& params, const Image& image, std::string* error);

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
// Transform
// Composite
// Generate

} // namespace core
