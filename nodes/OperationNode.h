// OperationNode.h: the node of every declared kind that has no class of its own, drawn from its
// declaration: title, pins, one widget per parameter. Its results come from the engine: each frame
// it hands the engine its parameters and where its inputs come from, and publishes what the engine
// has on its output pins; it shows the engine's error in its body (and then outputs nothing) and
// a progress bar under its title while a newer result is computed in the background.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NodeEditor.h"
#include "core/Engine.h"
#include "core/ImageBundle.h"
#include "core/Kind.h"
#include "nodes/NodeEngine.h"

namespace core
{
struct Histogram;
}

namespace nodes
{

class OperationNode : public NodeGraph::BaseNode
{
public:
    // Every parameter at its default. The declaration outlives the node (declarations are static).
    explicit OperationNode(const core::KindDecl& kind);
    ~OperationNode();

    void draw() override;

    const core::KindDecl& kind() const { return *m_kind; }
    const core::Params& params() const { return m_params; }
    // Values of another kind are ignored.
    void setParams(const core::Params& params);

    // As of the last frame: the engine's error for this node, whether it was computing, how far.
    const std::string& error() const { return m_error; }
    bool busy() const { return m_busy; }
    float progress() const { return m_progress; }
    // Where parameter i was drawn in the last frame, in canvas coordinates: its row (label and
    // field), or the whole curve editor for a point list.
    std::pair<ImVec2, ImVec2> paramRow(size_t i) const { return m_rows.at(i); }
    // The record published on output i.
    const core::ImageBundle& output(size_t i) const { return m_outputs.at(i).record(); }
    // Engine nodes that stand for inputs fed from nodes outside the engine (for tests).
    size_t externalInputs() const;
    // White Balance: waits for a click on a picture to set colour parameter `param` from the pixel
    // there ("Pick" in the body does this); picking() while it waits. Any other parameter is left
    // alone.
    void startPick(size_t param);
    bool picking() const;

private:
    // An input fed from a node that is not on the engine: an engine node of this node's own.
    struct External
    {
        std::string uuid;
        bool loaded = false;
        bool set = false;
        core::ImagePtr image;
    };

    // Where each input comes from, in the engine's terms; feeds the others' images in.
    std::vector<core::EngineInput> inputs();
    core::NodeId externalId(size_t input) const;
    core::ImagePtr inputImage(const std::vector<core::EngineInput>& in, size_t input) const;
    void publish(const core::NodeState* state);
    void drawProgress();
    void drawParams(const std::vector<core::EngineInput>& in);
    void drawCurves(const std::vector<size_t>& which, const core::ImagePtr& input);
    void drawPickButton(size_t param);

    const core::KindDecl* m_kind;
    core::Params m_params;
    std::vector<External> m_external;  // per input
    std::vector<EngineRecord> m_outputs;
    bool m_onEngine = false;
    std::string m_error;
    bool m_busy = false;
    float m_progress = 0.0f;
    std::vector<std::pair<ImVec2, ImVec2>> m_rows;
    int m_curveTab = 0;
    core::ImagePtr m_histogramOf;  // the input image m_histogram counts
    std::unique_ptr<core::Histogram> m_histogram;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // guards "Open…" callbacks
};

} // namespace nodes
