// Adjustment node "Exposure".
#pragma once

#include "core/ops/Ops.h"
#include "nodes/AdjustmentNode.h"

namespace nodes
{

class Exposure : public AdjustmentNode<Exposure>
{
private:
    friend class AdjustmentNode<Exposure>;

    static constexpr const char* kTitle = "Exposure";
    static int formula(int x, int value) { return core::exposureSample(x, value); }
    static const core::KindDecl& declaration() { return core::exposureKind(); }
    template <class Self> static auto& slider(Self& self) { return self.m_exposure; }
    template <class Self> static auto& applied(Self& self) { return self.m_lastExposure; }

    int m_exposure = 0;  // the slider
    int m_lastExposure = 0;  // the slider value last applied by a slider change
};

extern template class AdjustmentNode<Exposure>;

} // namespace nodes
