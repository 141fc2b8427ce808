// Small node kinds for exercising the editor without images.
#pragma once

#include <string>

#include "NodeEditor.h"

namespace harness
{

// One int input "In" (default -1) and one int output "Out" yielding `value`.
class IntNode : public NodeGraph::BaseNode
{
public:
    explicit IntNode(std::string title = "Int", int v = 0, NodeGraph::ConnectionFilter filter = 0) : value(v)
    {
        setTitle(title);
        addIN<int>("In", -1, filter);
        addOUT<int>("Out", filter)->behaviour([this] { return value; });
    }
    void draw() override { seen = getInVal<int>("In"); }

    int value = 0;
    int seen = 0;  // what draw() read on the input in the last frame
};

// A node without a style of its own and without pins.
class BareNode : public NodeGraph::BaseNode
{
public:
    BareNode() { setTitle("Bare"); }
};

} // namespace harness

namespace harness
{

// A slider in the body, so that a widget can be active while keys are pressed.
class SliderNode : public NodeGraph::BaseNode
{
public:
    SliderNode()
    {
        setTitle("Slider");
        addIN<int>("In", 0);
    }
    void draw() override
    {
        ImGui::SetNextItemWidth(100.0f);
        ImGui::SliderInt("", &value, -255, 255, "%d", 0);
    }
    int value = 0;
};

// A float output, to check that values of different types are never linked.
class FloatNode : public NodeGraph::BaseNode
{
public:
    FloatNode()
    {
        setTitle("Float");
        addIN<float>("In", 0.0f);
        addOUT<float>("Out")->behaviour([] { return 1.5f; });
    }
};

} // namespace harness
