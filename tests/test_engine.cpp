// The engine: caching by parameters and input identities, in-frame and background work,
// supersession, whole publication, reduced copies for displays, memory of long chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "allocator_swap.h"
#include "core/Adjust.h"
#include "core/Engine.h"
#include "core/LargeBuffers.h"
#include "core/Kinds.h"
#include "core/Resample.h"
#include "core/ops/Ops.h"
#include "core/ThreadPool.h"

using core::EngineInput;
using core::ImagePtr;
using core::NodeState;
using core::Want;

namespace
{

//-----------------------------------------------------------------------------
// Test kinds
//-----------------------------------------------------------------------------

std::atomic<int> g_runs{0};          // kernel runs of every kind below
std::atomic<int> g_liveOutputs{0};   // images made by them and not yet released
std::atomic<int> g_peakOutputs{0};

// A fresh image counted in g_liveOutputs while it lives.
std::shared_ptr<core::Image> countedImage(int w, int h)
{
    auto img = std::make_shared<core::Image>();
    img->width = w;
    img->height = h;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    const int live = ++g_liveOutputs;
    int peak = g_peakOutputs.load();
    while (live > peak && !g_peakOutputs.compare_exchange_weak(peak, live))
    {
    }
    img->pixels = std::shared_ptr<uint8_t>(new uint8_t[std::max<size_t>(bytes, 1)], [](uint8_t* p) {
        delete[] p;
        --g_liveOutputs;
    });
    return img;
}

// "add": every sample of R, G, B plus `amount`, wrapping; alpha kept. Looks at the cancel flag
// between rows.
core::EvalResult addKernel(const std::vector<ImagePtr>& in, const core::Params& p, const core::EvalContext& ctx)
{
    ++g_runs;
    core::EvalResult r;
    const core::Image& src = *in[0];
    auto out = countedImage(src.width, src.height);
    out->metadata = src.metadata;
    const uint8_t amount = uint8_t(p.integer("amount"));
    for (int y = 0; y < src.height; ++y)
    {
        if (ctx.cancelled())
            return r;
        const uint8_t* s = src.row(y);
        uint8_t* d = out->row(y);
        for (int x = 0; x < src.width * 4; ++x)
            d[x] = x % 4 == 3 ? s[x] : uint8_t(s[x] + amount);
    }
    r.outputs.push_back(out);
    return r;
}

// "gated": as "add", but each row waits until the test lets it through (or the work is cancelled),
// so a test can look at the engine while a background result is half written.
struct Gate
{
    std::mutex mutex;
    std::condition_variable cv;
    int rowsAllowed = 0;
    int rowsDone = 0;
    int cancelledRuns = 0;
    int runsEntered = 0;

    void allow(int rows)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            rowsAllowed += rows;
        }
        cv.notify_all();
    }
    void waitDone(int rows)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return rowsDone >= rows; });
    }
    void waitEntered(int runs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return runsEntered >= runs; });
    }
};
Gate* g_gate = nullptr;

core::EvalResult gatedKernel(const std::vector<ImagePtr>& in, const core::Params& p, const core::EvalContext& ctx)
{
    ++g_runs;
    {
        std::lock_guard<std::mutex> lock(g_gate->mutex);
        ++g_gate->runsEntered;
    }
    g_gate->cv.notify_all();
    core::EvalResult r;
    const core::Image& src = *in[0];
    auto out = countedImage(src.width, src.height);
    const uint8_t amount = uint8_t(p.integer("amount"));
    for (int y = 0; y < src.height; ++y)
    {
        {
            std::unique_lock<std::mutex> lock(g_gate->mutex);
            g_gate->cv.wait(lock, [&] { return g_gate->rowsAllowed > 0 || ctx.cancelled(); });
            if (ctx.cancelled())
            {
                ++g_gate->cancelledRuns;
                g_gate->cv.notify_all();
                return r;
            }
            --g_gate->rowsAllowed;
        }
        for (int x = 0; x < src.width * 4; ++x)
            out->row(y)[x] = x % 4 == 3 ? src.row(y)[x] : uint8_t(src.row(y)[x] + amount);
        {
            std::lock_guard<std::mutex> lock(g_gate->mutex);
            ++g_gate->rowsDone;
        }
        g_gate->cv.notify_all();
    }
    r.outputs.push_back(out);
    return r;
}

core::EvalResult failKernel(const std::vector<ImagePtr>&, const core::Params&, const core::EvalContext&)
{
    ++g_runs;
    core::EvalResult r;
    r.error = "nothing to work on";
    return r;
}

core::KindDecl kindOf(const char* id, core::EvaluateFn fn)
{
    core::KindDecl k;
    k.id = id;
    k.label = id;
    k.inputs = {{"Image"}};
    k.outputs = {{"Image Out"}};
    k.params = {core::ParamDecl::Int("amount", "Amount", -255, 255, 0)};
    k.evaluate = fn;
    return k;
}

const core::KindDecl kAdd = kindOf("add", addKernel);
const core::KindDecl kGated = kindOf("gated", gatedKernel);
const core::KindDecl kFail = kindOf("fail", failKernel);
const core::KindDecl kSink = [] {
    core::KindDecl k;
    k.id = "sink";
    k.label = "Sink";
    k.inputs = {{"Image"}};
    return k;
}();

core::Params amount(const core::KindDecl& kind, int v)
{
    core::Params p = core::defaultParams(kind);
    p.values[0] = int64_t(v);
    return p;
}

// A w x h source whose samples are (x + 3y + channel) mod 251, alpha 255.
ImagePtr source(int w, int h)
{
    auto img = std::make_shared<core::Image>(*core::makeImage(w, h, nullptr));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                img->row(y)[x * 4 + c] = c == 3 ? 255 : uint8_t((x + 3 * y + c) % 251);
    return img;
}

// The source's bytes through "add" steps of these amounts.
std::vector<uint8_t> added(const core::Image& src, int total)
{
    std::vector<uint8_t> px(src.data(), src.data() + src.byteCount());
    for (size_t i = 0; i < px.size(); ++i)
        if (i % 4 != 3)
            px[i] = uint8_t(px[i] + total);
    return px;
}

std::vector<uint8_t> bytesOf(const ImagePtr& img)
{
    return img ? std::vector<uint8_t>(img->data(), img->data() + img->byteCount()) : std::vector<uint8_t>();
}

