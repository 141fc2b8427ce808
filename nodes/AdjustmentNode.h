// The shared behaviour of the adjustment nodes: one input "Image", one output "Image Out", one
// integer slider, and a result rebuilt from the input whenever the input's tag or the slider
// changes.
//
// An input from the engine (Load Image, another adjustment, any declared kind) is adjusted by the
// engine: the node sets its engine node and shows the engine's display result, in the same frame
// when the work is small, later (keeping the last result) when it is large; a large image is
// adjusted at its display size there, and at full size only for what wants it (Save Image). An
// input made outside the engine (a node of its own, of any channel count) is adjusted here into
// the node's own buffer, as it always was.
//
// A kind supplies, through friendship: kTitle, formula(x, value), declaration() (its engine kind),
// and slider(self) / applied(self) returning its two slider members.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Adjust.h"
#include "core/ImageBundle.h"
#include "core/uuid.h"
#include "nodes/NodeEngine.h"
#include "NodeEditor.h"

namespace nodes
{

template <class Kind>
class AdjustmentNode : public NodeGraph::BaseNode
{
public:
    void draw() override;

    int value() const { return Kind::slider(kind()); }
    void setValue(int value) { Kind::slider(kind()) = value; }
    // The current output record; its pixels belong to this node (or, from the engine, are kept
    // alive by every copy of the record).
    const core::ImageBundle& image() const { return m_image; }

protected:
    AdjustmentNode();
    ~AdjustmentNode()
    {
        leaveEngine();
        release();
    }

    core::ImageBundle m_image;
    std::string m_inputUuid;

private:
    Kind& kind() { return static_cast<Kind&>(*this); }
    const Kind& kind() const { return static_cast<const Kind&>(*this); }

    // The engine's result for an input from the engine.
    void drawOnEngine(const core::ImageBundle& input, int value, int& applied);
    // Gives the node's engine node back, if it has one.
    void leaveEngine();
    // Takes the input's pixels and dimensions and applies the slider; false leaves the node empty.
    bool rebuild(const core::ImageBundle& input);
    void release();
    void fail(const char* why, int64_t bytes);
    const core::Lut& lut(int value);

    core::Lut m_lut{};
    int m_lutValue = 0;
    bool m_lutValid = false;
    bool m_failureReported = false;
    bool m_onEngine = false;
    EngineRecord m_record;
};

template <class Kind>
AdjustmentNode<Kind>::AdjustmentNode()
{
    setTitle(Kind::kTitle);
    setStyle(NodeGraph::NodeStyle::green());
    addIN<core::ImageBundle>("Image", core::ImageBundle(), 0, nullptr);
    addOUT_uid<core::ImageBundle>("Image Out", "Image Out", 0, nullptr)->behaviour([this] { return m_image; });
}

template <class Kind>
void AdjustmentNode<Kind>::draw()
{
    int& value = Kind::slider(kind());
    int& applied = Kind::applied(kind());
    ImGui::SetNextItemWidth(100.0f);
    ImGui::SliderInt("", &value, -255, 255, "%d", 0);

    const core::ImageBundle input = getInVal<core::ImageBundle>("Image");
    if (input.engineNode != 0)
    {
        drawOnEngine(input, value, applied);
        return;
    }
    leaveEngine();
    bool rebuilt = false;
    if (input.loaded && !m_image.loaded)
        rebuilt = rebuild(input);
    if (!input.loaded && m_image.loaded)
        release();
    // Only a node that holds a buffer reuses or replaces it; after a failed rebuild it holds none.
    if (input.loaded && m_image.loaded && input.uuid != m_inputUuid)
        rebuilt = rebuild(input);
    if (m_image.loaded && value != applied)
    {
        // A rebuild in this frame already applied this very value: only the tag is renewed again.
        // Otherwise the input is the one the buffer was built from, so writing its alpha again
        // changes no byte and lets the kernel write whole lines past the caches.
        if (!rebuilt)
            core::applyLut(lut(value), input.data, m_image.data, (size_t)byteCount(m_image), m_image.channels,
                             true);
        applied = value;
        m_image.uuid = uuid::generate_uuid_v4();
    }
}

template <class Kind>
void AdjustmentNode<Kind>::drawOnEngine(const core::ImageBundle& input, int value, int& applied)
{
    core::Engine& e = engine();
    if (!m_onEngine)
    {
        release();  // a buffer of its own goes; the engine's results are shared
        m_onEngine = true;
    }
    core::Params params = core::defaultParams(Kind::declaration());
    params.values[0] = int64_t(value);
    e.setNode(uid(), Kind::declaration(), params, {core::EngineInput{input.engineNode, input.engineOutput}});
    const core::NodeState* state = e.pull(uid(), core::Want::Display);
    m_inputUuid = input.uuid;
    if (m_record.take(state, uid()))
        m_image = m_record.record();
    if (m_image.loaded)
        applied = value;
    if (state && !state->error.empty())
        ImGui::TextUnformatted(state->error.c_str());
}

template <class Kind>
void AdjustmentNode<Kind>::leaveEngine()
{
    if (!m_onEngine)
        return;
    engine().removeNode(uid());
    m_onEngine = false;
    m_record.clear();
    m_image = core::ImageBundle();
}

template <class Kind>
bool AdjustmentNode<Kind>::rebuild(const core::ImageBundle& input)
{
    const int64_t n = byteCount(input);
    if (n < 0 || n > INT32_MAX)
    {
        release();
        fail("image too large", n);
        return false;
    }
    if (n > 0 && !input.data)
    {
        release();
        fail("input has no pixels", n);
        return false;
    }
    if (!m_image.loaded || n != byteCount(m_image))
    {
        release();
        void* buffer = core::detail::allocate((size_t)n);
        // malloc(0) may return null: an empty image is still a result.
        if (!buffer && n != 0)
        {
            fail("out of memory", n);
            return false;
        }
        m_image.data = static_cast<uint8_t*>(buffer);
    }
    m_failureReported = false;
    m_image.width = input.width;
    m_image.height = input.height;
    m_image.channels = input.channels;
    m_image.metadata = input.metadata;
    m_image.loaded = true;
    m_image.uuid = uuid::generate_uuid_v4();
    m_inputUuid = input.uuid;
    core::applyLut(lut(Kind::slider(kind())), input.data, m_image.data, (size_t)n, input.channels, true);
    return true;
}

template <class Kind>
void AdjustmentNode<Kind>::release()
{
    // A record from the engine shares its pixels; only a buffer of the node's own is freed.
    if (!m_image.keepAlive)
        std::free(m_image.data);
    m_image.keepAlive.reset();
    m_image.data = nullptr;
    m_image.loaded = false;
}

template <class Kind>
void AdjustmentNode<Kind>::fail(const char* why, int64_t bytes)
{
    // Once per run of failures: a node retries every frame and would flood the terminal.
    if (m_failureReported)
        return;
    m_failureReported = true;
    std::fprintf(stderr, "%s: %s: cannot hold %lld bytes\n", Kind::kTitle, why, (long long)bytes);
}

template <class Kind>
const core::Lut& AdjustmentNode<Kind>::lut(int value)
{
    if (!m_lutValid || m_lutValue != value)
    {
        m_lut = core::buildLut(&Kind::formula, value);
        m_lutValue = value;
        m_lutValid = true;
    }
    return m_lut;
}

} // namespace nodes
