// The three adjustment nodes, driven through the editor with real input events.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "allocator_swap.h"
#include "core/Adjust.h"
#include "nodes/Contrast.h"
#include "nodes/Exposure.h"
#include "nodes/NodeKinds.h"
#include "nodes/SimpleBrightness.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using nodetest::FakeSource;
using nodetest::Probe;
using support::AllocatorSwap;
using support::StderrCapture;

namespace
{
// There is no general definition, so a kind added to the typed list without its own specialization
// here fails to build rather than being checked against the wrong formula.
template <class Kind> core::SampleFn formulaOf();
template <> core::SampleFn formulaOf<SimpleBrightness>() { return core::brightnessSample; }
template <> core::SampleFn formulaOf<Contrast>() { return core::contrastSample; }
template <> core::SampleFn formulaOf<Exposure>() { return core::exposureSample; }

// Reads what the output pin hands on, which the tests compare with the node's own image(). The
// cast is unchecked, so the node's output must really be an ImageBundle pin.
const ImageBundle& pinValue(const NodeGraph::BaseNode& n)
{
    return static_cast<NodeGraph::OutPin<ImageBundle>*>(nodetest::out(n))->val();
}

// Allocations through the seam, counted; the failing one gives nothing.
int g_allocations = 0;
void* countingAlloc(size_t n) { return ++g_allocations, std::malloc(n); }
int g_failedAllocations = 0;
void* failingAlloc(size_t) { return ++g_failedAllocations, nullptr; }
// Stands in for a malloc that answers a zero-byte request with null, which the C standard allows.
void* nullForZero(size_t n) { return n ? std::malloc(n) : nullptr; }

// Counts newline characters, so a last line without one would not be counted.
size_t countLines(const std::string& s) { return (size_t)std::count(s.begin(), s.end(), '\n'); }
} // namespace

template <class Kind>
class Adjustment : public ::testing::Test
{
protected:
    // The input's bytes with the kind's formula applied to the colour samples.
    std::vector<uint8_t> expected(int value) const
    {
        // Starting from a copy of the source leaves samples past the third as they are. With 4
        // channels bytes 3, 7, 11 and so on are kept; with 1 or 2 channels every byte goes through
        // the formula. It reads the source's present pixels, so call it after the set() under
        // test.
        std::vector<uint8_t> px = src->pixels();
        const int c = src->img.channels;
        for (size_t i = 0; i < px.size(); ++i)
            if ((int)(i % c) < 3)
                px[i] = (uint8_t)formulaOf<Kind>()(px[i], value);
        return px;
    }
    // Acts as a toggle: a second call on the same pair removes the link.
    void connect() { nodetest::connect(h, *src, *node); }
    const ImageBundle& out() const { return node->image(); }

    // Must stay the first member. Members are initialized in declaration order, and the source and
    // the node are both created through this host's editor.
    harness::EditorHost h;
    std::shared_ptr<FakeSource> src = h.editor.addNode<FakeSource>(ImVec2(10, 10));
    std::shared_ptr<Probe<Kind>> node = h.editor.addNode<Probe<Kind>>(ImVec2(300, 10));
};

using Kinds = ::testing::Types<SimpleBrightness, Contrast, Exposure>;
// Each TYPED_TEST below runs once per listed kind with a fresh fixture. The fixture is a dependent
// base class there, which is why the test bodies reach its members through this->.
TYPED_TEST_SUITE(Adjustment, Kinds);

// The typed list above holds every adjustment the registry offers (the kinds with a "value"), so
// that a new adjustment kind cannot miss these tests.
template <class... T>
std::set<std::string> registryIds(NodeGraph::NodeEditor& editor, ::testing::Types<T...>)
{
    // The fold adds one node of each listed type to the editor and looks up its registry id, so
    // the ids come from the registry and not from a second hand-written list.
    std::set<std::string> ids;
    (ids.insert(nodes::kindOf(*editor.addNode<T>(ImVec2(0, 0)))->id), ...);
    return ids;
}

