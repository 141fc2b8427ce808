// The seeded random-input soak, shared by the headless variant (test_soak.cpp) and the GL one
// (gl_soak.cpp): a graph of every node kind on real image files, driven frame by frame by random
// but plausible input through the host's real event queue, with the ownership invariants checked
// after every frame.
//
// The soak holds no strong or weak handle to nodes or links: the editor stays their only owner,
// so a node or link it destroys is freed at once and a stale pointer to it is a use after free
// that the sanitizer build reports.
//
// Where things are: soak_driver.h (the driver and its graph), soak_input.cpp (the random
// actions), soak_invariants.cpp (the checks after every frame), soak_files.cpp (the image files),
// error_lines.cpp (Load Image's error lines), soak_config.cpp (seed and frame count).
#pragma once

#include <imgui.h>
#include "imgui_access.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/ImageBundle.h"
#include "harness.h"
#include "image_files.h"
#include "NodeEditor.h"
#include "nodes/LoadImage.h"
#include "test_nodes_support.h"

namespace soak
{

// What a node kind's draw() saw, recorded around it; and the rectangle of its last item (the
// adjustment nodes' slider), in canvas coordinates.
struct Seen
{
    core::ImageBundle input;       // the input record as fetched in this frame's draw
    imagefiles::Bytes bytes; // its pixels, copied while they were valid
    ImRect lastItem;
    long frames = 0;
};

// A node kind with its draw() watched: what it saw lands in `seen`; a Load Image that ends a frame
// failed counts it in *failedDraws (its two error lines were written).
template <class Base>
class Watched : public Base
{
public:
    using Base::Base;
    void draw() override
    {
        if (!this->ins().empty())
        {
            seen.input = this->template getInVal<core::ImageBundle>("Image");
            seen.bytes = nodetest::bytes(seen.input);
        }
        Base::draw();
        seen.lastItem = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ++seen.frames;
        if constexpr (std::is_same_v<Base, nodes::LoadImage>)
            if (this->state() == nodes::LoadImage::State::Failed)
                ++*failedDraws;
    }
    Seen seen;
    long* failedDraws = nullptr;
};

struct Config
{
    uint64_t seed = 0;
    long frames = 0;
    // Preview nodes, where a GL context is current: the factory call, where the node keeps what
    // its draw() saw, and the check run on all live ones after every frame (an empty string or
    // what is wrong).
    std::function<NodeGraph::BaseNode*(NodeGraph::NodeEditor&, ImVec2)> addPreview;
    std::function<Seen&(NodeGraph::BaseNode*)> previewSeen;
    std::function<std::string(const std::vector<NodeGraph::BaseNode*>&, long& checks)> checkPreviews;
};

// The seed from VARN_SOAK_SEED, else a fresh one.
uint64_t seedFromEnvironment();
// The frame count from VARN_SOAK_FRAMES, else `normal`, or `sanitized` in the sanitizer build.
long framesFromEnvironment(long normal, long sanitized);

// Runs one soak on a fresh editor and reports through gtest; the seed is printed first, so that
// even a sanitizer abort leaves it in the log.
void runSoak(harness::EditorHost& h, Config config, const char* variant);

} // namespace soak
