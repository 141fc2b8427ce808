#include "core/Engine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/Adjust.h"
#include "core/Resample.h"
#include "core/ThreadPool.h"
#include "core/ops/Pixels.h"
#include "core/ops/Pixelwise.h"

namespace core
{

//-----------------------------------------------------------------------------
// [SECTION] Sizes
//-----------------------------------------------------------------------------

ImageSize mipSize(int width, int height, int level)
{
    for (int i = 0; i < level; ++i)
    {
        width = std::max(1, (width + 1) / 2);
        height = std::max(1, (height + 1) / 2);
    }
    return ImageSize{width, height};
}

namespace
{
// The smallest reduced copy of a width x height image whose long side is at least `side`.
int smallestLevelAtLeast(int width, int height, int side)
{
    int level = 0;
    for (;;)
    {
        const ImageSize next = mipSize(width, height, 1);
        if (std::max(next.width, next.height) < side || (next.width == width && next.height == height))
            return level;
        width = next.width;
        height = next.height;
        ++level;
    }
}
} // namespace

int displayLevel(int width, int height) { return smallestLevelAtLeast(width, height, kDisplaySide); }

int dragLevel(int width, int height)
{
    if (std::max(width, height) <= kDisplaySide)
        return 0;
    return smallestLevelAtLeast(width, height, kDragSide);
}

namespace
{

uint64_t mix(uint64_t h, uint64_t v)
{
    // splitmix64 of the running hash and the value: keys only need to differ when inputs do.
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
}

bool isSink(const KindDecl& kind) { return kind.outputs.empty(); }

// The level of a display of an image larger than a display that has no reduced copy of at least
// the display's size (a long side up to twice the display's): its full-resolution result, reduced
// to the display's size (fitWithin) by the area average. Exact, as a preview of an image that
// large must be; only the reduction is kept, not the full-size result.
constexpr int kPictureLevel = -1;

double scaleOfLevel(int level) { return level == kPictureLevel ? 1.0 : std::ldexp(1.0, -level); }

} // namespace

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------

namespace
{

// One result to compute: a kernel run, a sink's pass-through, or a reduced copy of a source.
struct Step
{
    NodeId id = 0;
    int level = 0;
    int reducedFrom = 0;  // of a reduced copy: the level of its input
    uint64_t key = 0;
    const KindDecl* kind = nullptr;  // null: the reduced copy of `inputs[0]` at `level`
    Params params;
    // Where each input comes from: an earlier step of the same list (its index and output), or an
    // image already published (`fixed`).
    struct Input
    {
        int step = -1;
        int output = 0;
        ImagePtr fixed;
        bool handedOver = false;  // fixed was let go by its node: this step may write into it
    };
    std::vector<Input> inputs;
    bool keep = true;  // published with its pixels; otherwise only its key is (released once used)
    double cost = 0;
    // Set where a chain of table kinds ends in one pass: the chain's composed tables, applied to
    // inputs[0], the chain's own input. The steps it took over are skipped (they compute nothing).
    std::shared_ptr<const ChannelLuts> tables;
    bool skipped = false;
    // A display asked for at display resolution: its state holds its inputs and, after them, the
    // picture it shows made by its kind's evaluate (a large input reduced), so that work is done
    // here, in the background when it is large, and not while drawing.
    bool displayCopy = false;
    bool dragPicture = false;  // ... asked for while a change goes on: its kDragSide picture too
    // Of a picture (kPictureLevel): its size relative to the full-size result, once made.
    double pictureScale = 1.0;
    EvalResult result;
};

// A list of steps computed in one go, on the dispatcher thread or in the caller.
struct Job
{
    std::vector<Step> steps;
    NodeId target = 0;
    int targetLevel = 0;
    bool display = false;  // a display waits for it: runs before full-resolution jobs
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    // Superseded while it ran during a continuous change: it finishes, and its results are shown
    // until the newer request's are (they are never current: nothing waits for them).
    bool superseded = false;
    bool prepared = false;  // prepareSteps ran
};

EvalResult reduce(const ImagePtr& source, int level)
{
    EvalResult r;
    if (!source)
        return r;
    const ImageSize size = mipSize(source->width, source->height, level);
    std::string error;
    std::shared_ptr<Image> out = makeImage(size.width, size.height, &error);
    if (!out)
    {
        r.error = error;
        return r;
    }
    out->metadata = source->metadata;
    if (out->byteCount() > 0 &&
        !downscaleArea(source->data(), source->width, source->height, 4, out->data(), size.width, size.height))
    {
        r.error = "out of memory reducing the image";
        return r;
    }
    r.outputs.push_back(std::move(out));
    return r;
}

// The picture of each of the inputs (a node's full-size outputs): reduced to the display's size by
// the area average, or the image itself when it fits. With tables the inputs are those of the
// table pass whose result is pictured, and each row goes through the tables on its way into the
// reduction: one read of the source and no full-size result.
EvalResult pictureOf(const std::vector<ImagePtr>& inputs, const ChannelLuts* tables, const EvalContext& ctx,
                     double* scale)
{
    EvalResult r;
    for (const ImagePtr& in : inputs)
    {
        if (!in || (in->width > 0 && in->height > 0 && !in->data()))
        {
            r.outputs.push_back(nullptr);
            continue;
        }
        const ImageSize size = fitWithin(in->width, in->height, kDisplaySide);
        if (r.outputs.empty() && in->width > 0)
            *scale = double(size.width) / double(in->width);
        if (size.width == in->width && size.height == in->height)
        {
            if (!tables)
            {
                r.outputs.push_back(in);
                continue;
            }
            EvalResult passed = applyTables(in, *tables, ctx);
            if (passed.outputs.empty() || !passed.outputs[0])
                return passed;
            r.outputs.push_back(std::move(passed.outputs[0]));
            continue;
        }
        std::shared_ptr<Image> out = makeImage(size.width, size.height, &r.error);
        if (!out)
        {
            r.outputs.clear();
            return r;
        }
        out->metadata = in->metadata;
        bool made = true;
        if (out->byteCount() > 0)
        {
            if (tables)
            {
                // Rows of a cache's size: stores that stay there for the reduction to read.
                const detail::LutPass pass(detail::defaultKernel(), *tables, size_t(1) << 16);
                const size_t rows = size_t(in->height);
                std::atomic<size_t> done{0};
                made = downscaleAreaMapped(in->data(), in->width, in->height, 4, out->data(), size.width, size.height,
                                           [&](const uint8_t* row, uint8_t* into, size_t bytes) {
                                               if (ctx.cancelled())
                                                   return false;
                                               pass.run(row, into, bytes, 4, true);
                                               ctx.report(float(done.fetch_add(1, std::memory_order_relaxed) + 1) /
                                                          float(rows));
                                               return true;
                                           });
            }
            else
                made = downscaleArea(in->data(), in->width, in->height, 4, out->data(), size.width, size.height);
        }
        if (!made)
        {
            r.outputs.clear();
            r.error = ctx.cancelled() ? kCancelled : "out of memory reducing the image";
            return r;
        }
        r.outputs.push_back(std::move(out));
    }
    return r;
}

// How many inputs of later steps read each step.
std::vector<int> stepReaders(const std::vector<Step>& steps)
{
    std::vector<int> readers(steps.size(), 0);
    for (const Step& s : steps)
        for (const Step::Input& in : s.inputs)
            if (in.step >= 0)
                ++readers[size_t(in.step)];
    return readers;
}

// A display's picture reduced to kDragSide, or null when it is no longer than that.
ImagePtr dragPictureOf(const ImagePtr& shown)
{
    if (!shown || !shown->data())
        return nullptr;
    const ImageSize size = fitWithin(shown->width, shown->height, kDragSide);
    if (size.width == shown->width && size.height == shown->height)
        return nullptr;
    std::shared_ptr<Image> out = makeImage(size.width, size.height, nullptr);
    if (!out || !downscaleArea(shown->data(), shown->width, shown->height, 4, out->data(), size.width, size.height))
        return nullptr;
    out->metadata = shown->metadata;
    return out;
}

// A chain of table kinds whose inner results nobody keeps runs as one pass: a step whose input is
// such a step (read by it alone) takes over that step's input and composes its tables with its
// own. One pass over the pixels and one new buffer instead of one of each per node; the bytes are
// those of the steps one after another, each being its tables applied.
void fuseTables(std::vector<Step>& steps)
{
    std::vector<int> readers = stepReaders(steps);
    // The tables from each step's (current) input to its result, for the table kinds.
    std::vector<std::optional<ChannelLuts>> tables(steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
    {
        Step& s = steps[i];
        if (!s.kind || !s.kind->tables || s.inputs.size() != 1)
            continue;
        ChannelLuts own;
        std::string error;
        if (!s.kind->tables(s.params, &own, &error))
            continue;  // evaluate says why
        tables[i] = own;
        const Step::Input in = s.inputs[0];
        if (in.step < 0 || in.output != 0)
            continue;
        Step& from = steps[size_t(in.step)];
        if (!tables[size_t(in.step)] || from.keep || readers[size_t(in.step)] != 1)
            continue;
        ChannelLuts& chain = *tables[i];
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                chain.c[c].v[v] = own.c[c].v[tables[size_t(in.step)]->c[c].v[v]];
        s.inputs[0] = from.inputs[0];
        s.tables = std::make_shared<const ChannelLuts>(chain);
        from.inputs.clear();
        from.tables.reset();
        from.skipped = true;
    }
}

// The picture of a table kind's result that nobody keeps is made from that kind's input, with its
// tables applied to each row as it is read: the table pass and the reduction in one read of the
// source. The picture's bytes are those of the pass and then the reduction.
void fusePictures(std::vector<Step>& steps)
{
    std::vector<int> readers = stepReaders(steps);
    for (Step& s : steps)
    {
        if (s.kind || s.level != kPictureLevel || s.inputs.size() != 1)
            continue;
        const Step::Input in = s.inputs[0];
        if (in.step < 0 || in.output != 0 || readers[size_t(in.step)] != 1)
            continue;
        Step& from = steps[size_t(in.step)];
        if (from.skipped || from.keep || !from.kind || from.inputs.size() != 1)
            continue;
        std::shared_ptr<const ChannelLuts> tables = from.tables;
        if (!tables)
        {
            ChannelLuts own;
            std::string error;
            if (!from.kind->tables || !from.kind->tables(from.params, &own, &error))
                continue;
            tables = std::make_shared<const ChannelLuts>(own);
        }
        s.inputs[0] = from.inputs[0];
        s.tables = std::move(tables);
        from.inputs.clear();
        from.tables.reset();
        from.skipped = true;
    }
}

// The passes a job's steps are run as: chains of table kinds as one pass, pictures of table
// passes with the pass folded in.
void prepareSteps(Job& job)
{
    if (job.prepared)
        return;
    job.prepared = true;
    fuseTables(job.steps);
    fusePictures(job.steps);
}

// Whether the pixels of img belong to the caller alone (its one holder, and the buffer shared
// with no other image), so that they may be written without anyone seeing it.
bool heldAlone(const ImagePtr& img)
{
    return img && img.use_count() == 1 && img->pixels && img->pixels.use_count() == 1;
}

// The tables applied to img's own pixels: applyTables' bytes without a new buffer, whose fresh
// pages the kernel would first have to clear. For an image nobody else holds (heldAlone).
EvalResult applyTablesInPlace(ImagePtr img, const ChannelLuts& luts, const EvalContext& ctx)
{
    EvalResult r;
    const size_t width = size_t(std::max(img->width, 0));
    const int height = std::max(img->height, 0);
    if (width > 0 && height > 0)
    {
        // Stores past the caches would evict each line the pass has just read: in place they
        // cost several times a plain store there, so the pass is prepared as for a smaller image
        // (the same bytes either way).
        const detail::LutPass pass(detail::defaultKernel(), luts,
                                   std::min(size_t(img->byteCount()), detail::kStreamingBytes - 1));
        const int rowsPerBlock = int(std::max<size_t>(1, (size_t(1) << 16) / width));
        std::atomic<int> rowsDone{0};
        uint8_t* const pixels = img->data();
        const bool whole = forRowRanges(height, int64_t(width), rowsPerBlock, 0, ctx, [&](int begin, int end) {
            for (int y = begin; y < end; y += rowsPerBlock)
            {
                if (ctx.cancelled())
                    return;
                const int rows = std::min(rowsPerBlock, end - y);
                uint8_t* at = pixels + size_t(y) * width * 4;
                pass.run(at, at, size_t(rows) * width * 4, 4, true);
                ctx.report(float(rowsDone.fetch_add(rows, std::memory_order_relaxed) + rows) / float(height));
            }
        });
        if (!whole)
        {
            r.error = kCancelled;
            return r;
        }
    }
    r.outputs.push_back(std::move(img));
    return r;
}

// Runs the steps in order, releasing what no later step and nobody else needs as soon as its
// last reader is done.
void runSteps(Job& job)
{
    prepareSteps(job);
    std::vector<int> readers = stepReaders(job.steps);
    double total = 0;
    for (const Step& s : job.steps)
        total += s.cost;
    double finished = 0;
    std::atomic<float> stepProgress{0.0f};
    EvalContext ctx;
    ctx.cancel = &job.cancel;
    ctx.progress = &stepProgress;
    for (size_t i = 0; i < job.steps.size(); ++i)
    {
        if (job.cancel.load(std::memory_order_relaxed))
            return;
        Step& s = job.steps[i];
        std::vector<ImagePtr> inputs;
        inputs.reserve(s.inputs.size());
        for (Step::Input& in : s.inputs)
        {
            if (in.step < 0)
            {
                // Let go by its node: this step holds it now, and alone unless someone else does.
                inputs.push_back(in.handedOver ? std::move(in.fixed) : in.fixed);
                continue;
            }
            Step& from = job.steps[size_t(in.step)];
            ImagePtr* made = size_t(in.output) < from.result.outputs.size() ? &from.result.outputs[size_t(in.output)] : nullptr;
            // The last reader of a result nobody keeps takes it over.
            const bool last = readers[size_t(in.step)] == 1 && !from.keep;
            inputs.push_back(!made ? nullptr : last ? std::move(*made) : *made);
        }
        // A table kind whose input is nobody else's writes into it.
        const ChannelLuts* inPlace = nullptr;
        ChannelLuts own;
        if (!s.skipped && s.kind && s.inputs.size() == 1 && inputs.size() == 1 && heldAlone(inputs[0]))
        {
            std::string why;
            if (s.tables)
                inPlace = s.tables.get();
            else if (s.kind->tables && s.kind->tables(s.params, &own, &why))
                inPlace = &own;
        }
        stepProgress.store(0.0f, std::memory_order_relaxed);
        ctx.scale = scaleOfLevel(s.level);
        if (s.skipped)
        {
            // Its work is done by the step that took it over.
        }
        else if (!s.kind && s.level == kPictureLevel)
        {
            s.result = pictureOf(inputs, s.tables.get(), ctx, &s.pictureScale);
            // A result that failed leaves its picture with its reason.
            for (const Step::Input& in : s.inputs)
                if (s.result.error.empty() && in.step >= 0)
                    s.result.error = job.steps[size_t(in.step)].result.error;
        }
        else if (!s.kind)
            s.result = reduce(inputs.empty() ? nullptr : inputs[0], s.level - s.reducedFrom);
        else if (isSink(*s.kind))
        {
            if (s.level == kPictureLevel && !s.inputs.empty() && s.inputs[0].step >= 0)
                s.pictureScale = job.steps[size_t(s.inputs[0].step)].pictureScale;
            s.result.outputs = inputs;
            if (s.displayCopy)
            {
                EvalResult shown;
                if (!inputs.empty() && inputs[0] && s.kind->evaluate)
                    shown = s.kind->evaluate(inputs, s.params, ctx);
                s.result.outputs.push_back(shown.outputs.empty() ? nullptr : shown.outputs[0]);
                if (s.dragPicture)
                    s.result.outputs.push_back(dragPictureOf(s.result.outputs.back()));
            }
        }
        else
        {
            bool missing = false;
            for (size_t k = 0; k < inputs.size() && k < s.kind->inputs.size(); ++k)
                missing = missing || (!inputs[k] && !s.kind->inputs[k].optional);
            if (!missing && inPlace)
                s.result = applyTablesInPlace(std::move(inputs[0]), *inPlace, ctx);
            else if (!missing && s.tables)
                s.result = applyTables(inputs[0], *s.tables, ctx);
            else if (!missing && s.kind->evaluate)
                s.result = s.kind->evaluate(inputs, s.params, ctx);
            // A kind that forgot an output gives none rather than a short list.
            if (s.result.error.empty() && s.result.outputs.size() != s.kind->outputs.size())
                s.result.outputs.clear();
        }
        inputs.clear();
        for (const Step::Input& in : s.inputs)
            if (in.step >= 0 && --readers[size_t(in.step)] == 0 && !job.steps[size_t(in.step)].keep)
                job.steps[size_t(in.step)].result.outputs.clear();
        finished += s.cost;
        if (total > 0)
            job.progress.store(float(finished / total), std::memory_order_relaxed);
    }
}

} // namespace

//-----------------------------------------------------------------------------
// [SECTION] Dispatcher
//-----------------------------------------------------------------------------

namespace
{

// Runs background jobs one at a time on a thread of its own; the kernels they call split their
// work over the engine's pool. Jobs a display waits for go first.
class Dispatcher
{
public:
    // Jobs split their work over `pool`, at its priority.
    Dispatcher(ThreadPool& pool, std::function<void()> finished) : m_finished(std::move(finished))
    {
        m_thread = std::thread([this, &pool] {
            PoolScope scope(pool);
            loop();
        });
    }
    ~Dispatcher()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            for (const auto& job : m_queue)
                job->cancel.store(true);
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void post(std::shared_ptr<Job> job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_wake.notify_all();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop && m_queue.empty())
                return;
            auto pick = std::find_if(m_queue.begin(), m_queue.end(), [](const auto& j) { return j->display; });
            if (pick == m_queue.end())
                pick = m_queue.begin();
            std::shared_ptr<Job> job = *pick;
            m_queue.erase(pick);
            lock.unlock();
            job->started.store(true);
            if (!job->cancel.load())
                runSteps(*job);
            job->done.store(true, std::memory_order_release);
            m_finished();
            job.reset();
            lock.lock();
        }
    }

