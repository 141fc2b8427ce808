// Canvas text, rendered: at zoom 2 the glyph edges are as sharp as at zoom 1 (the canvas draws
// from the application's magnified font), at zoom 0.5 the text still shows, and nodes keep their
// size whichever font draws them. The zoom-2 crops without and with the magnified font are written
// to the tests' data folder (canvas_text_before.png, canvas_text_after.png) for a person to judge.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_impl_opengl3.h>
#include <stb/stb_image_write.h>

#include <string>
#include <sys/stat.h>

#include "app/Fonts.h"
#include "gl_fixture.h"
#include "graph_kinds.h"

namespace
{

// Horizontal 10-90 % edges of light text on a black ground inside a box of host pixels: each
// monotone ramp from at most 10 % to at least 90 % (or back) and the pixels strictly between.
struct Edges
{
    int edges = 0;
    int between = 0;  // pixels inside the ramps
    int ink = 0;      // pixels at 90 % or more
    int half = 0;     // pixels at 50 % or more
    double width() const { return edges ? (double)between / edges : 0.0; }
};

Edges measureEdges(const gltest::Pixels& p, ImRect box)
{
    const int lo = 26, hi = 230;
    Edges e;
    const int x0 = ImMax(0, (int)box.Min.x), x1 = ImMin(p.width, (int)box.Max.x);
    const int y0 = ImMax(0, (int)box.Min.y), y1 = ImMin(p.height, (int)box.Max.y);
    for (int y = y0; y < y1; ++y)
    {
        auto v = [&](int x) { return (int)p.at(x, y)[0]; };
        for (int x = x0; x < x1; ++x)
        {
            e.ink += v(x) >= hi;
            e.half += v(x) >= 128;
        }
        for (int x = x0; x + 1 < x1; ++x)
        {
            const bool rising = v(x) <= lo && v(x + 1) > lo;
            const bool falling = v(x) >= hi && v(x + 1) < hi;
            if (!rising && !falling)
                continue;
            int j = x + 1;
            while (j < x1 && (rising ? v(j) < hi && v(j) >= v(j - 1) : v(j) > lo && v(j) <= v(j - 1)))
                ++j;
            if (j < x1 && (rising ? v(j) >= hi : v(j) <= lo))
            {
                ++e.edges;
                e.between += j - x - 1;
            }
        }
    }
    return e;
}

class CanvasText : public gltest::GLTest
{
protected:
    void SetUp() override
    {
        gltest::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        // The application's atlas in place of the host's default one.
        ImGui::SetCurrentContext(h->host.context());
        ImGui::GetIO().Fonts->Clear();
        fonts.build();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ASSERT_TRUE(ImGui_ImplOpenGL3_CreateFontsTexture());

        node = h->editor.addNode<harness::IntNode>(ImVec2(20, 20), "Exposure Gamma");
        auto style = NodeGraph::NodeStyle::green();
        style->headerColor = style->bodyColor = IM_COL32(0, 0, 0, 255);
        style->titleColor = ImVec4(1, 1, 1, 1);
        node->setStyle(style);
    }

    // The title row of the node at `zoom`, rendered: its box on the host and the pixels.
    gltest::Pixels shoot(float zoom, ImRect* title)
    {
        h->editor.context().setView(zoom, ImVec2(0, 0));
        h->move(ImVec2(1270, 710));
        h->step(2);
        // Clear of the rounded corners and the border; the padding above the title.
        *title = ImRect(h->toScreen(node->pos() + ImVec2(8, 3)),
                        h->toScreen(node->pos() + ImVec2(node->size().x - 8, 6 + ImGui::GetFontSize() + 3)));
        return renderHost();
    }

    // The whole node and a margin.
    void writeCrop(const gltest::Pixels& p, const char* file)
    {
        mkdir(VARN_TEST_DATA_DIR, 0755);
        ImRect box(h->toScreen(node->pos()), h->toScreen(node->pos() + node->size()));
        box.Expand(10.0f);
        const int x0 = ImMax(0, (int)box.Min.x), y0 = ImMax(0, (int)box.Min.y);
        const int w = ImMin(p.width, (int)box.Max.x) - x0, hgt = ImMin(p.height, (int)box.Max.y) - y0;
        const std::string path = std::string(VARN_TEST_DATA_DIR) + "/" + file;
        EXPECT_TRUE(stbi_write_png(path.c_str(), w, hgt, 4, p.at(x0, y0), p.width * 4));
    }

    app::Fonts fonts;  // outlives the host's atlas, which reads its font files
    std::shared_ptr<harness::IntNode> node;
};

} // namespace

TEST_F(CanvasText, ZoomTwoIsAsSharpAsZoomOneAndHalfZoomStillShows)
{
    ImRect box;
    const Edges one = measureEdges(shoot(1.0f, &box), box);
    const ImVec2 sizeAtOne = node->size();
    ASSERT_GT(one.edges, 20) << "the title is drawn";

    // Without the magnified font: the 13 px glyphs magnified, every edge smeared over two pixels.
    gltest::Pixels p = shoot(2.0f, &box);
    const Edges before = measureEdges(p, box);
    writeCrop(p, "canvas_text_before.png");

    h->editor.context().config().magnifiedFont = fonts.canvasFont();
    p = shoot(2.0f, &box);
    const Edges after = measureEdges(p, box);
    writeCrop(p, "canvas_text_after.png");
    EXPECT_EQ(node->size().x, sizeAtOne.x) << "the same layout from either font";
    EXPECT_EQ(node->size().y, sizeAtOne.y);

    // Edge widths in host pixels: at zoom 2 no wider than at zoom 1.
    EXPECT_GT(before.width(), one.width() + 0.75) << "the measure tells magnified glyphs from sharp ones";
    EXPECT_LE(after.width(), one.width() + 0.25) << "zoom 1: " << one.width() << ", zoom 2: " << after.width();
    EXPECT_GE(after.edges, one.edges) << "every stroke of zoom 1 has its edges at zoom 2";

    // Half size: drawn from the 13 px glyphs, each stroke still reaches half brightness.
    const Edges halfZoom = measureEdges(shoot(0.5f, &box), box);
    EXPECT_GT(halfZoom.half, one.ink / 8) << "zoom 1 ink " << one.ink << ", zoom 0.5 at half or more " << halfZoom.half;
}
