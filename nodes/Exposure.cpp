#include "Exposure.h"

template class AdjustmentNode<Exposure>;