    std::function<void()> m_finished;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

//-----------------------------------------------------------------------------
// [SECTION] Engine
//-----------------------------------------------------------------------------

struct Engine::Impl
{
    struct Slot
    {
        NodeState state;
        uint64_t key = 0;      // of the published result
        bool has = false;      // a result (or failure) for key was published
        bool dropped = false;  // ... and its pixels released
        bool transient = false;  // ... and it was a failure for want of memory: asked again in-frame
        std::shared_ptr<Job> job;  // computing jobKey
        uint64_t jobKey = 0;
    };

    struct Node
    {
        const KindDecl* kind = nullptr;  // null: an image set from outside
        Params params;
        std::vector<EngineInput> inputs;
        ImagePtr image;
        std::string error;
        uint64_t serial = 0;  // of the image set from outside
        Want want = Want::Nothing;
        bool letGo = false;  // its result may be handed to its one reader (letGo())
        std::map<int, Slot> slots;  // by level: 0 full size, n the n-th halving

        // Derived values, valid while memoEpoch is the engine's epoch.
        uint64_t memoEpoch = ~uint64_t(0);
        std::map<int, uint64_t> keys;
        int display = -1;        // the level a display of this node is computed at
        int drag = -2;           // ... and while a change goes on (-2: not known yet)
        bool drawnSmall = true;  // a display drawn at kDragSide (setDrawnSmall)
        int64_t pixels = -1;     // estimated pixels of its full-size result
        bool visiting = false;   // cycle guard
    };

