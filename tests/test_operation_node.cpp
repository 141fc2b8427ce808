// The node of the declared kinds: every declared kind computes on the engine and publishes what its
// kernel makes; its widgets reset to the default and drag by the step (a tenth with Shift); errors
// show in the body with nothing on the outputs; background work shows in the header and is
// published whole; images from nodes outside the engine enter it and leave it with their links.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/Kinds.h"
#include "nodes/NodeEngine.h"
#include "nodes/NodeKinds.h"
#include "nodes/OperationNode.h"
#include "nodes/ParamsJson.h"
#include "harness.h"
#include "param_values.h"
#include "test_nodes_support.h"

using nodes::OperationNode;
using nodetest::FakeSource;

namespace
{
// The source's pixels as the kernels receive them.
core::ImagePtr imageOfSource(const FakeSource& src)
{
    std::string error;
    std::shared_ptr<core::Image> img = core::makeImage(src.img.width, src.img.height, &error);
    std::memcpy(img->data(), src.img.data, size_t(img->byteCount()));
    return img;
}

bool samePixels(const core::ImageBundle& b, const core::Image& img)
{
    return b.loaded && b.width == img.width && b.height == img.height && b.channels == 4 &&
           std::memcmp(b.data, img.data(), size_t(img.byteCount())) == 0;
}

OperationNode* addOperation(NodeGraph::NodeEditor& editor, const core::KindDecl& kind, ImVec2 at)
{
    return editor.addNode<OperationNode>(at, kind).get();
}

// Test kinds: "plus" adds its amount to R, G and B; "gate" passes its input on once the test
// opens the gate (work in the background); "fails" fails when told to.
core::EvalResult plus(const std::vector<core::ImagePtr>& in, const core::Params& p, const core::EvalContext&)
{
    if (!in[0])
        return {{}, "no input"};
    std::string error;
    std::shared_ptr<core::Image> out = core::makeImage(in[0]->width, in[0]->height, &error);
    if (!out)
        return {{}, error};
    const int64_t amount = p.integer("amount");
    for (int64_t i = 0; i < in[0]->byteCount(); ++i)
        out->data()[i] = i % 4 == 3 ? in[0]->data()[i] : uint8_t(std::clamp<int64_t>(in[0]->data()[i] + amount, 0, 255));
    return {{out}, ""};
}

struct Gate
{
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
} gate;

core::EvalResult gated(const std::vector<core::ImagePtr>& in, const core::Params& p, const core::EvalContext& ctx)
{
    ctx.report(0.5f);
    std::unique_lock<std::mutex> lock(gate.m);
    gate.cv.wait(lock, [] { return gate.open; });
    return plus(in, p, ctx);
}

core::EvalResult fails(const std::vector<core::ImagePtr>& in, const core::Params& p, const core::EvalContext& ctx)
{
    if (p.flag("fail"))
        return {{}, "the crop lies outside the 6 \xC3\x97 4 image"};
    return plus(in, p, ctx);
}

core::KindDecl testKind(const char* id, core::EvaluateFn fn, std::vector<core::ParamDecl> params)
{
    core::KindDecl k;
    k.id = id;
    k.label = id;
    k.category = "Color";
    k.inputs = {{"Image"}};
    k.outputs = {{"Image Out"}};
    k.params = std::move(params);
    k.evaluate = fn;
    return k;
}

const core::KindDecl& plusKind()
{
    static const core::KindDecl k = testKind(
        "plus", plus,
        {core::ParamDecl::Int("amount", "Amount", -255, 255, 100), core::ParamDecl::Float("sigma", "Sigma", 0, 100, 50, 0.5, "px")});
    return k;
}
} // namespace

