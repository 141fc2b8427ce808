/*
 * Emits the single instantiation that the header's extern template declaration promises.
 */
#include "nodes/SimpleBrightness.h"

namespace nodes
{

template class AdjustmentNode<SimpleBrightness>;

} // namespace nodes