    explicit Impl(ThreadPool* p) : pool(p ? p : &threadPool())
    {
        dispatcher = std::make_unique<Dispatcher>(*pool, [this] {
            {
                std::lock_guard<std::mutex> lock(wakeMutex);
                ++finishedJobs;
                if (wake)
                    wake();
            }
            finishedCv.notify_all();
        });
    }

    ThreadPool* pool;
    std::unordered_map<NodeId, Node> nodes;
    uint64_t epoch = 1;
    uint64_t nextVersion = 1;
    uint64_t nextSerial = 1;
    double inFrameCost = Engine::kInFrameCost;
    bool continuous = false;
    int64_t keepPixels = Engine::kKeepPixels;
    std::vector<std::shared_ptr<Job>> running;  // posted, not yet published
    bool changed = false;

    std::mutex wakeMutex;
    std::condition_variable finishedCv;
    uint64_t finishedJobs = 0;
    std::function<void()> wake;
    std::unique_ptr<Dispatcher> dispatcher;  // last: its thread stops before the rest goes

    Node* find(NodeId id)
    {
        const auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : &it->second;
    }

    static bool isSource(const Node& n) { return !n.kind || n.kind->inputs.empty(); }

    void touch(Node& n)
    {
        if (n.memoEpoch != epoch)
        {
            n.memoEpoch = epoch;
            n.keys.clear();
            n.display = -1;
            n.drag = -2;
            n.pixels = -1;
        }
    }