const ImagePtr& out0(const NodeState* s)
{
    static const ImagePtr none;
    return s && !s->outputs.empty() ? s->outputs[0] : none;
}

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override { g_runs = 0; }

    core::Engine engine;
};

//-----------------------------------------------------------------------------
// Caching
//-----------------------------------------------------------------------------

TEST_F(EngineTest, AChangedParameterRecomputesThatNodeAndDownstreamOnly)
{
    // 1 (source) -> 2 -> 3, and 1 -> 4: two branches.
    const ImagePtr src = source(16, 8);
    engine.setImage(1, src);
    engine.setNode(2, kAdd, amount(kAdd, 10), {{1, 0}});
    engine.setNode(3, kAdd, amount(kAdd, 5), {{2, 0}});
    engine.setNode(4, kAdd, amount(kAdd, 1), {{1, 0}});
    engine.want(3, Want::Full);
    engine.want(4, Want::Full);
    EXPECT_TRUE(engine.update());
    EXPECT_EQ(g_runs, 3);
    EXPECT_EQ(bytesOf(out0(engine.state(3))), added(*src, 15));
    EXPECT_EQ(bytesOf(out0(engine.state(4))), added(*src, 1));
    const ImagePtr branch = out0(engine.state(4));
    const uint64_t version = engine.state(4)->version;

    // Nothing changed: no work, no new state, the same parameters set again change nothing.
    engine.setNode(2, kAdd, amount(kAdd, 10), {{1, 0}});
    EXPECT_FALSE(engine.update());
    EXPECT_EQ(g_runs, 3);

    engine.setNode(2, kAdd, amount(kAdd, 20), {{1, 0}});
    engine.update();
    EXPECT_EQ(g_runs, 5) << "2 and 3 again, not 4";
    EXPECT_EQ(bytesOf(out0(engine.state(3))), added(*src, 25));
    EXPECT_EQ(out0(engine.state(4)), branch);
    EXPECT_EQ(engine.state(4)->version, version);

    // A new source image recomputes everything below it; rewiring 4 to 2 recomputes 4 alone.
    engine.setNode(4, kAdd, amount(kAdd, 1), {{2, 0}});
    engine.update();
    EXPECT_EQ(g_runs, 6);
    EXPECT_EQ(bytesOf(out0(engine.state(4))), added(*src, 21));
    const ImagePtr other = source(5, 5);
    engine.setImage(1, other);
    engine.update();
    EXPECT_EQ(g_runs, 9);
    EXPECT_EQ(bytesOf(out0(engine.state(3))), added(*other, 25));
}

TEST_F(EngineTest, FailuresMissingInputsAndSinks)
{
    engine.setImage(1, source(4, 4));
    engine.setNode(2, kFail, amount(kFail, 0), {{1, 0}});
    engine.setNode(3, kAdd, amount(kAdd, 1), {{2, 0}});
    engine.setNode(4, kAdd, amount(kAdd, 1), {EngineInput{}});  // nothing connected
    engine.setNode(5, kSink, core::defaultParams(kSink), {{1, 0}});
    for (core::NodeId id : {2, 3, 4, 5})
        engine.want(id, Want::Full);
    engine.update();
    EXPECT_EQ(engine.state(2)->error, "nothing to work on");
    EXPECT_EQ(out0(engine.state(2)), nullptr);
    // Downstream of a failure and without an input: nothing, and no kernel run for them.
    EXPECT_EQ(out0(engine.state(3)), nullptr);
    EXPECT_TRUE(engine.state(3)->error.empty());
    EXPECT_EQ(out0(engine.state(4)), nullptr);
    EXPECT_EQ(g_runs, 1);
    // A sink's state is what arrives on its inputs.
    EXPECT_EQ(out0(engine.state(5)), out0(engine.state(1)));
    // An image set from outside with its reason.
    engine.setImage(1, nullptr, "cannot open file");
    engine.update();
    EXPECT_EQ(engine.state(1)->error, "cannot open file");
    EXPECT_EQ(out0(engine.state(5)), nullptr);
    EXPECT_EQ(engine.state(42), nullptr);
}

//-----------------------------------------------------------------------------
// Background work
//-----------------------------------------------------------------------------

class EngineBackground : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_gate = &gate;
        engine.setInFrameCost(0);
    }
    void TearDown() override
    {
        gate.allow(1 << 20);
        engine.wait();
        g_gate = nullptr;
    }
    Gate gate;
};

TEST_F(EngineBackground, ResultsArePublishedWholeAndTheLastOneStaysMeanwhile)
{
    const ImagePtr src = source(8, 6);
    engine.setImage(1, src);
    engine.setNode(2, kGated, amount(kGated, 7), {{1, 0}});
    const NodeState* s = engine.pull(2, Want::Full);
    EXPECT_TRUE(s->busy);
    EXPECT_EQ(out0(s), nullptr);
    gate.allow(6);
    engine.finish(2, Want::Full);
    const ImagePtr first = out0(engine.state(2));
    ASSERT_EQ(bytesOf(first), added(*src, 7));

    // Half of the next result written: the state still holds the whole first one.
    engine.setNode(2, kGated, amount(kGated, 9), {{1, 0}});
    engine.pull(2, Want::Full);
    gate.allow(3);
    gate.waitDone(9);
    engine.update();
    s = engine.state(2);
    EXPECT_TRUE(s->busy);
    EXPECT_EQ(out0(s), first);
    EXPECT_EQ(bytesOf(out0(s)), added(*src, 7));
    gate.allow(3);
    s = engine.finish(2, Want::Full);
    EXPECT_FALSE(s->busy);
    EXPECT_EQ(bytesOf(out0(s)), added(*src, 9));
}

