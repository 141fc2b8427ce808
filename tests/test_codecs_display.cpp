// The display path: a picture's profile travels with it from Load Image through the adjustments,
// and what is uploaded for display is its sRGB conversion, while the pipeline's pixels stay.
#include <gtest/gtest.h>

#include "codec_support.h"
#include "core/codecs/Codecs.h"
#include "nodes/Exposure.h"
#include "nodes/GpuTexture.h"
#include "nodes/LoadImage.h"
#include "test_nodes_support.h"

using namespace core;
using codectest::Bytes;

TEST(CodecsDisplay, TheProfileTravelsThroughTheGraphAndOnlyTheDisplayConverts)
{
    support::TempFolder dir("codecs-display");
    auto meta = std::make_shared<Metadata>();
    meta->icc = codectest::adobeIcc("Adobe RGB (1998)");
    const Bytes px = imagefiles::toRgba(imagefiles::pattern(8, 6, 3), 3);
    std::string error;
    ASSERT_TRUE(writeImageFile(dir / "wide.png", codectest::image(8, 6, px, meta), {}, &error)) << error;

    harness::EditorHost h;
    auto load = h.editor.addNode<nodes::LoadImage>(ImVec2(10, 10), dir / "wide.png");
    auto after = h.editor.addNode<nodes::Exposure>(ImVec2(400, 10));
    nodetest::connect(h, *load, *after);
    h.step(3);
    const ImageBundle& out = after->image();
    ASSERT_TRUE(out.loaded);
    ASSERT_TRUE(out.metadata);
    EXPECT_EQ(out.metadata->icc, meta->icc);
    EXPECT_EQ(nodetest::bytes(out), px) << "the pipeline's pixels are the file's";

    std::vector<uint8_t> scratch;
    const uint8_t* shown = nodes::gpu::displayPixels(out.metadata.get(), out.data, 8 * 6, scratch);
    ASSERT_EQ(shown, scratch.data());
    Bytes want(px.size());
    ASSERT_TRUE(convertToSrgb(*meta, px.data(), want.data(), 8 * 6));
    EXPECT_EQ(Bytes(shown, shown + px.size()), want);
    EXPECT_NE(want, px);
    EXPECT_EQ(nodetest::bytes(out), px) << "display conversion leaves the record alone";

    // Without a profile the pixels are shown as they are.
    EXPECT_EQ(nodes::gpu::displayPixels(nullptr, out.data, 8 * 6, scratch), out.data);
}