    // The full-size image of a source as far as it is known.
    const Image* sourceImage(Node& n)
    {
        if (!n.kind)
            return n.image.get();
        const auto it = n.slots.find(0);
        if (it == n.slots.end() || it->second.state.outputs.empty() || !it->second.state.outputs[0])
            return nullptr;
        return it->second.state.outputs[0].get();
    }

    // The identity of node id's result at `level`: equal keys, equal pixels.
    uint64_t key(NodeId id, int level)
    {
        Node* n = find(id);
        if (!n || n->visiting)
            return 0;
        touch(*n);
        const auto memo = n->keys.find(level);
        if (memo != n->keys.end())
            return memo->second;
        uint64_t h = 0;
        if (level == kPictureLevel)
            h = mix(mix(key(id, 0), 0x71c7), 0x9e37);
        else if (!n->kind)
            h = mix(mix(0x5eed, n->serial), uint64_t(level));
        else if (isSource(*n) && level > 0)
            h = mix(mix(key(id, 0), 0x3a1b), uint64_t(level));
        else
        {
            n->visiting = true;
            h = mix(mix(mix(uint64_t(reinterpret_cast<uintptr_t>(n->kind)), n->params.hash()), uint64_t(level)),
                    n->inputs.size());
            for (const EngineInput& in : n->inputs)
                h = mix(mix(h, in.node ? key(in.node, level) : 0), uint64_t(in.output));
            n->visiting = false;
        }
        n = find(id);
        n->keys[level] = h;
        return h;
    }