TEST_F(EngineBackground, ASupersededRequestIsCancelledAndNeverPublishes)
{
    const ImagePtr src = source(8, 4);
    engine.setImage(1, src);
    std::atomic<int> wakes{0};
    engine.setWake([&] { ++wakes; });
    engine.setNode(2, kGated, amount(kGated, 1), {{1, 0}});
    engine.pull(2, Want::Full);
    gate.allow(2);
    gate.waitDone(2);  // the first request is under way

    std::vector<uint64_t> versions;
    engine.setNode(2, kGated, amount(kGated, 2), {{1, 0}});
    engine.pull(2, Want::Full);
    engine.setNode(2, kGated, amount(kGated, 3), {{1, 0}});  // queued and superseded unstarted
    engine.pull(2, Want::Full);
    gate.allow(0);  // the waiting row looks at its cancel flag
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.cv.wait(lock, [&] { return gate.cancelledRuns >= 1; });
    }
    EXPECT_EQ(out0(engine.state(2)), nullptr) << "the cancelled run published";
    gate.allow(4);
    const NodeState* s = engine.finish(2, Want::Full);
    EXPECT_EQ(bytesOf(out0(s)), added(*src, 3));
    EXPECT_EQ(g_runs, 2) << "the queued request that was superseded never ran";
    EXPECT_GE(wakes.load(), 1);
    // Settled: waiting again starts nothing and returns at once.
    const int runs = g_runs;
    engine.wait();
    EXPECT_FALSE(engine.busy());
    EXPECT_EQ(g_runs, runs);
}

TEST_F(EngineBackground, LongChainsHoldAtMostTwoBuffersBeyondTheSource)
{
    // Above the size the engine keeps as a cache even when nobody wants it.
    engine.setKeepPixels(64 * 64 - 1);
    const ImagePtr src = source(64, 64);
    engine.setImage(1, src);
    for (core::NodeId id = 2; id <= 6; ++id)
        engine.setNode(id, kAdd, amount(kAdd, 1), {{id - 1, 0}});
    engine.setNode(9, kSink, core::defaultParams(kSink), {{6, 0}});
    g_peakOutputs = 0;
    const int before = g_liveOutputs;
    engine.want(9, Want::Full);
    engine.wait();
    EXPECT_EQ(bytesOf(out0(engine.state(9))), added(*src, 5));
    EXPECT_LE(g_peakOutputs - before, 2);
    EXPECT_EQ(g_liveOutputs - before, 1) << "only the wanted result is kept";
    EXPECT_EQ(out0(engine.state(4)), nullptr);

    // A change at the end of the chain recomputes what it needs, and nothing stays behind.
    engine.setNode(6, kAdd, amount(kAdd, 2), {{5, 0}});
    engine.wait();
    EXPECT_EQ(bytesOf(out0(engine.state(9))), added(*src, 6));
    EXPECT_EQ(g_liveOutputs - before, 1);
}

//-----------------------------------------------------------------------------
// Display resolution
//-----------------------------------------------------------------------------

// The drag level (a display while a change goes on) is the same rule for kDragSide, and nothing
// for an image that fits a display.
TEST(EngineSizes, DisplayLevelIsTheSmallestCopyStillAtLeastTheDisplaySize)
{
    struct Case
    {
        int w, h, level, lw, lh, drag, dw, dh;
    } cases[] = {
        {256, 128, 0, 256, 128, 0, 256, 128},        {2048, 2048, 0, 2048, 2048, 0, 2048, 2048},
        {3840, 2160, 0, 3840, 2160, 2, 960, 540},    {4094, 10, 0, 4094, 10, 3, 512, 2},
        {4095, 10, 1, 2048, 5, 3, 512, 2},           {4100, 3, 1, 2050, 2, 3, 513, 1},
        {16384, 8192, 3, 2048, 1024, 5, 512, 256},   {8192, 16385, 3, 1024, 2049, 5, 256, 513},
        {1, 65535, 5, 1, 2048, 7, 1, 512},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(core::displayLevel(c.w, c.h), c.level) << c.w << "x" << c.h;
        const core::ImageSize s = core::mipSize(c.w, c.h, c.level);
        EXPECT_EQ(s.width, c.lw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.lh) << c.w << "x" << c.h;
        EXPECT_EQ(core::dragLevel(c.w, c.h), c.drag) << c.w << "x" << c.h;
        const core::ImageSize d = core::mipSize(c.w, c.h, c.drag);
        EXPECT_EQ(d.width, c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(d.height, c.dh) << c.w << "x" << c.h;
    }
}

TEST_F(EngineTest, DisplaysOfLargeSourcesAreComputedFromTheReducedCopyAndFullStaysExact)
{
    // 1 -> 2 -> 3 (a display), 2 -> 4 (full resolution: a save).
    const ImagePtr src = source(4100, 6);
    engine.setImage(1, src);
    engine.setNode(2, kAdd, amount(kAdd, 4), {{1, 0}});
    engine.setNode(3, kSink, core::defaultParams(kSink), {{2, 0}});
    engine.setNode(4, kSink, core::defaultParams(kSink), {{2, 0}});
    engine.want(3, Want::Display);
    engine.want(4, Want::Full);
    engine.wait();

    const NodeState* display = engine.state(3, Want::Display);
    ASSERT_NE(out0(display), nullptr);
    EXPECT_EQ(display->scale, 0.5);
    EXPECT_EQ(out0(display)->width, 2050);
    EXPECT_EQ(out0(display)->height, 3);
    // The kernel ran on the area average of the source, not the other way round.
    std::vector<uint8_t> reduced(size_t(2050) * 3 * 4);
    ASSERT_TRUE(core::downscaleArea(src->data(), 4100, 6, 4, reduced.data(), 2050, 3));
    for (size_t i = 0; i < reduced.size(); ++i)
        if (i % 4 != 3)
            reduced[i] = uint8_t(reduced[i] + 4);
    EXPECT_EQ(bytesOf(out0(display)), reduced);

    const NodeState* full = engine.state(4, Want::Full);
    EXPECT_EQ(full->scale, 1.0);
    EXPECT_EQ(bytesOf(out0(full)), added(*src, 4));

    // A source that fits: the display is the full-resolution result itself, computed once.
    g_runs = 0;
    const ImagePtr small = source(2048, 16);
    engine.setImage(1, small);
    engine.wait();
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(out0(engine.state(3, Want::Display)), out0(engine.state(4, Want::Full)));
    EXPECT_EQ(engine.state(3, Want::Display)->scale, 1.0);
}

//-----------------------------------------------------------------------------
// Thread safety
//-----------------------------------------------------------------------------

TEST_F(EngineTest, RandomEditsWhileBackgroundWorkRunsEndInTheExactResult)
{
    std::mt19937 rng(17);
    const ImagePtr big = source(300, 200), small = source(40, 30);
    int a = 0, b = 0;
    bool bigSource = true;
    engine.setImage(1, big);
    engine.setNode(2, kAdd, amount(kAdd, a), {{1, 0}});
    engine.setNode(3, kAdd, amount(kAdd, b), {{2, 0}});
    engine.setNode(4, kSink, core::defaultParams(kSink), {{3, 0}});
    for (int i = 0; i < 400; ++i)
    {
        engine.setInFrameCost(rng() % 2 ? 0.0 : 1e9);
        switch (rng() % 5)
        {
        case 0: engine.setNode(2, kAdd, amount(kAdd, a = int(rng() % 50)), {{1, 0}}); break;
        case 1: engine.setNode(3, kAdd, amount(kAdd, b = int(rng() % 50)), {{2, 0}}); break;
        case 2: engine.setImage(1, (bigSource = !bigSource) ? big : small); break;
        case 3: engine.want(4, rng() % 2 ? Want::Display : Want::Full); break;
        default: engine.update(); break;
        }
        const NodeState* s = engine.pull(4, Want::Full);
        // Whatever is published is whole: a result of some earlier request, never torn.
        if (const ImagePtr& img = out0(s))
        {
            const core::Image& from = img->width == 300 ? *big : *small;
            const std::vector<uint8_t> px = bytesOf(img);
            const int shift = (px[0] - from.data()[0] + 256) % 256;
            EXPECT_EQ(px, added(from, shift)) << "step " << i;
        }
    }
    const NodeState* s = engine.finish(4, Want::Full);
    EXPECT_EQ(bytesOf(out0(s)), added(bigSource ? *big : *small, a + b));
}

} // namespace

