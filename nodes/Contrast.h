// Adjustment node "Contrast".
#pragma once

#include "core/ops/Ops.h"
#include "nodes/AdjustmentNode.h"

namespace nodes
{

class Contrast : public AdjustmentNode<Contrast>
{
private:
    friend class AdjustmentNode<Contrast>;

    static constexpr const char* kTitle = "Contrast";
    static int formula(int x, int value) { return core::contrastSample(x, value); }
    static const core::KindDecl& declaration() { return core::contrastKind(); }
    template <class Self> static auto& slider(Self& self) { return self.m_contrast; }
    template <class Self> static auto& applied(Self& self) { return self.m_lastContrast; }

    int m_contrast = 0;  // the slider
    int m_lastContrast = 0;  // the slider value last applied by a slider change
};

extern template class AdjustmentNode<Contrast>;

} // namespace nodes