    // The finest of the connected inputs' levels by levelOf, if any is connected.
    std::optional<int> finestOfInputs(Node& n, int (Impl::*levelOf)(NodeId))
    {
        n.visiting = true;
        std::optional<int> lowest;
        for (const EngineInput& in : n.inputs)
            if (in.node && find(in.node))
            {
                const int l = (this->*levelOf)(in.node);
                lowest = lowest ? std::min(*lowest, l) : l;
            }
        n.visiting = false;
        return lowest;
    }

    int displayLevelOf(NodeId id)
    {
        Node* n = find(id);
        if (!n || n->visiting)
            return 0;
        touch(*n);
        if (n->display >= 0)
            return n->display;
        int level = 0;
        if (isSource(*n))
        {
            const Image* img = sourceImage(*n);
            level = img ? displayLevel(img->width, img->height) : 0;
            if (img && level == 0)
            {
                const ImageSize fits = fitWithin(img->width, img->height, kDisplaySide);
                if (fits.width != img->width || fits.height != img->height)
                    level = kPictureLevel;
            }
        }
        else
        {
            // The finest of the inputs' levels: a picture is made from full resolution.
            level = finestOfInputs(*n, &Impl::displayLevelOf).value_or(0);
        }
        n->display = level;
        return level;
    }

    int64_t pixelsOf(NodeId id)
    {
        Node* n = find(id);
        if (!n || n->visiting)
            return 0;
        touch(*n);
        if (n->pixels >= 0)
            return n->pixels;
        int64_t px = 0;
        if (isSource(*n))
        {
            const Image* img = sourceImage(*n);
            // A source not computed yet (a file to decode): counted as a megapixel.
            px = img ? int64_t(img->width) * img->height : (n->kind ? int64_t(1) << 20 : 0);
        }
        else
        {
            n->visiting = true;
            for (const EngineInput& in : n->inputs)
                if (in.node)
                    px = std::max(px, pixelsOf(in.node));
            n->visiting = false;
        }
        n->pixels = px;
        return px;
    }

    // The level a display of this node is computed at while a change goes on: for a source larger
    // than a display its drag level, for the rest the finest of their inputs' (as for a display),
    // and the display's own level where that is no coarser.
    int dragLevelOf(NodeId id)
    {
        Node* n = find(id);
        if (!n || n->visiting)
            return 0;
        touch(*n);
        if (n->drag != -2)
            return n->drag;
        const int display = displayLevelOf(id);
        int level = display;
        if (display != 0 && isSource(*n))
        {
            const Image* img = sourceImage(*n);
            level = img ? dragLevel(img->width, img->height) : display;
        }
        else if (display != 0)
            level = finestOfInputs(*n, &Impl::dragLevelOf).value_or(display);
        if (level <= 0 || (display > 0 && level < display))
            level = display;
        n->drag = level;
        return level;
    }

    int levelFor(NodeId id, Want at)
    {
        if (at != Want::Display)
            return 0;
        const Node* n = find(id);
        return continuous && n && n->drawnSmall ? dragLevelOf(id) : displayLevelOf(id);
    }

    // Whether a result of node id at `level` is one made only while a change goes on.
    bool dragSized(NodeId id, int level) { return level != displayLevelOf(id) && level == dragLevelOf(id); }

    bool keeps(NodeId id, int level)
    {
        Node* n = find(id);
        if (!n)
            return false;
        // Reduced copies, pictures and results of display size are small: kept as a cache for the
        // next change. Larger ones nobody wants are released as soon as they have been read.
        if (level != 0 || pixelsOf(id) <= keepPixels)
            return true;
        return (n->want == Want::Full) || (n->want == Want::Display && displayLevelOf(id) == 0);
    }

    // How many inputs of the engine's nodes read node id.
    int readers(NodeId id) const
    {
        int count = 0;
        for (const auto& entry : nodes)
            for (const EngineInput& in : entry.second.inputs)
                count += in.node == id ? 1 : 0;
        return count;
    }

    //-------------------------------------------------------------------------
    // Planning
    //-------------------------------------------------------------------------

    struct Plan
    {
        NodeId target = 0;
        Want want = Want::Nothing;
        std::vector<Step> steps;
        std::map<std::pair<NodeId, int>, int> index;  // (node, level) -> step
        std::vector<NodeId> handed;  // nodes whose result the plan takes over (letGo)
        bool waiting = false;  // part of it is being computed by a job already
        double cost = 0;
    };

