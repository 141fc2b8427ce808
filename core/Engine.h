// Engine.h: evaluates a graph of declared kinds apart from drawing. It caches each node's result
// by (parameter values, input result identities), does cheap work in the calling thread and the
// rest on the program's thread pool, cancels work a newer request supersedes, publishes only whole
// results, and evaluates branches that only displays look at from a reduced copy of their source.
//
// The application keeps one engine in step with the editor's graph; `--render` builds one from a
// graph file and waits for it. Both end in the same kernels and the same writer, so a file saved
// from the window and one written by --render are the same bytes.
//
// [SECTION] Sizes      the display size and the levels of reduced copies
// [SECTION] Graph      nodes, inputs, what each node is wanted for
// [SECTION] Results    NodeState
// [SECTION] Engine
//
// A node kind on the engine (the generic node of declared kinds does this), each frame in draw():
//
//     engine.setNode(uid(), kind, params, inputs);   // nothing happens when nothing changed
//     const NodeState* s = engine.pull(uid(), Want::Display);
//     if (s->version != m_seenVersion) { m_seenVersion = s->version; /* take s->outputs, new tag */ }
//     if (s->busy) { /* show s->progress */ }   if (!s->error.empty()) { /* show it */ }
//
// and removeNode(uid()) when the node goes. inputs name the producers' engine nodes (an
// ImageBundle from the engine says which node and output it is); an input that is not from the
// engine is set with setImage on an id of the consumer's own. pull does small work at once, so a
// small image changes in the frame its slider moves; large work runs in the background and the
// state keeps the last result (busy, progress) until the new one is published whole, in a later
// pull or update. Every call is made on one thread (the UI thread); only the wake callback runs
// elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Image.h"
#include "core/Kind.h"
#include "core/Resample.h"

