// Node kinds for chains of work: a slider at the head and steps that work in draw() the way the
// image nodes do, counting their passes. Used by the frame tests and the editor benchmarks.
#pragma once

#include <imgui.h>

#include "NodeEditor.h"

namespace chain
{

// The head of a chain: a slider whose value is the output.
class HeadNode : public NodeGraph::BaseNode
{
public:
    HeadNode()
    {
        setTitle("Head");
        addOUT<int>("Out")->behaviour([this] { return value; });
    }
    void draw() override
    {
        ImGui::SetNextItemWidth(100.0f);
        ImGui::SliderInt("##v", &value, 0, 1000, "%d", 0);
    }
    int value = 0;
};

// Recomputes (one "pixel pass") only when its input changed; the output hands out the result.
class StepNode : public NodeGraph::BaseNode
{
public:
    StepNode()
    {
        setTitle("Step");
        addIN<int>("In", -1);
        addOUT<int>("Out")->behaviour([this] {
            ++behaviourRuns;
            return result;
        });
    }
    void draw() override
    {
        const int v = getInVal<int>("In");
        if (v != last)
        {
            last = v;
            result = v + 1;
            ++passes;
        }
    }
    int last = -2, result = 0, passes = 0, behaviourRuns = 0;
};

} // namespace chain
