// The soak's driver: the graph it builds, the input it plans, the checks it runs.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "allocator_swap.h"
#include "core/ImageCache.h"
#include "error_lines.h"
#include "soak.h"
#include "soak_files.h"

namespace soak
{

using imagefiles::Bytes;
using NodeGraph::BaseNode;
using NodeGraph::Link;
using NodeGraph::OutPin;
using NodeGraph::Pin;

enum class Kind
{
    Load,
    Brightness,
    Contrast,
    Exposure,
    Preview,
    Save,
};

// The size of every live buffer obtained through the adjustment nodes' allocation seam while a
// driver runs (trackedAllocate is the seam's function then).
std::unordered_map<const void*, size_t>& allocations();
void* trackedAllocate(size_t n);

class Driver
{
public:
    // Writes the image files and points the allocation seam at trackedAllocate.
    Driver(harness::EditorHost& h, Config config);
    // Gives the seam back and removes the files.
    ~Driver();

    // Runs the soak; returns false at the first broken invariant (see failure()).
    bool run();

    const std::string& failure() const { return m_failure; }
    // The last actions, one a line.
    std::string trail() const;
    // What was done and checked, in a sentence.
    std::string figures() const;
    long checks() const { return m_checks; }

private:
    struct Entry
    {
        Kind kind;
        std::string path;  // Load Image: the file it reads
        const SoakFile* file = nullptr;
        std::string tag;      // Load Image: its tag once loaded
        std::string lastTag;  // adjustment: the tag after the previous frame...
        Bytes lastBytes;      // ...and the bytes under it
    };

    // --- graph (soak_driver.cpp) ------------------------------------------------------------

    void add(Kind k, ImVec2 pos, bool unreadable = false);
    std::vector<BaseNode*> live() const;
    // One host frame; now and then a node from the factory first, as the application's menu does.
    void step();

    // --- input (soak_input.cpp) -------------------------------------------------------------

    size_t pick(size_t n);
    float uniform(float a, float b);
    bool chance(double p);
    BaseNode* anyNode(const std::function<bool(BaseNode*)>& which = {});

    // Screen targets, computed when the batch runs, from whatever the node is by then.
    using Target = std::function<ImVec2()>;
    Target header(BaseNode* n);
    // Somewhere in the socket's 8 x 8 hover square (canvas units, so at any zoom).
    Target socket(BaseNode* n, bool output);
    Target slider(BaseNode* n, float dx = 0.0f);
    Target linkMiddle();
    Target canvasPoint();
    static bool onScreen(ImVec2 p);
    static ImVec2 clampToWindow(ImVec2 p);

    // Where a drag ends, given where it started.
    using Dest = std::function<ImVec2(ImVec2 start)>;
    static Dest to(Target t);
    Dest by(ImVec2 delta, bool keepInside);

    void note(const std::string& what);
    void move(Target t);
    void button(int b, bool down);
    void idle(int frames);
    void key(ImGuiKey k, int held = 1);
    void click(Target t, int b = ImGuiMouseButton_Left);
    // Press at from, move in a few steps to wherever `dest` is by then, release there.
    void drag(Target from, Dest dest, int b = ImGuiMouseButton_Left);
    // Queues the next action's batches of input, one batch a frame.
    void plan();
    bool hasSlider(BaseNode* n) const;

    // --- invariants (soak_invariants.cpp) ---------------------------------------------------

    bool expect(bool ok, const std::function<std::string()>& what);
    void fail(const std::string& what);
    Seen& seen(BaseNode* n);
    static const core::ImageBundle& pinValue(const Pin* out);
    std::string name(const BaseNode* n) const;
    void check();
    const core::ImageBundle& result(BaseNode* n) const;
    int sliderValue(BaseNode* n) const;
    core::SampleFn formula(BaseNode* n) const;
    void checkLoad(BaseNode* n, Entry& e, const core::ImageBundle& img);
    // Ready exactly when this frame's input was loaded; then a buffer of exactly width x height x
    // channels bytes holding the formula applied to the input seen, alpha copied.
    void checkAdjustment(BaseNode* n, Entry& e, const core::ImageBundle& img);

    harness::EditorHost& m_h;
    Config m_config;
    // One per run, so that soaks running side by side never read each other's half-written files.
    const std::string m_dir;
    std::mt19937_64 m_rng;
    std::vector<SoakFile> m_files;
    std::unique_ptr<ErrorLines> m_errors;
    support::AllocatorSwap m_tracking{&trackedAllocate};

    std::map<BaseNode*, Entry> m_entries;  // the live nodes, as far as the soak knows
    std::vector<BaseNode*> m_order;        // the live nodes in the order they were added
    std::vector<Kind> m_kinds;             // the registry's kinds this run makes
    std::deque<std::function<void()>> m_pending;
    std::deque<std::string> m_trail;
    std::unordered_set<const Link*> m_listedLinks;
    ImVec2 m_lastTarget = ImVec2(640.0f, 360.0f);
    bool m_ctrl = false;
    // The decode worker: held for stretches of frames now and then (nodes stay Loading, and may be
    // deleted or given another file meanwhile), otherwise run to the end between frames.
    bool m_decodesHeld = false;
    core::InFrameLimits m_inFrameLimits = core::inFrameLimits();
    const bool m_trace;  // print every action as it starts (VARN_SOAK_TRACE)

    long m_frame = 0;
    long m_checks = 0;
    long m_actions = 0;
    long m_added = 0;
    long m_deleted = 0;
    long m_linksMade = 0;
    long m_failedDraws = 0;
    long m_resultsChecked = 0;
    long m_loadsChecked = 0;
    long m_fileChanges = 0;
    long m_loadingSeen = 0;  // Load Image nodes seen loading after a frame
    size_t m_mostLinks = 0;
    size_t m_mostNodes = 0;
    std::string m_failure;
};

} // namespace soak
