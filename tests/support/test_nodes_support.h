// Shared pieces of the image-node tests: a source whose record the test controls, a wrapper that
// captures what a node's draw() shows, and graph helpers.
#pragma once

#include <imgui.h>
#include "imgui_access.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ImageBundle.h"
#include "core/uuid.h"
#include "harness.h"
#include "NodeEditor.h"
#include "stderr_capture.h"

namespace nodetest
{

// Output "Image" with a record set by the test. Every buffer lives until the node dies, because a
// downstream node updated before this one may still read last frame's cached record.
class FakeSource : public NodeGraph::BaseNode
{
public:
    FakeSource()
    {
        setTitle("Fake");
        addOUT_uid<core::ImageBundle>("Image", "Image")->behaviour([this] { return img; });
    }

    // New content (and a new tag); pixels are given, or a pattern is made.
    void set(int w, int h, int c, std::vector<uint8_t> pixels = {})
    {
        if (pixels.empty())
        {
            pixels.resize((size_t)w * h * c);
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = (uint8_t)(i * 37 + i / 7);
        }
        m_buffers.push_back(std::move(pixels));
        img.width = w;
        img.height = h;
        img.channels = c;
        img.data = m_buffers.back().data();
        img.loaded = true;
        img.uuid = uuid::generate_uuid_v4();
    }
    const std::vector<uint8_t>& pixels() const { return m_buffers.back(); }

    core::ImageBundle img;

private:
    std::deque<std::vector<uint8_t>> m_buffers;
};

// Runs a node kind's draw() inside ImGui's text log, so tests can read what it shows, and keeps
// the rectangle of its last item (the adjustment nodes' slider) in canvas coordinates.
template <class Kind>
class Probe : public Kind
{
public:
    using Kind::Kind;
    void draw() override
    {
        ImGui::LogToBuffer();
        Kind::draw();
        shown = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        lastItem = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ++frames;
    }
    std::string shown;
    ImRect lastItem;
    int frames = 0;
};

using harness::in;
using harness::out;

// Links a's output to b's input with a real mouse drag, after one frame has laid out the pins.
inline void connect(harness::EditorHost& h, const NodeGraph::BaseNode& a, const NodeGraph::BaseNode& b)
{
    h.step();
    h.link(out(a), in(b));
}

inline std::vector<uint8_t> bytes(const core::ImageBundle& img)
{
    if (!img.loaded || !img.data)
        return {};
    return std::vector<uint8_t>(img.data, img.data + byteCount(img));
}

// The lines of a captured stream, without their line ends.
inline std::vector<std::string> lines(const std::string& text) { return support::splitLines(text); }

// Files written by the tests, in a directory of their own.
inline std::string dataPath(const std::string& name)
{
    const std::filesystem::path dir = VARN_TEST_DATA_DIR;
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

} // namespace nodetest