//-----------------------------------------------------------------------------
// The kinds the application started with
//-----------------------------------------------------------------------------

TEST(EngineKinds, TableAdjustmentsGiveTheNodesBytesAndKeepTheSourcesMetadata)
{
    auto src = std::make_shared<core::Image>(*source(37, 5));
    auto meta = std::make_shared<core::Metadata>();
    meta->exif = {'I', 'I', '*', 0};
    src->metadata = meta;
    const struct
    {
        const core::KindDecl& kind;
        core::SampleFn formula;
    } kinds[] = {{core::brightnessKind(), core::brightnessSample},
                 {core::contrastKind(), core::contrastSample},
                 {core::exposureKind(), core::exposureSample}};
    for (const auto& k : kinds)
        for (int v : {0, 40, -255, 1000, INT_MIN})
        {
            core::Params p = core::defaultParams(k.kind);
            p.values[0] = int64_t(v);
            const core::EvalResult r = k.kind.evaluate({src}, p, core::EvalContext());
            ASSERT_EQ(r.outputs.size(), 1u) << k.kind.id << " " << r.error;
            std::vector<uint8_t> want(size_t(src->byteCount()));
            core::applyLut(core::buildLut(k.formula, v), src->data(), want.data(), want.size(), 4, true);
            EXPECT_EQ(bytesOf(r.outputs[0]), want) << k.kind.id << " " << v;
            EXPECT_EQ(r.outputs[0]->metadata, src->metadata) << k.kind.id;
        }
}

//-----------------------------------------------------------------------------
// Chains of table kinds
//-----------------------------------------------------------------------------

namespace
{
// 61 x 7 pixels of every alpha, with metadata, as the table kinds see a decoded picture.
ImagePtr tableSource()
{
    auto img = std::make_shared<core::Image>(*source(61, 7));
    for (size_t i = 3; i < size_t(img->byteCount()); i += 4)
        img->data()[i] = uint8_t(i * 37 / 4);
    auto meta = std::make_shared<core::Metadata>();
    meta->exif = {'I', 'I', '*', 0};
    img->metadata = meta;
    return img;
}

core::Params paramsOf(const core::KindDecl& kind, std::initializer_list<std::pair<const char*, core::ParamValue>> values)
{
    core::Params p = core::defaultParams(kind);
    for (const auto& [name, value] : values)
        p.values[size_t(kind.paramIndex(name))] = value;
    return p;
}
} // namespace

// Every table kind's result is its tables applied, for the defaults and for other values: what
// lets the engine compose a chain of them.
TEST(EngineKinds, ATableKindsResultIsItsTablesApplied)
{
    const ImagePtr src = tableSource();
    int kinds = 0;
    for (const core::KindDecl* kind : core::allKinds())
    {
        if (!kind->tables)
            continue;
        ++kinds;
        std::vector<core::Params> settings = {core::defaultParams(*kind)};
        core::Params other = core::defaultParams(*kind);
        for (size_t i = 0; i < kind->params.size(); ++i)
        {
            const core::ParamDecl& d = kind->params[i];
            if (d.type == core::ParamType::Int)
                other.values[i] = int64_t(std::clamp(d.min + 0.3 * std::min(d.max - d.min, 600.0), d.min, d.max));
            else if (d.type == core::ParamType::Float)
                other.values[i] = d.min + 0.3 * (d.max - d.min);
            else if (d.type == core::ParamType::Color)
                other.values[i] = core::Color{200, 90, 40, 255};
            else if (d.type == core::ParamType::Points)
                other.values[i] = std::vector<core::Point>{{0, 20}, {100, 180}, {255, 230}};
        }
        settings.push_back(other);
        for (const core::Params& p : settings)
        {
            SCOPED_TRACE(kind->id);
            core::ChannelLuts luts;
            std::string error;
            ASSERT_TRUE(kind->tables(p, &luts, &error)) << error;
            const core::EvalResult r = kind->evaluate({src}, p, core::EvalContext());
            ASSERT_EQ(r.outputs.size(), 1u) << r.error;
            std::vector<uint8_t> want(size_t(src->byteCount()));
            for (size_t i = 0; i < want.size(); ++i)
                want[i] = i % 4 == 3 ? src->data()[i] : luts.c[i % 4].v[src->data()[i]];
            EXPECT_EQ(bytesOf(r.outputs[0]), want);
            EXPECT_EQ(r.outputs[0]->metadata, src->metadata);
        }
    }
    EXPECT_GE(kinds, 9);  // levels, curves, gamma, invert, exposure-ev, white-balance and the original three
}

