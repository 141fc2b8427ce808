#include "SimpleBrightness.h"

template class AdjustmentNode<SimpleBrightness>;
