#include "nodes/Contrast.h"

namespace nodes
{

template class AdjustmentNode<Contrast>;

} // namespace nodes