// A chain of table kinds is computed as one pass where nobody keeps the results between them:
// the result is that of each kind in turn, whether a step is fused, kept for a display, read
// twice, or follows a kind of another sort.
TEST_F(EngineTest, ChainsOfTableKindsGiveTheBytesOfEachKindInTurn)
{
    engine.setKeepPixels(0);  // nothing is kept unless wanted: every chain may be fused
    const ImagePtr src = tableSource();
    engine.setImage(1, src);
    // 1 -> brightness 2 -> levels 3 -> white-balance 4 -> add 5 -> curves 6 -> contrast 7 -> sink 9,
    // and gamma 8 reading levels 3 too.
    struct Link
    {
        core::NodeId id;
        const core::KindDecl& kind;
        core::Params params;
        core::NodeId from;
    };
    const std::vector<Link> chain = {
        {2, core::brightnessKind(), paramsOf(core::brightnessKind(), {{"value", int64_t(40)}}), 1},
        {3, core::levelsKind(), paramsOf(core::levelsKind(), {{"in-black", int64_t(20)}, {"gamma", 1.7}}), 2},
        {4, core::whiteBalanceKind(), paramsOf(core::whiteBalanceKind(), {{"neutral", core::Color{150, 120, 90}}}), 3},
        {5, kAdd, amount(kAdd, 9), 4},
        {6, core::curvesKind(), paramsOf(core::curvesKind(), {{"red", std::vector<core::Point>{{0, 30}, {255, 200}}}}), 5},
        {7, core::contrastKind(), paramsOf(core::contrastKind(), {{"value", int64_t(-70)}}), 6},
        {8, core::gammaKind(), paramsOf(core::gammaKind(), {{"gamma", 2.2}}), 3},
    };
    for (const Link& l : chain)
        engine.setNode(l.id, l.kind, l.params, {{l.from, 0}});
    engine.setNode(9, kSink, core::defaultParams(kSink), {{7, 0}});

    // Each kind on its own, one after another.
    std::map<core::NodeId, ImagePtr> want = {{1, src}};
    for (const Link& l : chain)
    {
        const core::EvalResult r = l.kind.evaluate({want[l.from]}, l.params, core::EvalContext());
        ASSERT_EQ(r.outputs.size(), 1u) << l.kind.id << ": " << r.error;
        want[l.id] = r.outputs[0];
    }

    for (const bool background : {false, true})
    {
        SCOPED_TRACE(background ? "in the background" : "in the frame");
        engine.setInFrameCost(background ? 0.0 : 1e12);
        engine.setImage(1, std::make_shared<core::Image>(*src));  // a new source: everything again
        engine.want(9, Want::Full);
        engine.want(8, Want::Full);
        engine.wait();
        EXPECT_EQ(bytesOf(out0(engine.state(9))), bytesOf(want[7]));
        EXPECT_EQ(bytesOf(out0(engine.state(8))), bytesOf(want[8]));
        EXPECT_EQ(out0(engine.state(9))->metadata, src->metadata);
        EXPECT_EQ(out0(engine.state(4)), nullptr) << "not kept";

        // A node inside the chain that is wanted keeps its own result, and the end stays exact.
        engine.want(4, Want::Full);
        engine.setNode(7, core::contrastKind(), paramsOf(core::contrastKind(), {{"value", int64_t(35)}}), {{6, 0}});
        engine.wait();
        EXPECT_EQ(bytesOf(out0(engine.state(4))), bytesOf(want[4]));
        const core::EvalResult r = core::contrastKind().evaluate(
            {want[6]}, paramsOf(core::contrastKind(), {{"value", int64_t(35)}}), core::EvalContext());
        EXPECT_EQ(bytesOf(out0(engine.state(9))), bytesOf(r.outputs[0]));
        engine.want(4, Want::Nothing);
        engine.setNode(7, chain[5].kind, chain[5].params, {{6, 0}});
    }
}

// A Preview pulled for display gets, after its input at display resolution, the picture it
// shows: the input reduced to the display size by the area average (in the background for a
// large one), or the input itself when it fits. An input up to twice the display's size is at
// display resolution that reduction already, so both are the same picture. Pulled at full
// resolution it holds its input alone.
TEST_F(EngineTest, ADisplaysPictureIsItsInputReducedToTheDisplaySize)
{
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4000, 1001}, {300, 200}})
    {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const ImagePtr src = source(w, h);
        engine.setImage(1, src);
        engine.setNode(2, core::previewKind(), core::defaultParams(core::previewKind()), {{1, 0}});
        const NodeState* s = engine.finish(2, Want::Display);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->outputs.size(), 2u);
        const core::ImageSize size = core::fitWithin(w, h, core::kDisplaySide);
        ASSERT_NE(s->outputs[1], nullptr) << s->error;
        ASSERT_EQ(s->outputs[1]->width, size.width);
        ASSERT_EQ(s->outputs[1]->height, size.height);
        std::vector<uint8_t> want(size_t(size.width) * size.height * 4);
        ASSERT_TRUE(core::downscaleArea(src->data(), w, h, 4, want.data(), size.width, size.height));
        EXPECT_EQ(bytesOf(s->outputs[1]), want);
        EXPECT_EQ(s->outputs[0], s->outputs[1]);
        if (size.width == w)
        {
            EXPECT_EQ(s->outputs[1], src) << "a picture that fits is not copied";
        }
        else
        {
            EXPECT_DOUBLE_EQ(s->scale, double(size.width) / w);
        }

        engine.setNode(3, core::previewKind(), core::defaultParams(core::previewKind()), {{1, 0}});
        const NodeState* full = engine.finish(3, Want::Full);
        ASSERT_EQ(full->outputs.size(), 1u);
        EXPECT_EQ(full->outputs[0], src);
        engine.removeNode(3);
    }
}

