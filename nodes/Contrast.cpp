#include "Contrast.h"

template class AdjustmentNode<Contrast>;
