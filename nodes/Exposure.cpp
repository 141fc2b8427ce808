#include "nodes/Exposure.h"

namespace nodes
{

template class AdjustmentNode<Exposure>;

} // namespace nodes