// A display of an image up to twice the display's size (no reduced copy of the source is that
// large) shows its full-resolution result reduced: exact, whether the kinds above it are table
// kinds (their pass is folded into the reduction, one read of the source) or not. The full-size
// result is not kept for it, and a reader at full resolution still gets every pixel.
TEST_F(EngineTest, ADisplayOfAnImageUpToTwiceTheDisplaySizeIsItsExactResultReduced)
{
    // More pixels than a display's: results that large are not kept as a cache.
    const int w = 4000, h = 1200;
    ASSERT_GT(int64_t(w) * h, core::Engine::kKeepPixels);
    const ImagePtr src = source(w, h);
    const core::ImageSize size = core::fitWithin(w, h, core::kDisplaySide);
    auto reduced = [&](const std::vector<uint8_t>& full) {
        std::vector<uint8_t> out(size_t(size.width) * size.height * 4);
        EXPECT_TRUE(core::downscaleArea(full.data(), w, h, 4, out.data(), size.width, size.height));
        return out;
    };
    const core::Params contrast = paramsOf(core::contrastKind(), {{"value", int64_t(60)}});
    const core::Params bright = paramsOf(core::brightnessKind(), {{"value", int64_t(-30)}});
    // Each case: 1 (source) -> 2 -> 3 -> 4 (a Preview), and how many full-size buffers the
    // engine's own kinds make for the Preview's picture ("add" makes its own, not counted).
    struct Case
    {
        const char* what;
        const core::KindDecl *first, *second;
        core::Params firstParams, secondParams;
        int fullSizeBuffers;
    };
    const Case cases[] = {
        {"two table kinds", &core::contrastKind(), &core::brightnessKind(), contrast, bright, 0},
        {"a table kind after another kind", &kAdd, &core::contrastKind(), amount(kAdd, 7), contrast, 0},
        {"another kind last", &core::contrastKind(), &kAdd, contrast, amount(kAdd, 7), 1},
    };
    static std::atomic<int> fullSize{0};
    static size_t fullBytes = 0;
    fullBytes = size_t(w) * h * 4;
    support::AllocatorSwap counting([](size_t bytes) {
        if (bytes >= fullBytes)
            ++fullSize;
        return core::allocateLarge(bytes);
    });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        core::Engine engine;
        engine.setImage(1, src);
        engine.setNode(2, *c.first, c.firstParams, {{1, 0}});
        engine.setNode(3, *c.second, c.secondParams, {{2, 0}});
        engine.setNode(4, core::previewKind(), core::defaultParams(core::previewKind()), {{3, 0}});
        const core::EvalResult a = c.first->evaluate({src}, c.firstParams, core::EvalContext());
        ASSERT_FALSE(a.outputs.empty());
        const core::EvalResult b = c.second->evaluate({a.outputs[0]}, c.secondParams, core::EvalContext());
        ASSERT_FALSE(b.outputs.empty());
        const std::vector<uint8_t> want = reduced(bytesOf(b.outputs[0]));

        fullSize = 0;
        const NodeState* s = engine.finish(4, Want::Display);
        EXPECT_EQ(fullSize.load(), c.fullSizeBuffers);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->outputs.size(), 2u);
        ASSERT_NE(s->outputs[1], nullptr) << s->error;
        EXPECT_EQ(s->outputs[1]->width, size.width);
        EXPECT_EQ(bytesOf(s->outputs[1]), want);
        EXPECT_EQ(s->outputs[0], s->outputs[1]);
        // The nodes above pulled for display (as the application's nodes are) show the same.
        EXPECT_EQ(bytesOf(out0(engine.finish(3, Want::Display))), want);
        for (core::NodeId kept : {2, 3})
            EXPECT_EQ(out0(engine.state(kept, Want::Full)), nullptr) << "node " << kept << " at full size";

        engine.setNode(5, kSink, core::defaultParams(kSink), {{3, 0}});
        EXPECT_EQ(bytesOf(out0(engine.finish(5, Want::Full))), bytesOf(b.outputs[0]));
    }
}

// While a change goes on (setContinuous), a display of an image larger than a display has, after
// its picture, that picture reduced to kDragSide; one that fits has its picture alone, as it has
// when no change goes on. A display computed from a reduced copy of a large source goes to the
// background however cheap its work, so that the frames do not wait for it.
TEST_F(EngineTest, WhileAChangeGoesOnADisplayAlsoGetsItsSmallPicture)
{
    struct Case
    {
        int w, h;
        bool reduced;  // computed from a reduced copy
    };
    for (const Case& c : {Case{8200, 600, true}, Case{4000, 1200, false}, Case{300, 200, false}})
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        core::Engine engine;
        engine.setImage(1, source(c.w, c.h));
        engine.setNode(2, kAdd, amount(kAdd, 1), {{1, 0}});
        engine.setNode(3, core::previewKind(), core::defaultParams(core::previewKind()), {{2, 0}});
        ASSERT_EQ(engine.finish(3, Want::Display)->outputs.size(), 2u);
        engine.setContinuous(true);
        engine.setNode(2, kAdd, amount(kAdd, 2), {{1, 0}});
        const NodeState* s = engine.pull(3, Want::Display);
        if (c.reduced)
        {
            EXPECT_TRUE(s->busy) << "a cheap display of a reduced copy, in the background meanwhile";
        }
        s = engine.finish(3, Want::Display);
        const bool fits = std::max(c.w, c.h) <= core::kDisplaySide;
        ASSERT_EQ(s->outputs.size(), fits ? 2u : 3u);
        const ImagePtr& picture = s->outputs[1];
        ASSERT_NE(picture, nullptr);
        const core::ImageSize small = core::fitWithin(picture->width, picture->height, core::kDragSide);
        if (!fits)
        {
            ASSERT_NE(s->outputs[2], nullptr);
            std::vector<uint8_t> want(size_t(small.width) * small.height * 4);
            ASSERT_TRUE(core::downscaleArea(picture->data(), picture->width, picture->height, 4, want.data(), small.width,
                                            small.height));
            EXPECT_EQ(s->outputs[2]->width, small.width);
            EXPECT_EQ(bytesOf(s->outputs[2]), want);
        }
        engine.setContinuous(false);
        engine.setNode(2, kAdd, amount(kAdd, 3), {{1, 0}});
        EXPECT_EQ(engine.finish(3, Want::Display)->outputs.size(), 2u);
    }
}