TEST(AdjustmentKinds, TypedListCoversEveryRegistryAdjustment)
{
    harness::EditorHost h;
    const std::set<std::string> listed = registryIds(h.editor, Kinds());
    std::set<std::string> registered;
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        // The saved parameters of a freshly created node decide whether its kind counts as an
        // adjustment, so a kind that saves its slider under another key would escape this check.
        const auto node = kind.create(h.editor, ImVec2(0, 0));
        if (kind.saveParams(*node).contains("value"))
            registered.insert(kind.id);
    }
    EXPECT_EQ(listed, registered);
}

TYPED_TEST(Adjustment, WorksOnlyWhenInputOrSliderChangesAndNeverCompounds)
{
    this->h.step(2);
    EXPECT_FALSE(this->out().loaded);
    EXPECT_FALSE(pinValue(*this->node).loaded);
    EXPECT_EQ(this->node->value(), 0);

    this->src->set(6, 4, 4);
    this->connect();
    this->h.step();
    // A copy of the record, not a reference, so that its tag and pointer can still be compared
    // after the node has moved on.
    const ImageBundle first = this->out();
    ASSERT_TRUE(first.loaded);
    EXPECT_EQ(first.width, 6);
    EXPECT_EQ(first.height, 4);
    EXPECT_EQ(first.channels, 4);
    // The result needs its own buffer: writing into the input's would change the source for its
    // other readers.
    EXPECT_NE(first.data, this->src->img.data);
    EXPECT_EQ(nodetest::bytes(first), this->src->pixels());  // slider 0: the same bytes...
    EXPECT_EQ(first.uuid.size(), 36u);
    EXPECT_NE(first.uuid, this->src->img.uuid);  // ...under a tag of its own

    this->h.step(3);
    EXPECT_EQ(this->out().uuid, first.uuid);
    EXPECT_EQ(pinValue(*this->node).uuid, first.uuid);
    EXPECT_EQ(pinValue(*this->node).data, first.data);

    std::vector<std::string> tags{first.uuid};
    // Going 40, 0, 40 exposes compounding: a node working on its last result would brighten by 80
    // at the third step. The rest lie outside the byte range, up to the ends of int, where
    // careless arithmetic overflows.
    for (int v : {40, 0, 40, -200, 1000, -1000, INT_MAX, INT_MIN})
    {
        this->node->setValue(v);
        this->h.step();
        ASSERT_EQ(this->node->value(), v);
        EXPECT_EQ(nodetest::bytes(this->out()), this->expected(v)) << "slider " << v;
        // The new tag is checked against all earlier ones, so returning to 40 must not bring back
        // the tag 40 had before, although the bytes are equal.
        EXPECT_EQ(std::find(tags.begin(), tags.end(), this->out().uuid), tags.end()) << "slider " << v;
        tags.push_back(this->out().uuid);
        this->h.step();
        EXPECT_EQ(this->out().uuid, tags.back()) << "an unchanged frame made a tag";
    }
}

TYPED_TEST(Adjustment, NewInputOfTheSameByteCountReusesTheBuffer)
{
    AllocatorSwap swap(&countingAlloc);
    g_allocations = 0;
    // The slider is set before the link is made, so the first result already uses 77 and a single
    // allocation is expected.
    this->node->setValue(77);
    this->src->set(100, 200, 4);
    this->connect();
    this->h.step(2);
    const uint8_t* buffer = this->out().data;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(g_allocations, 1);

    // 200 x 100 x 4 is 80000 bytes, the same as 100 x 200 x 4. The buffer stays, so the changed
    // tag is what tells readers that its contents are new.
    this->src->set(200, 100, 4);
    const std::string before = this->out().uuid;
    this->h.step(2);
    EXPECT_EQ(g_allocations, 1);
    EXPECT_EQ(this->out().data, buffer);
    EXPECT_EQ(this->out().width, 200);
    EXPECT_EQ(this->out().height, 100);
    EXPECT_NE(this->out().uuid, before);
    EXPECT_EQ(nodetest::bytes(this->out()), this->expected(77));

    // 84 bytes would fit into the old 80000, yet a second allocation is expected: the buffer is
    // kept for an equal byte count, not for any that fits.
    this->src->set(7, 3, 4);
    this->h.step(2);
    EXPECT_EQ(g_allocations, 2);
    EXPECT_EQ(this->out().width, 7);
    EXPECT_EQ(this->out().height, 3);
    EXPECT_EQ(nodetest::bytes(this->out()), this->expected(77));
}

