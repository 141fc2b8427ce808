// One output feeding 1,200 inputs, rendered near (zoom 1: the start of every link crosses
// the canvas) and zoomed out fully, with the mouse among the links. The pictures are written to
// the tests' data folder (fan_out_near.png, fan_out_far.png) for a person to judge. The link layer
// keeps what it made for the frames after: a frame alike, and one where the mouse moved onto
// another link, render the very pixels of a layer that starts afresh.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <stb/stb_image_write.h>

#include <string>
#include <sys/stat.h>

#include "gl_fixture.h"
#include "graph_kinds.h"
#include "scale_graph.h"

namespace
{
class FanOut : public gltest::GLTest
{
};

size_t differingPixels(const gltest::Pixels& a, const gltest::Pixels& b)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4)
        n += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
    return n;
}
} // namespace

TEST_F(FanOut, KeptLinksRenderAsFreshOnesNearAndFar)
{
    scale::allowVertexOffsets(h->host);
    const ImU32 linkColour = IM_COL32(87, 155, 185, 255);
    auto source = h->editor.addNode<harness::IntNode>(ImVec2(20.0f, 20.0f), "Source", 7);
    std::vector<std::shared_ptr<harness::IntNode>> targets;
    scale::Layout layout;
    layout.origin = ImVec2(300.0f, 20.0f);
    for (int i = 0; i < 1200; ++i)
        targets.push_back(h->editor.addNode<harness::IntNode>(scale::nodePosition(i, layout), "Int", i));
    h->step();
    for (const auto& t : targets)
        ASSERT_TRUE(h->editor.link(source->outs()[0].get(), t->ins()[0].get()));
    mkdir(VARN_TEST_DATA_DIR, 0755);

    for (const bool far : {false, true})
    {
        SCOPED_TRACE(far ? "far" : "near");
        if (far)
            scale::zoomOutFully(*h);
        const ImVec2 among = h->toScreen(ImVec2(230.0f, 70.0f));
        h->move(among);
        h->step(3);  // alike frames: the last one draws what the layer kept
        const gltest::Pixels kept = renderHost();
        const std::string path = std::string(VARN_TEST_DATA_DIR) + (far ? "/fan_out_far.png" : "/fan_out_near.png");
        EXPECT_TRUE(stbi_write_png(path.c_str(), kept.width, kept.height, 4, kept.rgba.data(), kept.width * 4));
        // The links show: many pixels of their colour.
        size_t linkPixels = 0;
        for (size_t i = 0; i + 3 < kept.rgba.size(); i += 4)
            linkPixels += kept.rgba[i] == (linkColour & 0xFF) && kept.rgba[i + 1] == ((linkColour >> 8) & 0xFF) &&
                          kept.rgba[i + 2] == ((linkColour >> 16) & 0xFF);
        EXPECT_GT(linkPixels, 5000u);

        // The same view, with the mouse one pixel on (other links hovered) and then back.
        h->move(among + ImVec2(0.0f, 1.0f));
        h->step();
        const gltest::Pixels moved = renderHost();
        h->move(among);
        h->step();
        const gltest::Pixels back = renderHost();
        EXPECT_EQ(differingPixels(back, kept), 0u);

        // A fresh layer: a new editor state is not needed, the layer forgets when the view moves
        // by nothing the curves depend on, so draw the same frame after a pan there and back.
        const ImVec2 scroll = h->editor.context().scroll();
        const float zoom = h->editor.context().scale();
        h->editor.context().setView(zoom, scroll + ImVec2(13.0f, 0.0f));
        h->step();
        h->editor.context().setView(zoom, scroll);
        h->move(among + ImVec2(0.0f, 1.0f));
        h->step();
        EXPECT_EQ(differingPixels(renderHost(), moved), 0u) << "a hover frame drawn from kept points";
        h->editor.context().setView(zoom, scroll + ImVec2(13.0f, 0.0f));
        h->step();
        h->editor.context().setView(zoom, scroll);
        h->move(among);
        h->step();
        EXPECT_EQ(differingPixels(renderHost(), kept), 0u) << "the view drawn afresh";
    }
}