// While a change goes on, a display of a source larger than a display is computed from the
// source's reduced copy at the drag level: no full-size pass and no full-size buffer (a sixteenth
// of the work or less). A coarser copy than the display's is made from the display's copy. Once
// the change ends the display's state is the picture from before it, not current, until the
// exact one of the newest values is; a display drawn larger is computed at its display level
// throughout.
TEST_F(EngineTest, WhileAChangeGoesOnALargeDisplayIsComputedFromTheDragLevel)
{
    struct Case
    {
        int w, h;
        int display, drag;  // levels (-1: the full-size result reduced)
    };
    static std::atomic<int> fullSize{0};
    static size_t fullBytes = 0;
    support::AllocatorSwap counting([](size_t bytes) {
        if (bytes >= fullBytes)
            ++fullSize;
        return core::allocateLarge(bytes);
    });
    auto reduced = [](const std::vector<uint8_t>& px, core::ImageSize from, core::ImageSize to) {
        std::vector<uint8_t> out(size_t(to.width) * to.height * 4);
        EXPECT_TRUE(core::downscaleArea(px.data(), from.width, from.height, 4, out.data(), to.width, to.height));
        return out;
    };
    auto contrasted = [](const std::vector<uint8_t>& px, core::ImageSize size, int value) {
        auto img = std::make_shared<core::Image>(*core::makeImage(size.width, size.height, nullptr));
        std::copy(px.begin(), px.end(), img->data());
        const core::EvalResult r = core::contrastKind().evaluate(
            {img}, paramsOf(core::contrastKind(), {{"value", int64_t(value)}}), core::EvalContext());
        return r.outputs.empty() ? std::vector<uint8_t>() : bytesOf(r.outputs[0]);
    };
    for (const Case& c : {Case{4000, 1200, -1, 2}, Case{8200, 600, 2, 4}})
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        ASSERT_EQ(core::dragLevel(c.w, c.h), c.drag);
        core::Engine engine;
        const ImagePtr src = source(c.w, c.h);
        const core::ImageSize full{c.w, c.h};
        fullBytes = size_t(c.w) * c.h * 4;
        engine.setImage(1, src);
        engine.setNode(2, core::contrastKind(), paramsOf(core::contrastKind(), {{"value", int64_t(20)}}), {{1, 0}});
        engine.setNode(3, core::previewKind(), core::defaultParams(core::previewKind()), {{2, 0}});
        const std::vector<uint8_t> before = bytesOf(engine.finish(3, Want::Display)->outputs.at(1));

        // The reduced copy the drag level is made of: from the display's copy where there is one.
        const core::ImageSize shown = c.display > 0 ? core::mipSize(c.w, c.h, c.display) : full;
        const std::vector<uint8_t> base = c.display > 0 ? reduced(bytesOf(src), full, shown) : bytesOf(src);
        const core::ImageSize small = core::mipSize(c.w, c.h, c.drag);
        const std::vector<uint8_t> dragged = contrasted(reduced(base, shown, small), small, 60);
        ASSERT_FALSE(dragged.empty());

        engine.setContinuous(true);
        engine.setNode(2, core::contrastKind(), paramsOf(core::contrastKind(), {{"value", int64_t(60)}}), {{1, 0}});
        fullSize = 0;
        const NodeState* s = engine.finish(3, Want::Display);
        EXPECT_EQ(fullSize.load(), 0) << "a full-size buffer while the change goes on";
        EXPECT_TRUE(s->dragSized);
        EXPECT_TRUE(engine.current(3, Want::Display));
        EXPECT_DOUBLE_EQ(s->scale, std::ldexp(1.0, -c.drag));
        ASSERT_EQ(s->outputs.size(), 3u);
        ASSERT_NE(s->outputs[1], nullptr) << s->error;
        EXPECT_EQ(s->outputs[1]->width, small.width);
        EXPECT_EQ(bytesOf(s->outputs[1]), dragged);
        const core::ImageSize side = core::fitWithin(small.width, small.height, core::kDragSide);
        ASSERT_NE(s->outputs[2], nullptr);
        EXPECT_EQ(bytesOf(s->outputs[2]), reduced(dragged, small, side));
        // The node pulled through, for display as the application's nodes are, is at that level too.
        EXPECT_EQ(bytesOf(out0(engine.finish(2, Want::Display))), dragged);

        // Let go: the display's own state is still the picture from before, and says so.
        engine.setContinuous(false);
        EXPECT_FALSE(engine.current(3, Want::Display));
        EXPECT_FALSE(engine.state(3, Want::Display)->dragSized);
        EXPECT_EQ(bytesOf(engine.state(3, Want::Display)->outputs.at(1)), before);
        s = engine.finish(3, Want::Display);
        EXPECT_TRUE(engine.current(3, Want::Display));
        const std::vector<uint8_t> exact =
            reduced(c.display > 0 ? contrasted(base, shown, 60) : contrasted(bytesOf(src), full, 60), shown,
                    core::fitWithin(shown.width, shown.height, core::kDisplaySide));
        ASSERT_NE(s->outputs.at(1), nullptr);
        EXPECT_EQ(bytesOf(s->outputs[1]), exact);
        EXPECT_FALSE(s->dragSized);

        // Drawn larger: its display level while the change goes on too.
        engine.setDrawnSmall(3, false);
        engine.setContinuous(true);
        engine.setNode(2, core::contrastKind(), paramsOf(core::contrastKind(), {{"value", int64_t(61)}}), {{1, 0}});
        s = engine.finish(3, Want::Display);
        EXPECT_FALSE(s->dragSized);
        ASSERT_NE(s->outputs.at(1), nullptr);
        EXPECT_EQ(s->outputs[1]->width, core::fitWithin(shown.width, shown.height, core::kDisplaySide).width);
        engine.setContinuous(false);
    }
}

// When the change ends, drag-level work under way is cancelled: the display's exact picture does
// not wait behind it.
TEST_F(EngineBackground, LettingGoCancelsTheDragPictureUnderWay)
{
    const ImagePtr src = source(4100, 6);  // drag level 3: 513 x 1, one gated row
    engine.setImage(1, src);
    engine.setNode(2, kGated, amount(kGated, 1), {{1, 0}});
    engine.setNode(3, core::previewKind(), core::defaultParams(core::previewKind()), {{2, 0}});
    engine.setContinuous(true);
    engine.pull(3, Want::Display);
    gate.waitEntered(1);  // under way, waiting for its row
    engine.setContinuous(false);
    gate.allow(1 << 20);
    const NodeState* s = engine.finish(3, Want::Display);
    EXPECT_FALSE(s->dragSized);
    ASSERT_NE(s->outputs.at(0), nullptr);
    EXPECT_EQ(s->outputs[0]->width, core::mipSize(4100, 6, 1).width);
    EXPECT_EQ(bytesOf(s->outputs[0]).size(), size_t(core::mipSize(4100, 6, 1).width) * 3 * 4);
    EXPECT_EQ(gate.cancelledRuns, 1) << "the drag picture ran on after the release";
    EXPECT_EQ(g_runs, 2);
}