TYPED_TEST(Adjustment, DisconnectEmptiesAndReconnectRebuildsWithTheCurrentSlider)
{
    this->src->set(8, 8, 4);
    this->connect();
    this->h.step();
    ASSERT_TRUE(this->out().loaded);

    this->connect();  // making the same link again removes it
    ASSERT_FALSE(nodetest::in(*this->node)->isConnected());
    this->h.step();
    EXPECT_FALSE(this->out().loaded);
    EXPECT_EQ(this->out().data, nullptr);
    EXPECT_FALSE(pinValue(*this->node).loaded);

    // Moved while empty: applied as soon as the same, unchanged source comes back.
    this->node->setValue(-60);
    // A frame with the new slider value and no input, so the node has to remember -60 without
    // having anything to apply it to.
    this->h.step();
    this->connect();
    this->h.step();
    ASSERT_TRUE(this->out().loaded);
    EXPECT_EQ(nodetest::bytes(this->out()), this->expected(-60));
    const std::string tag = this->out().uuid;
    this->h.step(2);
    EXPECT_EQ(this->out().uuid, tag);
}

TYPED_TEST(Adjustment, FewerThanThreeChannelsAndEmptyImages)
{
    this->node->setValue(90);
    this->src->set(3, 2, 1);
    this->connect();
    this->h.step(2);
    EXPECT_EQ(this->out().channels, 1);
    EXPECT_EQ(nodetest::bytes(this->out()), this->expected(90));
    // With two channels the second sample is treated as colour too, because the rule goes by
    // position within the pixel and not by meaning.
    this->src->set(3, 2, 2);
    this->h.step(2);
    EXPECT_EQ(nodetest::bytes(this->out()), this->expected(90));

    // A loaded 0-byte image is a result, even when malloc(0) gives null.
    AllocatorSwap swap(&nullForZero);
    // 0 x 5 x 4 asks for zero bytes, so the data pointer may be null here. Code that needs to know
    // whether there is a result must look at loaded, not at data.
    this->src->set(0, 5, 4);
    this->h.step(2);
    EXPECT_TRUE(this->out().loaded);
    EXPECT_EQ(this->out().width, 0);
    EXPECT_EQ(this->out().height, 5);
    EXPECT_TRUE(pinValue(*this->node).loaded);
}

TYPED_TEST(Adjustment, FailedAllocationLeavesTheNodeEmptyAndRetries)
{
    this->src->set(16, 16, 4);
    std::string err;
    {
        // Installed before the link is made, so the very first attempt fails. The end of the block
        // brings back a working allocator for the recovery below.
        AllocatorSwap swap(&failingAlloc);
        g_failedAllocations = 0;
        this->connect();
        StderrCapture capture;
        this->h.step(4);
        err = capture.text();
        EXPECT_FALSE(this->out().loaded);
        EXPECT_EQ(this->out().data, nullptr);
        EXPECT_FALSE(pinValue(*this->node).loaded);
        EXPECT_GE(g_failedAllocations, 4) << "every frame tries again";
    }
    // Four frames failed but one line was printed: the retry happens each frame, the report does
    // not.
    EXPECT_EQ(countLines(err), 1u) << err;
    this->node->setValue(12);
    this->h.step();
    ASSERT_TRUE(this->out().loaded);
    EXPECT_EQ(nodetest::bytes(this->out()), this->expected(12));

    // A same-size change needs no allocation; a size change that fails empties the node.
    AllocatorSwap swap(&failingAlloc);
    this->src->set(16, 16, 4);
    this->h.step(2);
    EXPECT_EQ(nodetest::bytes(this->out()), this->expected(12));
    // 17 x 16 x 4 is 1088 bytes against the 1024 held, so this change has to allocate. The old
    // pixels must not stay on show for an input they no longer match.
    this->src->set(17, 16, 4);
    {
        StderrCapture capture;
        this->h.step(3);
        err = capture.text();
    }
    EXPECT_EQ(countLines(err), 1u) << "reported again after a success: " << err;
    EXPECT_FALSE(this->out().loaded);
    EXPECT_EQ(this->out().data, nullptr);
}