TEST(OperationNode, EveryDeclaredKindPublishesWhatItsKernelMakes)
{
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        if (kind.topLevel)
            continue;
        SCOPED_TRACE(kind.id);
        harness::EditorHost h;
        auto src = h.editor.addNode<FakeSource>(ImVec2(0, 0));
        src->set(6, 4, 4);
        auto* node = static_cast<OperationNode*>(kind.create(h.editor, ImVec2(200, 0)).get());
        for (const auto& in : node->ins())
            ASSERT_TRUE(h.editor.link(src->outs()[0].get(), in.get()));
        h.step(3);

        const std::vector<core::ImagePtr> inputs(node->ins().size(), imageOfSource(*src));
        const core::EvalResult want = kind.decl->evaluate(inputs, node->params(), core::EvalContext());
        ASSERT_EQ(node->error(), want.error);
        for (size_t i = 0; i < node->outs().size(); ++i)
        {
            if (!want.error.empty())
                EXPECT_FALSE(node->output(i).loaded);
            else
                EXPECT_TRUE(samePixels(node->output(i), *want.outputs[i])) << kind.decl->outputs[i].name;
        }
        // Frames without a change keep the tag; new parameters give new pixels a new tag.
        const std::string tag = node->output(0).uuid;
        h.step(2);
        EXPECT_EQ(node->output(0).uuid, tag);
        nlohmann::json changed = nlohmann::json::object();
        for (const core::ParamDecl& d : kind.decl->params)
            changed[d.name] = support::otherValue(d);
        kind.applyParams(*node, changed);
        h.step(2);
        const core::EvalResult after = kind.decl->evaluate(inputs, node->params(), core::EvalContext());
        EXPECT_EQ(node->error(), after.error);
        if (after.error.empty() && want.error.empty() && !samePixels(node->output(0), *want.outputs[0]))
        {
            EXPECT_NE(node->output(0).uuid, tag);
            EXPECT_TRUE(samePixels(node->output(0), *after.outputs[0]));
        }
    }
}

TEST(OperationNode, EveryWidgetResetsToItsDefaultOnRightClick)
{
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        if (kind.topLevel || kind.decl->params.empty())
            continue;
        SCOPED_TRACE(kind.id);
        harness::EditorHost h;
        auto* node = static_cast<OperationNode*>(kind.create(h.editor, ImVec2(100, 40)).get());
        nlohmann::json changed = nlohmann::json::object();
        for (const core::ParamDecl& d : kind.decl->params)
            changed[d.name] = support::otherValue(d);
        kind.applyParams(*node, changed);
        h.step(2);
        core::Params expect = node->params();
        for (size_t i = 0; i < kind.decl->params.size(); ++i)
        {
            const core::ParamDecl& d = kind.decl->params[i];
            SCOPED_TRACE(d.name);
            ImVec2 at = node->paramRow(i).first + ImVec2(4, 4);
            if (d.type == core::ParamType::Points)
            {
                // The curve editor shows one list at a time: its tab first (Master, Red, Green,
                // Blue, left to right, as many of them as there are lists before this one).
                int tab = 0;
                for (size_t j = 0; j < i; ++j)
                    tab += kind.decl->params[j].type == core::ParamType::Points;
                static const char* const tabs[] = {"Master", "Red", "Green", "Blue"};
                float x = 0;
                for (int t = 0; t < tab; ++t)
                    x += ImGui::CalcTextSize(tabs[t]).x + ImGui::GetStyle().FramePadding.x * 2 + 2;
                at.x += x;
                h.click(h.canvasToScreen(at));
            }
            h.click(h.canvasToScreen(at), ImGuiMouseButton_Right);
            h.step();
            // "Reset to default" is the menu's only item, just inside its corner at the mouse.
            h.click(h.canvasToScreen(at + ImVec2(12, ImGui::GetStyle().WindowPadding.y + 4)));
            h.step();
            expect.values[i] = d.defaultValue;
            EXPECT_EQ(node->params(), expect);
        }
    }
}

TEST(OperationNode, FieldsDragByTheStepAndByATenthWithShiftAndTakeTypedValues)
{
    harness::EditorHost h;
    OperationNode* node = addOperation(h.editor, plusKind(), ImVec2(100, 40));
    h.step(2);
    const auto field = [&](size_t i) {
        const auto row = node->paramRow(i);
        return h.canvasToScreen(ImVec2(row.second.x - 20, (row.first.y + row.second.y) / 2));
    };
    // Forty units to the right: the first few go to Dear ImGui's drag threshold.
    h.drag(field(0), field(0) + ImVec2(40, 0), ImGuiMouseButton_Left, 8);
    const int64_t amount = node->params().integer("amount");
    EXPECT_GE(amount, 100 + 30);
    EXPECT_LE(amount, 100 + 40);
    h.host.keyDown(ImGuiMod_Shift), h.host.keyDown(ImGuiKey_LeftShift);
    h.step();
    h.drag(field(1), field(1) + ImVec2(40, 0), ImGuiMouseButton_Left, 8);
    h.host.keyUp(ImGuiMod_Shift), h.host.keyUp(ImGuiKey_LeftShift);
    h.step();
    const double sigma = node->params().number("sigma");
    EXPECT_GT(sigma, 50.0 + 0.05 * 30);  // a tenth of the 0.5 step per unit
    EXPECT_LE(sigma, 50.0 + 0.05 * 40 + 1e-9);

    // A double-click types; the value is clamped to the declared range.
    for (const auto& c : {std::make_pair("12", int64_t(12)), std::make_pair("999", int64_t(255))})
    {
        h.step(30);  // past the double-click time of the clicks before
        h.click(field(0));
        h.click(field(0));
        h.host.text(c.first);  // replaces the selected text
        h.step();
        h.press(ImGuiKey_Enter);
        EXPECT_EQ(node->params().integer("amount"), c.second) << c.first;
    }
}