namespace core
{

class ThreadPool;

//-----------------------------------------------------------------------------
// [SECTION] Sizes
//-----------------------------------------------------------------------------

// The long side a display shows at most (a Preview's texture, the Viewer fitted to its window).
constexpr int kDisplaySide = 2048;
// The long side of the picture a Preview shows while a change goes on (setContinuous): what the
// node is drawn at, at the canvas's largest zoom.
constexpr int kDragSide = 512;

// The size of reduced copy `level` of a width x height image: each level halves the previous one,
// rounding up (level 0 is the image itself).
ImageSize mipSize(int width, int height, int level);
// The level a display of a width x height source is computed from: the smallest reduced copy whose
// long side is still at least kDisplaySide; 0 for images that fit.
int displayLevel(int width, int height);
// The level it is computed from while a change goes on (setContinuous) when it is drawn at
// kDragSide: the smallest reduced copy whose long side is still at least kDragSide; 0 for images
// that fit a display, which are computed whole then too.
int dragLevel(int width, int height);

//-----------------------------------------------------------------------------
// [SECTION] Graph
//-----------------------------------------------------------------------------

// A node is named by a non-zero id of the caller's choosing (the editor's node id, a graph file's).
using NodeId = uint64_t;

// Where one input comes from: output `output` of node `node`; node 0 means not connected.
struct EngineInput
{
    NodeId node = 0;
    int output = 0;
};

// What a node's result is needed for. A display (a Preview, the Viewer fitted to its window)
// is served at preview resolution when its source is larger than the display: computed from the
// reduced copy of the source at the display's level, or, for a source up to twice the display's
// size (no reduced copy is that large), computed at full resolution and reduced to the display's
// size (exact; the full-size result is not kept). Full is every pixel (Save Image, --render, the
// Viewer at 1:1 or closer).
enum class Want
{
    Nothing,
    Display,
    Full,
};

//-----------------------------------------------------------------------------
// [SECTION] Results
//-----------------------------------------------------------------------------

// What the engine has for one node at one resolution. Read on the calling (UI) thread.
struct NodeState
{
    // The last published result, one per output (null: none). A sink's are its inputs; a display
    // sink (a kind without outputs that has an evaluate) pulled at Display has one more after
    // them: the picture its evaluate makes of them (a Preview's copy reduced to what it shows);
    // and when it was asked for while a change went on (setContinuous) and is computed from a
    // source larger than a display (scale below 1), one more again: that picture reduced to
    // kDragSide when it is longer (else null), what a Preview shows meanwhile.
    std::vector<ImagePtr> outputs;
    std::string error;              // why the last evaluation produced nothing, else empty
    bool busy = false;              // a newer result is being computed in the background
    float progress = 0;             // of that computation, 0 to 1
    uint64_t version = 0;           // changes whenever outputs or error change
    double scale = 1;               // resolution of outputs relative to the full-size result
    // Computed at the drag level (dragLevel) while a change went on: a picture for kDragSide only.
    bool dragSized = false;
};

//-----------------------------------------------------------------------------
// [SECTION] Engine
//-----------------------------------------------------------------------------

class Engine
{
public:
    // pool: where background work splits its work (null: the program's pool); work done in the
    // calling thread uses the program's pool.
    explicit Engine(ThreadPool* pool = nullptr);
    ~Engine();                                    // cancels background work and waits for it
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Adds or changes a node. Unchanged kind, params and inputs change nothing (cheap to call
    // every frame). The kind must outlive the engine (declarations are static).
    void setNode(NodeId id, const KindDecl& kind, const Params& params, std::vector<EngineInput> inputs);
    // A node whose result comes from outside the engine (a decoded file, an image made by a node
    // that computes its own): the image (or null with the reason) becomes its only output.
    void setImage(NodeId id, ImagePtr image, const std::string& error = std::string());
    void removeNode(NodeId id);
    // Marks a node as wanted (its inputs, recursively, get evaluated at the resolution it needs).
    void want(NodeId id, Want want);
    // Nobody outside the engine needs this node's result any more (--render, once its decodes are
    // done): it stops being wanted, and when exactly one input of the graph reads it, the job
    // that reads it takes its pixels over, so a table kind writes its result into them instead
    // of into a new buffer. The node is then no longer current (a later read computes it again).
    void letGo(NodeId id);

    // Starts what is stale and wanted: work below the in-frame cost threshold is done in this call,
    // the rest is started in the background. Returns true when a state changed since the last call.
    bool update();
    // want(id, at), then brings that one node current: cheap work in this call, the rest started
    // in the background; finished background work is published first. The node's state at that
    // resolution, or null for an unknown node.
    const NodeState* pull(NodeId id, Want at);
    // The state of a node at the resolution it is wanted at (Display or Full), or null.
    const NodeState* state(NodeId id, Want at = Want::Full) const;
    // That state is the result of the node's newest parameters and inputs (not an older one shown
    // meanwhile, nor one still being computed). An unknown node, or Nothing, is current.
    bool current(NodeId id, Want at) const;
    // Blocks until every wanted node is current (done or failed): --render and tests.
    void wait();
    // pull(id, at), then blocks until that node is current; its state.
    const NodeState* finish(NodeId id, Want at);
    // Background work is under way (posted and not yet published).
    bool busy() const;

    // Work up to this cost (pixels x KindDecl::costPerPixel, summed over what one request
    // computes) is done in the calling thread: a 2048 x 2048 image through one table kind, a few
    // ms on this machine. A 3840 x 2160 pass and its display's reduction took a frame past 16 ms
    // there, so they run in the background.
    static constexpr double kInFrameCost = double(1 << 22);
    // Test seam: another in-frame limit (0 sends all pixel work to the background).
    void setInFrameCost(double cost);
    // A change goes on from frame to frame (a slider held; the application says so each frame).
    // Meanwhile a display's background work that a newer value supersedes is not cancelled once
    // it runs: it finishes and its picture shows (marked busy) while the newest request waits
    // behind it, one at a time, so the picture follows the slider on an image whose work takes
    // longer than a frame. Such a picture is never current: Save, --render and wait() see only
    // the newest values' results. Off (the default), superseded work is cancelled at once.
    // Meanwhile too, a display computed from a reduced copy of a large source is computed in the
    // background whatever its cost, so that the frames do not wait for it; and a display of a
    // source larger than a display, with every node it is pulled through, is computed at the drag
    // level (dragLevel; its state says dragSized), a sixteenth of the pixels or less, unless it
    // said it is drawn larger (setDrawnSmall). Once the change ends it is computed at its display
    // level again, as exact as ever.
    void setContinuous(bool continuous);
    bool continuous() const;
    // Whether display `id` is drawn no larger than kDragSide (a Preview in the canvas; the
    // default), so that while a change goes on the drag level serves it. A display a window shows
    // larger says false, and gets its display-sized picture throughout.
    void setDrawnSmall(NodeId id, bool small);
    // Results up to this many pixels are kept as a cache even when nobody wants them (those of a
    // display's size); larger ones are released as soon as the next node has read them, so a long
    // chain on a large image holds about two full-size buffers at a time.
    static constexpr int64_t kKeepPixels = int64_t(kDisplaySide) * kDisplaySide;
    // Test seam: another such size.
    void setKeepPixels(int64_t pixels);

    // Called on a worker thread when a background result is ready, so the host can wake its
    // event loop; the result is published by the next update().
    void setWake(std::function<void()> wake);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace core