//-----------------------------------------------------------------------------
// Buffers
//-----------------------------------------------------------------------------

// A table kind writes its result into its input when nobody else holds that input (a result let
// go with letGo, read by that node alone); an input that is still held — by a reader outside
// the engine, or by a second reader in the graph — is never written, and the bytes are the same
// either way.
TEST_F(EngineTest, ATableKindWritesIntoAnInputNobodyElseHolds)
{
    const ImagePtr src = source(64, 32);
    engine.setImage(1, src);
    const core::Params contrast = paramsOf(core::contrastKind(), {{"value", int64_t(50)}});
    struct Case
    {
        const char* what;
        bool heldOutside, secondReader, inPlace;
    };
    const Case cases[] = {
        {"let go, one reader", false, false, true},
        {"still held outside the engine", true, false, false},
        {"read by two nodes", false, true, false},
    };
    int value = 5;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        engine.setNode(2, kAdd, amount(kAdd, value++), {{1, 0}});
        ImagePtr held = out0(engine.finish(2, Want::Full));
        ASSERT_NE(held, nullptr);
        const uint8_t* buffer = held->data();
        const std::vector<uint8_t> before = bytesOf(held);
        const core::EvalResult direct = core::contrastKind().evaluate({held}, contrast, core::EvalContext());
        ASSERT_EQ(direct.outputs.size(), 1u);
        if (!c.heldOutside)
            held.reset();
        engine.setNode(3, core::contrastKind(), contrast, {{2, 0}});
        if (c.secondReader)
            engine.setNode(4, kSink, core::defaultParams(kSink), {{2, 0}});
        engine.setNode(5, kSink, core::defaultParams(kSink), {{3, 0}});
        engine.letGo(2);
        const ImagePtr out = out0(engine.finish(5, Want::Full));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(bytesOf(out), bytesOf(direct.outputs[0]));
        EXPECT_EQ(out->data() == buffer, c.inPlace);
        if (held)
        {
            EXPECT_EQ(bytesOf(held), before) << "an image someone holds was written";
        }
        for (core::NodeId id : {3, 4, 5})
            engine.removeNode(id);
    }
}

// Counts the engine's wake calls (a background job finished) and waits for them.
struct Wakes
{
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;

    void attach(core::Engine& engine)
    {
        engine.setWake([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            cv.notify_all();
        });
    }
    int seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    void waitBeyond(int seen)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return count > seen; });
    }
};

// A background result that finished before the next change is published with it, not dropped:
// while a slider is dragged each value whose result was ready before the next one came shows.
// Work still running when the change comes is superseded as before (see above).
TEST_F(EngineBackground, AResultFinishedBeforeTheNextChangeIsPublished)
{
    const ImagePtr src = source(8, 4);
    engine.setImage(1, src);
    Wakes wakes;
    wakes.attach(engine);
    engine.setNode(2, kGated, amount(kGated, 1), {{1, 0}});
    EXPECT_TRUE(engine.pull(2, Want::Full)->busy);
    gate.allow(4);
    wakes.waitBeyond(0);  // finished; nothing has taken it in yet
    engine.setNode(2, kGated, amount(kGated, 2), {{1, 0}});
    EXPECT_EQ(bytesOf(out0(engine.state(2))), added(*src, 1));
    const NodeState* s = engine.pull(2, Want::Full);
    EXPECT_TRUE(s->busy);
    EXPECT_EQ(bytesOf(out0(s)), added(*src, 1)) << "the last result stays while the next is made";
    gate.allow(4);
    s = engine.finish(2, Want::Full);
    EXPECT_FALSE(s->busy);
    EXPECT_EQ(bytesOf(out0(s)), added(*src, 2));
    engine.setWake(nullptr);
}

// While a change goes on (setContinuous), a display's running work that a newer value supersedes
// finishes and shows, marked busy and never current, and only the newest waiting request runs
// after it; work for a full-resolution reader is still cancelled, and once the change ends the
// result is the newest value's.
TEST_F(EngineBackground, DuringAContinuousChangeADisplaysRunningWorkFinishesAndShows)
{
    const ImagePtr src = source(8, 4);
    engine.setImage(1, src);
    Wakes wakes;
    wakes.attach(engine);
    engine.setContinuous(true);
    for (const Want at : {Want::Display, Want::Full})
    {
        SCOPED_TRACE(at == Want::Display ? "display" : "full resolution");
        g_runs = 0;
        gate.cancelledRuns = 0;
        gate.rowsDone = 0;
        const int base = at == Want::Display ? 10 : 20;
        engine.setNode(2, kGated, amount(kGated, base + 1), {{1, 0}});
        engine.pull(2, at);
        gate.allow(2);
        gate.waitDone(2);  // under way
        engine.setNode(2, kGated, amount(kGated, base + 2), {{1, 0}});
        engine.pull(2, at);
        engine.setNode(2, kGated, amount(kGated, base + 3), {{1, 0}});  // replaces the waiting one
        engine.pull(2, at);
        if (at == Want::Display)
        {
            const int seen = wakes.seen();
            gate.allow(2);
            wakes.waitBeyond(seen);  // the older one finished
            // Its picture shows while the newest is made; nothing waits for it.
            const NodeState* s = engine.pull(2, at);
            EXPECT_EQ(bytesOf(out0(s)), added(*src, base + 1));
            EXPECT_TRUE(s->busy);
        }
        else
        {
            gate.allow(0);  // the waiting row looks at its cancel flag
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.cv.wait(lock, [&] { return gate.cancelledRuns >= 1; });
        }
        gate.allow(4);
        const NodeState* s = engine.finish(2, at);
        EXPECT_FALSE(s->busy);
        EXPECT_EQ(bytesOf(out0(s)), added(*src, base + 3));
        EXPECT_EQ(g_runs, 2) << "the request replaced before it started never ran";
    }
    engine.setContinuous(false);
    engine.setWake(nullptr);
}