TYPED_TEST(Adjustment, ByteCountBeyond32BitsIsRefused)
{
    this->src->set(2, 2, 4);
    // The product is 2^34, which wraps to 0 in 32 bits. A wrapped count would pass for an empty
    // image instead of being refused.
    this->src->img.width = 65536;
    this->src->img.height = 65536;  // 16 GiB claimed, 16 bytes present: must never be read
    this->connect();
    std::string err;
    {
        StderrCapture capture;
        this->h.step(3);
        err = capture.text();
    }
    EXPECT_EQ(countLines(err), 1u) << err;
    EXPECT_FALSE(this->out().loaded);

    this->src->set(2, 2, 4);
    this->h.step(2);
    EXPECT_TRUE(this->out().loaded);
    EXPECT_EQ(nodetest::bytes(this->out()), this->expected(0));
}

TEST(AdjustmentChain, SecondNodeRecomputesFromTheFirstNodesNewPixels)
{
    harness::EditorHost h;
    auto src = h.editor.addNode<FakeSource>(ImVec2(10, 10));
    auto a = h.editor.addNode<SimpleBrightness>(ImVec2(300, 10));
    auto b = h.editor.addNode<SimpleBrightness>(ImVec2(650, 10));
    src->set(4, 4, 4);
    nodetest::connect(h, *src, *a);
    nodetest::connect(h, *a, *b);
    a->setValue(30);
    b->setValue(20);
    h.step(2);
    // Clamps after each stage, because bytes are what passes between the nodes. With -10 then 20 a
    // sample of 5 becomes 0 and then 20; adding 10 in one go would give 15.
    auto twice = [&](int first, int second) {
        std::vector<uint8_t> px = src->pixels();
        for (size_t i = 0; i < px.size(); ++i)
            if (i % 4 != 3)
                px[i] = (uint8_t)std::clamp(std::clamp(px[i] + first, 0, 255) + second, 0, 255);
        return px;
    };
    EXPECT_EQ(nodetest::bytes(b->image()), twice(30, 20));

    const std::string tagA = a->image().uuid, tagB = b->image().uuid;
    a->setValue(-10);
    h.step(2);
    EXPECT_NE(a->image().uuid, tagA);
    EXPECT_NE(b->image().uuid, tagB);
    EXPECT_EQ(nodetest::bytes(b->image()), twice(-10, 20));
    // With both nodes up to date, further frames must not make the second one recompute.
    const std::string settled = b->image().uuid;
    h.step(2);
    EXPECT_EQ(b->image().uuid, settled);
}

TEST(AdjustmentSlider, TypedValuesBeyondTheRangeAreKept)
{
    harness::EditorHost h;
    auto src = h.editor.addNode<FakeSource>(ImVec2(10, 10));
    auto node = h.editor.addNode<Probe<SimpleBrightness>>(ImVec2(300, 10));
    src->set(4, 1, 4);
    nodetest::connect(h, *src, *node);
    h.step();
    // The slider's place is known only after a frame has drawn the node, hence the step before
    // this.
    const ImVec2 slider = h.canvasToScreen(node->lastItem.GetCenter());
    // Ctrl+click turns an ImGui slider into a text field. Ctrl gets a frame of its own so that it
    // is already held when the click arrives.
    h.host.ctrl(true);
    h.step();
    h.click(slider);
    h.host.ctrl(false);
    h.step();
    h.host.keyDown(ImGuiKey_A);  // replace whatever the field selected
    h.host.keyUp(ImGuiKey_A);
    h.host.text("1000");
    h.step();
    h.press(ImGuiKey_Enter);
    h.step();
    EXPECT_EQ(node->value(), 1000);
    const std::vector<uint8_t> px = nodetest::bytes(node->image());
    ASSERT_EQ(px.size(), 16u);
    // Adding 1000 takes any colour sample to 255, while the fourth sample of each pixel keeps the
    // source's value.
    for (size_t i = 0; i < px.size(); ++i)
        EXPECT_EQ(px[i], i % 4 == 3 ? src->pixels()[i] : 255) << i;
}