    // Where the pixels of (id, level) come from in a plan; adds the steps that make them.
    Step::Input need(NodeId id, int level, int output, Plan& plan)
    {
        Step::Input in;
        in.output = output;
        Node* n = find(id);
        if (!n || n->visiting)
            return in;
        const auto planned = plan.index.find({id, level});
        if (planned != plan.index.end())
        {
            in.step = planned->second;
            return in;
        }
        const uint64_t k = key(id, level);
        if (!n->kind && level == 0)
        {
            in.fixed = output == 0 ? n->image : nullptr;
            return in;
        }
        Slot& slot = n->slots[level];
        if (slot.has && slot.key == k && !slot.dropped && !slot.transient)
        {
            in.fixed = size_t(output) < slot.state.outputs.size() ? slot.state.outputs[size_t(output)] : nullptr;
            if (n->letGo && n->want == Want::Nothing && level == 0 && in.fixed && readers(id) == 1)
            {
                in.handedOver = true;
                plan.handed.push_back(id);
            }
            return in;
        }
        if (slot.job && slot.jobKey == k && !slot.job->cancel.load())
        {
            plan.waiting = true;
            return in;
        }

        Step step;
        step.id = id;
        step.level = level;
        step.key = k;
        step.keep = keeps(id, level);
        if (level == kPictureLevel && !(n->kind && isSink(*n->kind)))
        {
            // The picture of the node's full-size outputs.
            const size_t outputs = n->kind ? n->kind->outputs.size() : 1;
            std::vector<Step::Input> inputs;
            for (size_t o = 0; o < outputs; ++o)
                inputs.push_back(need(id, 0, int(o), plan));
            step.inputs = std::move(inputs);
            // An area average costs about two table passes a pixel.
            step.cost = 2.0 * double(pixelsOf(id));
        }
        else if (isSource(*n) && level > 0)
        {
            // A copy coarser than the display's is made from the display's copy, which is there
            // already while a display looks at the source: a sixteenth of the reading or less.
            const int display = displayLevelOf(id);
            step.reducedFrom = display > 0 && display < level ? display : 0;
            step.inputs.push_back(need(id, step.reducedFrom, 0, plan));
            step.cost = double(pixelsOf(id)) / std::ldexp(1.0, 2 * step.reducedFrom);
        }
        else
        {
            n->visiting = true;
            std::vector<Step::Input> inputs;
            for (const EngineInput& e : n->inputs)
                inputs.push_back(e.node ? need(e.node, level, e.output, plan) : Step::Input{});
            n = find(id);
            n->visiting = false;
            step.kind = n->kind;
            step.params = n->params;
            step.inputs = std::move(inputs);
            const double px = level == kPictureLevel
                                  ? std::min(double(pixelsOf(id)), double(kDisplaySide) * kDisplaySide)
                                  : double(pixelsOf(id)) / std::ldexp(1.0, 2 * level);
            step.displayCopy = isSink(*n->kind) && n->kind->evaluate && id == plan.target && plan.want == Want::Display;
            // A display's copy costs work only where it reduces.
            const bool reduces = step.displayCopy && px > double(kDisplaySide) * kDisplaySide;
            step.cost = isSink(*n->kind) && !reduces ? 0.0 : px * n->kind->costPerPixel;
        }
        plan.cost += step.cost;
        plan.index[{id, level}] = int(plan.steps.size());
        plan.steps.push_back(std::move(step));
        in.step = int(plan.steps.size()) - 1;
        return in;
    }

    //-------------------------------------------------------------------------
    // Publishing
    //-------------------------------------------------------------------------

    void publish(Step& s, bool superseded = false)
    {
        Node* n = find(s.id);
        if (!n)
            return;
        Slot& slot = n->slots[s.level];
        if (key(s.id, s.level) != s.key)
        {
            // Superseded: dropped, unless it is a display's older picture that is shown while the
            // newer one is made.
            if (superseded && !(slot.has && slot.key == key(s.id, s.level)))
                showMeanwhile(slot, s);
            return;
        }
        std::vector<ImagePtr> outputs = std::move(s.result.outputs);
        const size_t count = outputCount(s);
        outputs.resize(count);
        slot.key = s.key;
        slot.has = true;
        slot.dropped = !s.keep;
        slot.state.outputs = s.keep ? std::move(outputs) : std::vector<ImagePtr>(count);
        slot.state.error = s.result.error;
        slot.transient = s.result.error.rfind(kOutOfMemory, 0) == 0;
        slot.state.scale = s.level == kPictureLevel ? s.pictureScale : scaleOfLevel(s.level);
        slot.state.dragSized = dragSized(s.id, s.level);
        slot.state.version = nextVersion++;
        slot.state.busy = false;
        slot.state.progress = 0;
        changed = true;
        if (s.level == 0 && isSource(*n))
            ++epoch;  // its size decides the levels downstream
    }

    // The outputs a step's state holds: a sink's inputs (and a display's picture), else its kind's.
    static size_t outputCount(const Step& s)
    {
        if (!s.kind)
            return 1;
        return isSink(*s.kind) ? s.kind->inputs.size() + (s.displayCopy ? 1 : 0) + (s.dragPicture ? 1 : 0)
                               : s.kind->outputs.size();
    }

    void showMeanwhile(Slot& slot, Step& s)
    {
        if (!s.keep || !s.result.error.empty() || s.result.outputs.empty())
            return;
        slot.state.outputs = std::move(s.result.outputs);
        slot.state.outputs.resize(outputCount(s));
        slot.state.version = nextVersion++;
        slot.state.scale = s.level == kPictureLevel ? s.pictureScale : scaleOfLevel(s.level);
        slot.state.dragSized = dragSized(s.id, s.level);
        changed = true;
    }

    // A change goes on, and the node's drag-level result is not there yet: what its display shows
    // stays on show meanwhile when it is newer than what the drag level has (the first frames
    // of a drag would show nothing, or the picture of an older drag).
    void showDisplayMeanwhile(Node& n, int displayAt, Slot& target)
    {
        const auto display = n.slots.find(displayAt);
        if (display == n.slots.end() || &display->second == &target || !display->second.has ||
            display->second.state.version <= target.state.version)
            return;
        const NodeState& shown = display->second.state;
        target.state.outputs = shown.outputs;
        target.state.error = shown.error;
        target.state.scale = shown.scale;
        target.state.version = shown.version;
        target.state.dragSized = false;
    }

    void clearJob(Job& job)
    {
        for (const Step& s : job.steps)
            if (Node* n = find(s.id))
            {
                Slot& slot = n->slots[s.level];
                if (slot.job.get() == &job)
                {
                    slot.job.reset();
                    slot.state.busy = false;
                    slot.state.progress = 0;
                }
            }
    }