TEST(OperationNode, ChainsComputeOnTheEngineAndErrorsLeaveTheOutputsEmpty)
{
    static const core::KindDecl failing =
        testKind("fails", fails, {core::ParamDecl::Bool("fail", "Fail", false), core::ParamDecl::Int("amount", "Amount", -255, 255, 2)});
    harness::EditorHost h;
    auto src = h.editor.addNode<FakeSource>(ImVec2(0, 0));
    src->set(6, 4, 4);
    auto* first = h.editor.addNode<nodetest::Probe<OperationNode>>(ImVec2(200, 0), plusKind()).get();
    auto* second = h.editor.addNode<nodetest::Probe<OperationNode>>(ImVec2(450, 0), failing).get();
    ASSERT_TRUE(h.editor.link(src->outs()[0].get(), first->ins()[0].get()));
    ASSERT_TRUE(h.editor.link(first->outs()[0].get(), second->ins()[0].get()));
    h.step(2);
    // The second takes its input from the engine, not from the record: +100, then +2.
    ASSERT_TRUE(second->output(0).loaded);
    EXPECT_EQ(second->output(0).engineNode, second->uid());
    for (int i = 0; i < 6 * 4 * 4; ++i)
        ASSERT_EQ(second->output(0).data[i], i % 4 == 3 ? src->pixels()[i] : std::min(255, src->pixels()[i] + 102)) << i;
    EXPECT_EQ(first->externalInputs(), 1u);
    EXPECT_EQ(second->externalInputs(), 0u);

    core::Params p = second->params();
    p.values[0] = true;
    second->setParams(p);
    h.step();
    EXPECT_EQ(second->error(), "the crop lies outside the 6 \xC3\x97 4 image");
    EXPECT_FALSE(second->output(0).loaded);
    EXPECT_NE(second->shown.find("the crop lies outside"), std::string::npos) << second->shown;
    p.values[0] = false;
    second->setParams(p);
    h.step();
    EXPECT_TRUE(second->error().empty());
    EXPECT_TRUE(second->output(0).loaded);

    // Unlinked, the image from outside leaves the engine.
    h.editor.unlink(first->ins()[0].get());
    h.step();
    EXPECT_EQ(first->externalInputs(), 0u);
    EXPECT_FALSE(first->output(0).loaded);
}

TEST(OperationNode, BackgroundWorkShowsInTheHeaderAndIsPublishedWhole)
{
    static const core::KindDecl slow = [] {
        core::KindDecl k = testKind("gate", gated, {core::ParamDecl::Int("amount", "Amount", -255, 255, 1)});
        k.costPerPixel = 1e9;  // never in the frame
        return k;
    }();
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.open = true;
    }
    harness::EditorHost h;
    auto src = h.editor.addNode<FakeSource>(ImVec2(0, 0));
    src->set(6, 4, 4);
    OperationNode* node = addOperation(h.editor, slow, ImVec2(200, 0));
    ASSERT_TRUE(h.editor.link(src->outs()[0].get(), node->ins()[0].get()));
    h.step();
    nodes::engine().wait();
    h.step();
    ASSERT_TRUE(node->output(0).loaded);
    const std::string tag = node->output(0).uuid;
    EXPECT_EQ(node->output(0).data[0], std::min(255, src->pixels()[0] + 1));

    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.open = false;
    }
    core::Params p = node->params();
    p.values[0] = int64_t(3);
    node->setParams(p);
    h.step(2);
    // Busy: the last result stays on the output, and a bar lies under the title.
    EXPECT_TRUE(node->busy());
    EXPECT_EQ(node->output(0).uuid, tag);
    EXPECT_GT(harness::countColor(h.host.drawData(), IM_COL32(255, 255, 255, 210)), 0);
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    nodes::engine().wait();
    h.step();
    EXPECT_FALSE(node->busy());
    EXPECT_NE(node->output(0).uuid, tag);
    EXPECT_EQ(node->output(0).data[0], std::min(255, src->pixels()[0] + 3));
    EXPECT_EQ(harness::countColor(h.host.drawData(), IM_COL32(255, 255, 255, 210)), 0);
}
