// Grayscale.h: R, G and B all become one weighted sum of them.
#pragma once

#include "core/Kind.h"

namespace core
{

enum class GrayWeights
{
    Rec709,   // 0.2126, 0.7152, 0.0722
    Rec601,   // 0.299, 0.587, 0.114
    Average,  // a third each
};

// The weighted sum rounded to nearest (halves up), in exact integer arithmetic.
uint8_t graySample(GrayWeights w, uint8_t r, uint8_t g, uint8_t b);
EvalResult grayscale(const ImagePtr& in, GrayWeights w, const EvalContext& ctx);

} // namespace core