    // Takes in what the dispatcher finished; refreshes busy and progress of the rest.
    void collect()
    {
        for (size_t i = 0; i < running.size();)
        {
            Job& job = *running[i];
            if (!job.done.load(std::memory_order_acquire))
            {
                const float p = job.progress.load(std::memory_order_relaxed);
                for (const Step& s : job.steps)
                    if (Node* n = find(s.id))
                    {
                        Slot& slot = n->slots[s.level];
                        if (slot.job.get() == &job && slot.state.progress != p)
                            slot.state.progress = p;
                    }
                ++i;
                continue;
            }
            clearJob(job);
            if (!job.cancel.load())
                for (Step& s : job.steps)
                    publish(s, job.superseded);
            running.erase(running.begin() + long(i));
            changed = true;
        }
    }

    //-------------------------------------------------------------------------
    // Bringing a node current
    //-------------------------------------------------------------------------

    void cancelJob(const std::shared_ptr<Job>& job)
    {
        job->cancel.store(true);
        clearJob(*job);
    }

    void refresh(NodeId id, Want at)
    {
        Node* n = find(id);
        if (!n || at == Want::Nothing)
            return;
        const int level = levelFor(id, at);
        const uint64_t k = key(id, level);
        Slot& target = n->slots[level];
        if (target.has && target.key == k && !target.dropped && !target.transient)
        {
            target.state.busy = false;
            return;
        }
        if (at == Want::Display && dragSized(id, level))
            showDisplayMeanwhile(*n, displayLevelOf(id), target);
        const bool retry = target.has && target.key == k && target.transient;
        // A job for an older state of this node is superseded: cancelled, unless it is a display's
        // and already running while a change goes on (a slider held). That one finishes and shows
        // (the picture follows the slider instead of waiting for it to stop, and no work is thrown
        // away); the newer request waits behind it, replaced by any newer still before it starts.
        if (target.job && target.jobKey != k && target.job->target == id && target.job->targetLevel == level)
        {
            if (continuous && target.job->display && target.job->started.load() && !target.job->cancel.load())
            {
                target.job->superseded = true;
                for (const Step& s : target.job->steps)
                    if (Node* stepNode = find(s.id))
                    {
                        // What it computes that is still current stays awaited from it.
                        Slot& slot = stepNode->slots[s.level];
                        if (slot.job == target.job && slot.jobKey != key(s.id, s.level))
                            slot.job.reset();
                    }
            }
            else
                cancelJob(target.job);
        }
        Plan plan;
        plan.target = id;
        plan.want = at;
        need(id, level, 0, plan);
        if (plan.waiting)
            target.state.busy = true;
        if (plan.waiting || plan.steps.empty())
            return;
        // Memory that ran out is asked for again with each small request; a large one waits for a
        // change, or it would be retried for as long as memory stays short.
        if (retry && plan.cost > inFrameCost)
            return;
        // What the plan takes over is no longer the node's: the job holds it alone.
        for (NodeId handed : plan.handed)
        {
            Slot& slot = find(handed)->slots[0];
            slot.dropped = true;
            slot.state.outputs.assign(slot.state.outputs.size(), nullptr);
            slot.state.version = nextVersion++;
        }
        auto job = std::make_shared<Job>();
        job->steps = std::move(plan.steps);
        job->target = id;
        job->targetLevel = level;
        job->display = at == Want::Display;
        if (continuous)
            for (Step& s : job->steps)
                s.dragPicture = s.displayCopy && s.level != 0;
        // While a change goes on, a display of a large source (from its reduced copy) does not
        // hold up the frames, whatever its cost: its picture follows a frame later.
        const bool inFrame = plan.cost <= inFrameCost && !(continuous && job->display && level > 0);
        if (inFrame)
        {
            runSteps(*job);
            for (Step& s : job->steps)
                publish(s);
            return;
        }
        prepareSteps(*job);
        for (const Step& s : job->steps)
        {
            // What the job skips (another step does its work) it does not make: whoever needs
            // it makes it, instead of waiting for this job and finding nothing.
            if (s.skipped)
                continue;
            Slot& slot = find(s.id)->slots[s.level];
            slot.job = job;
            slot.jobKey = s.key;
            slot.state.busy = true;
            slot.state.progress = 0;
        }
        running.push_back(job);
        dispatcher->post(job);
        changed = true;
    }

    // Whether node `from` is upstream of node `id` (or is it).
    bool feeds(NodeId from, NodeId id)
    {
        std::vector<NodeId> todo = {id};
        std::set<NodeId> seen;
        while (!todo.empty())
        {
            const NodeId n = todo.back();
            todo.pop_back();
            if (n == from)
                return true;
            const Node* node = find(n);
            if (!node || !seen.insert(n).second)
                continue;
            for (const EngineInput& in : node->inputs)
                if (in.node)
                    todo.push_back(in.node);
        }
        return false;
    }

    // Brings the displays that show node id's result current first, so that the job that makes
    // id's result makes their pictures too: during a continuous change the pictures then follow
    // it (a job's results show meanwhile only as a whole).
    void refreshDisplaysOf(NodeId id)
    {
        std::vector<NodeId> displays;
        for (const auto& [other, n] : nodes)
            if (other != id && n.want == Want::Display && n.kind && isSink(*n.kind) && n.kind->evaluate)
                displays.push_back(other);
        for (NodeId display : displays)
            if (feeds(id, display))
                refresh(display, Want::Display);
    }

