// Adjustment node "Contrast".
#pragma once

#include "AdjustmentNode.h"

class Contrast : public AdjustmentNode<Contrast>
{
private:
    friend class AdjustmentNode<Contrast>;

    static constexpr const char* kTitle = "Contrast";
    static int formula(int x, int value) { return adjust::contrastSample(x, value); }
    template <class Self> static auto& slider(Self& self) { return self.m_contrast; }
    template <class Self> static auto& applied(Self& self) { return self.m_lastContrast; }

    int m_contrast = 0;       // slider value
    int m_lastContrast = 0;   // slider value at the last slider-change step
};

extern template class AdjustmentNode<Contrast>;
