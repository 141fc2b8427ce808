// Kinds.h: the registry of declared node kinds, by identifier, in menu order.
#pragma once

#include <string>
#include <vector>

#include "core/Kind.h"

namespace core
{

// Every declared kind: the operations first, grouped by category in menu order.
const std::vector<const KindDecl*>& allKinds();
// The declared kind with this identifier, or null.
const KindDecl* findKind(const std::string& id);

} // namespace core
