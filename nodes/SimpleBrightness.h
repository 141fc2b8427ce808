// Adjustment node "Simple Brightness".
#pragma once

#include "core/ops/Ops.h"
#include "nodes/AdjustmentNode.h"

namespace nodes
{

class SimpleBrightness : public AdjustmentNode<SimpleBrightness>
{
private:
    friend class AdjustmentNode<SimpleBrightness>;

    static constexpr const char* kTitle = "Simple Brightness";
    static int formula(int x, int value) { return core::brightnessSample(x, value); }
    static const core::KindDecl& declaration() { return core::brightnessKind(); }
    template <class Self> static auto& slider(Self& self) { return self.m_brightness; }
    template <class Self> static auto& applied(Self& self) { return self.m_lastBrightness; }

    int m_brightness = 0;  // the slider
    int m_lastBrightness = 0;  // the slider value last applied by a slider change
};

extern template class AdjustmentNode<SimpleBrightness>;

} // namespace nodes
