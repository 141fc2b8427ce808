// The level of detail, rendered: just above the readable zoom a node shows its title and labels,
// just below it only its header and body. The pair of screenshots is written to the tests' data
// folder (low_detail_above.png, low_detail_below.png) for a person to judge the threshold.
#include <stb/stb_image_write.h>

#include <string>
#include <sys/stat.h>

#include "gl_fixture.h"
#include "graph_kinds.h"

namespace
{
class LowDetail : public gltest::GLTest
{
};

// Pixels where the yellow title shows through on the green header, blended or not.
int countTitlePixels(const gltest::Pixels& p)
{
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            n += p.at(x, y)[0] > 170 && p.at(x, y)[2] < 60;
    return n;
}

int countNear(const gltest::Pixels& p, ImU32 c, int tolerance)
{
    const int want[3] = {(int)(c & 0xFF), (int)((c >> 8) & 0xFF), (int)((c >> 16) & 0xFF)};
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const uint8_t* px = p.at(x, y);
            bool ok = true;
            for (int k = 0; k < 3; ++k)
                ok = ok && std::abs(px[k] - want[k]) <= tolerance;
            n += ok;
        }
    return n;
}
} // namespace

TEST_F(LowDetail, TitlesShowAboveTheThresholdAndPlainRectanglesBelow)
{
    const ImU32 title = IM_COL32(255, 250, 0, 255);
    std::shared_ptr<harness::IntNode> nodes[3];
    for (int i = 0; i < 3; ++i)
    {
        nodes[i] = h->editor.addNode<harness::IntNode>(ImVec2(60.0f + 260.0f * (float)i, 80.0f + 40.0f * (float)i),
                                                       "Exposure " + std::to_string(i + 1));
        auto style = NodeGraph::NodeStyle::green();
        style->titleColor = ImGui::ColorConvertU32ToFloat4(title);
        nodes[i]->setStyle(style);
    }
    h->step();
    h->editor.link(nodes[0]->outs()[0].get(), nodes[1]->ins()[0].get());
    h->editor.link(nodes[1]->outs()[0].get(), nodes[2]->ins()[0].get());
    const float threshold = h->editor.context().config().lowDetailZoom;
    mkdir(VARN_TEST_DATA_DIR, 0755);

    const struct
    {
        float zoom;
        const char* file;
        bool titles;
    } shots[] = {{threshold + 0.05f, "low_detail_above.png", true}, {threshold - 0.05f, "low_detail_below.png", false}};
    for (const auto& shot : shots)
    {
        SCOPED_TRACE(shot.file);
        h->editor.context().setView(shot.zoom, ImVec2(0, 0));
        h->move(ImVec2(1200, 700));
        h->step();
        const gltest::Pixels p = renderHost();
        ASSERT_EQ(p.width, 1280);
        const std::string path = std::string(VARN_TEST_DATA_DIR) + "/" + shot.file;
        EXPECT_TRUE(stbi_write_png(path.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4));
        EXPECT_EQ(countTitlePixels(p) > 20, shot.titles);
        EXPECT_GT(countNear(p, NodeGraph::NodeStyle::green()->headerColor, 2), 200) << "headers show at every zoom";
    }
}