    bool current(NodeId id, Want at)
    {
        Node* n = find(id);
        if (!n || at == Want::Nothing)
            return true;
        const int level = levelFor(id, at);
        const auto it = n->slots.find(level);
        return it != n->slots.end() && it->second.has && it->second.key == key(id, level);
    }

};

Engine::Engine(ThreadPool* pool) : m(std::make_unique<Impl>(pool)) {}

Engine::~Engine()
{
    for (const auto& job : m->running)
        job->cancel.store(true);
    m->dispatcher.reset();
}

void Engine::setNode(NodeId id, const KindDecl& kind, const Params& params, std::vector<EngineInput> inputs)
{
    Impl::Node& n = m->nodes[id];
    if (n.kind == &kind && n.params == params && n.inputs.size() == inputs.size() &&
        std::equal(inputs.begin(), inputs.end(), n.inputs.begin(),
                   [](const EngineInput& a, const EngineInput& b) { return a.node == b.node && a.output == b.output; }))
        return;
    // What finished before this change is published first: a slider drag shows each result that
    // was ready before the next value came.
    m->collect();
    n.kind = &kind;
    n.params = params;
    n.params.kind = &kind;
    n.inputs = std::move(inputs);
    n.image.reset();
    ++m->epoch;
}

void Engine::setImage(NodeId id, ImagePtr image, const std::string& error)
{
    Impl::Node& n = m->nodes[id];
    if (!n.kind && n.serial != 0 && n.image == image && n.error == error)
        return;
    m->collect();
    n.kind = nullptr;
    n.params = Params();
    n.inputs.clear();
    n.image = std::move(image);
    n.error = error;
    n.serial = m->nextSerial++;
    ++m->epoch;
    Impl::Slot& slot = n.slots[0];
    slot.key = m->key(id, 0);
    slot.has = true;
    slot.dropped = false;
    slot.transient = false;
    slot.state.outputs = {n.image};
    slot.state.error = n.error;
    slot.state.busy = false;
    slot.state.scale = 1;
    slot.state.version = m->nextVersion++;
    m->changed = true;
}

void Engine::removeNode(NodeId id)
{
    Impl::Node* n = m->find(id);
    if (!n)
        return;
    for (const auto& job : m->running)
        if (job->target == id)
            m->cancelJob(job);
    m->nodes.erase(id);
    ++m->epoch;
}

void Engine::letGo(NodeId id)
{
    if (Impl::Node* n = m->find(id))
    {
        n->want = Want::Nothing;
        n->letGo = true;
    }
}

void Engine::want(NodeId id, Want want)
{
    if (Impl::Node* n = m->find(id))
    {
        if (n->want == want)
            return;
        n->want = want;
        // Results nobody wants any more give their memory back; reduced copies stay as a cache.
        for (auto& [level, slot] : n->slots)
            if (level == 0 && n->kind && !m->keeps(id, 0) && slot.has && !slot.dropped)
            {
                slot.dropped = true;
                slot.state.outputs.assign(slot.state.outputs.size(), nullptr);
                slot.state.version = m->nextVersion++;
            }
    }
}

bool Engine::update()
{
    m->collect();
    std::vector<std::pair<NodeId, Want>> wanted;
    for (const auto& [id, n] : m->nodes)
        if (n.want != Want::Nothing)
            wanted.emplace_back(id, n.want);
    for (const auto& [id, at] : wanted)
        m->refresh(id, at);
    const bool changed = m->changed;
    m->changed = false;
    return changed;
}

const NodeState* Engine::pull(NodeId id, Want at)
{
    if (!m->find(id) || at == Want::Nothing)
        return nullptr;
    want(id, at);
    m->collect();
    if (at == Want::Display && m->continuous && !m->current(id, at))
        m->refreshDisplaysOf(id);
    m->refresh(id, at);
    return state(id, at);
}

const NodeState* Engine::state(NodeId id, Want at) const
{
    Impl::Node* n = m->find(id);
    if (!n || at == Want::Nothing)
        return nullptr;
    const int level = m->levelFor(id, at);
    return &n->slots[level].state;
}

bool Engine::current(NodeId id, Want at) const { return m->current(id, at); }

bool Engine::busy() const { return !m->running.empty(); }

void Engine::wait()
{
    for (;;)
    {
        update();
        bool settled = m->running.empty();
        for (const auto& [id, n] : m->nodes)
            settled = settled && m->current(id, n.want);
        if (settled)
            return;
        std::unique_lock<std::mutex> lock(m->wakeMutex);
        const uint64_t seen = m->finishedJobs;
        m->finishedCv.wait(lock, [&] {
            if (m->finishedJobs != seen)
                return true;
            for (const auto& job : m->running)
                if (job->done.load(std::memory_order_acquire))
                    return true;
            return m->running.empty();
        });
    }
}

const NodeState* Engine::finish(NodeId id, Want at)
{
    for (;;)
    {
        const NodeState* s = pull(id, at);
        if (!s || m->current(id, at))
            return s;
        std::unique_lock<std::mutex> lock(m->wakeMutex);
        const uint64_t seen = m->finishedJobs;
        m->finishedCv.wait(lock, [&] {
            if (m->finishedJobs != seen)
                return true;
            for (const auto& job : m->running)
                if (job->done.load(std::memory_order_acquire))
                    return true;
            return m->running.empty();
        });
    }
}

void Engine::setWake(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(m->wakeMutex);
    m->wake = std::move(wake);
}

void Engine::setInFrameCost(double cost) { m->inFrameCost = cost; }

void Engine::setContinuous(bool continuous)
{
    // Let go: drag pictures still being made are no longer wanted (the last one shown stays until
    // the exact picture is ready), and the exact pictures would wait behind them.
    if (m->continuous && !continuous)
        for (const auto& job : m->running)
            if (job->display && !job->cancel.load() && m->dragSized(job->target, job->targetLevel))
                m->cancelJob(job);
    m->continuous = continuous;
}

bool Engine::continuous() const { return m->continuous; }

void Engine::setDrawnSmall(NodeId id, bool small)
{
    if (Impl::Node* n = m->find(id))
        n->drawnSmall = small;
}

void Engine::setKeepPixels(int64_t pixels) { m->keepPixels = pixels; }

} // namespace core
