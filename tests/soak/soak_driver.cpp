/*
 * Runs one soak from set-up to report. runSoak() builds a Driver, whose run() lays out the first
 * nodes and then repeats a cycle for each frame: take one queued batch of input, step() the host
 * through a frame, check() the outcome. The first failure recorded ends the loop, and the trail
 * and figures are printed from the Driver while it still exists. Decode holding and the in-frame
 * limits are set through core rather than on the Driver, so its destructor has to put them back.
 */
#include "soak_driver.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include "nodes/Contrast.h"
#include "nodes/Exposure.h"
#include "nodes/NodeKinds.h"
#include "nodes/SaveImage.h"
#include "nodes/SimpleBrightness.h"

namespace soak
{

std::unordered_map<const void*, size_t>& allocations()
{
    static std::unordered_map<const void*, size_t> sizes;
    return sizes;
}

void* trackedAllocate(size_t n)
{
    void* p = std::malloc(n);
    // A failed malloc is passed on as null and leaves no entry.
    if (p)
        allocations()[p] = n;
    return p;
}

// The later initializers read m_config.seed because config has been moved from by then, so
// m_config must stay declared ahead of m_dir and m_rng. The process id in the directory name keeps
// simultaneous runs of one seed apart.
Driver::Driver(harness::EditorHost& h, Config config)
    : m_h(h), m_config(std::move(config)),
      m_dir(nodetest::dataPath("soak-" + std::to_string((long)getpid()) + "-" + std::to_string(m_config.seed))),
      m_rng(m_config.seed), m_trace(std::getenv("VARN_SOAK_TRACE") != nullptr)
{
    m_files = imageFiles(m_dir);
    // Most of the soak's small files go to the decode worker, as large ones do in use.
    core::InFrameLimits small;
    small.pixels = 300;
    core::setInFrameLimits(small);
    std::set<std::string> bad;
    // Empty rgba marks a file that cannot be loaded; only these paths may appear in the error
    // lines.
    for (const SoakFile& f : m_files)
        if (f.rgba.empty())
            bad.insert(f.path);
    m_errors = std::make_unique<ErrorLines>(bad);
}

Driver::~Driver()
{
    // A run can end with decodes still held, so they are let go before the wait. The files go
    // last, once no decode is left to read them.
    core::holdDecodes(false);
    core::waitForDecodes();
    core::setInFrameLimits(m_inFrameLimits);
    allocations().clear();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

bool Driver::run()
{
    // Several of each kind the registry offers, laid out apart so that their sockets can be reached.
    static const std::map<std::string, Kind> soakKind = {
        {"load-image", Kind::Load},    {"brightness", Kind::Brightness}, {"contrast", Kind::Contrast},
        {"exposure", Kind::Exposure},  {"preview", Kind::Preview},       {"save-image", Kind::Save}};
    m_kinds.clear();
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        // The kinds with classes of their own; the declared kinds compute in the engine, whose
        // results its own suite checks.
        if (!kind.topLevel)
            continue;
        const auto it = soakKind.find(kind.id);
        // A new top-level kind in the registry stops the soak here until soakKind, and add() with
        // it, can handle it.
        if (it == soakKind.end())
        {
            fail(std::string("the soak does not know the registry's kind \"") + kind.id + "\"");
            return false;
        }
        // Without addPreview the kind is left out, so add() never calls an empty function.
        if (it->second != Kind::Preview || (bool)m_config.addPreview)
            m_kinds.push_back(it->second);
    }
    int column = 0;
    for (Kind k : m_kinds)
    {
        // One column per kind, three rows: column 2, row 1 lands at (480, 190).
        for (int i = 0; i < 3; ++i)
            add(k, ImVec2(20.0f + 230.0f * (float)column, 20.0f + 170.0f * (float)i));
        ++column;
    }
    add(Kind::Load, ImVec2(20.0f, 530.0f), true);
    step();

    // The loop leaves m_frame one past the last frame run, which is why figures() subtracts 1.
    for (m_frame = 1; m_frame <= m_config.frames && m_failure.empty(); ++m_frame)
    {
        // plan() must queue at least one batch, since front() follows without another check. The
        // batch is popped before it is called, so it may change the queue itself.
        if (m_pending.empty())
            plan();
        const std::function<void()> batch = std::move(m_pending.front());
        m_pending.pop_front();
        batch();
        step();
        check();
    }
    // Each failed load writes a reason and a path line, so 3 failures must give 6 lines. After an
    // earlier failure the count is skipped, keeping the first message.
    if (m_failure.empty() && m_errors->lines() != 2 * m_failedDraws)
        fail("stderr has " + std::to_string(m_errors->lines()) + " lines for " + std::to_string(m_failedDraws) +
             " failed loads");
    return m_failure.empty();
}

std::string Driver::trail() const
{
    std::string out;
    for (const std::string& s : m_trail)
        out += "  " + s + "\n";
    return out;
}
std::string Driver::figures() const
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%ld frames, %ld invariant checks, %ld actions, %ld nodes added (%ld deleted), %ld links "
                  "made, most %zu links and %zu nodes at once, %ld adjustment results and %ld loaded images "
                  "checked byte for byte, %ld files changed, %ld times a node seen loading",
                  m_frame - 1, m_checks, m_actions, m_added, m_deleted, m_linksMade, m_mostLinks, m_mostNodes,
                  m_resultsChecked, m_loadsChecked, m_fileChanges, m_loadingSeen);
    return buf;
}
// --- graph ---------------------------------------------------------------------------

void Driver::add(Kind k, ImVec2 pos, bool unreadable)
{
    BaseNode* node = nullptr;
    Entry e{k, {}, nullptr, {}, {}, {}};
    switch (k)
    {
    case Kind::Load:
    {
        // The pool must not be empty, so m_files needs both readable and unreadable files. The
        // entry keeps a pointer into m_files, which therefore must not reallocate while entries
        // use it.
        std::vector<const SoakFile*> pool;
        for (const SoakFile& f : m_files)
            if (f.rgba.empty() == unreadable)
                pool.push_back(&f);
        e.file = pool[pick(pool.size())];
        e.path = e.file->path;
        auto n = m_h.editor.addNode<Watched<nodes::LoadImage>>(pos, e.path);
        // Must be set before the node's first draw, which writes through this pointer if the load
        // has failed.
        n->failedDraws = &m_failedDraws;
        node = n.get();
        break;
    }
    case Kind::Brightness: node = m_h.editor.addNode<Watched<nodes::SimpleBrightness>>(pos).get(); break;
    case Kind::Contrast: node = m_h.editor.addNode<Watched<nodes::Contrast>>(pos).get(); break;
    case Kind::Exposure: node = m_h.editor.addNode<Watched<nodes::Exposure>>(pos).get(); break;
    case Kind::Preview: node = m_config.addPreview(m_h.editor, pos); break;
    case Kind::Save: node = m_h.editor.addNode<Watched<nodes::SaveImage>>(pos).get(); break;
    }
    m_entries[node] = e;
    m_order.push_back(node);
    ++m_added;
}

std::vector<BaseNode*> Driver::live() const
{
    std::vector<BaseNode*> out;
    // Follows the order of creation rather than that of m_entries, which is keyed by address;
    // nodes no longer in m_entries are passed over.
    for (BaseNode* n : m_order)
        if (m_entries.count(n))
            out.push_back(n);
    return out;
}
void Driver::step()
{
    const size_t count = live().size();
    // Below 10 live nodes about one frame in 20 adds another, below 28 one in 250, and from 28 on
    // none, so the graph recovers from deletions without growing endlessly.
    const double p = count < 10 ? 0.05 : count < 28 ? 0.004 : 0.0;
    const bool adding = m_frame > 0 && chance(p);
    const Kind k = m_kinds[pick(m_kinds.size())];
    const bool unreadable = chance(0.15);
    const ImVec2 screen(uniform(40.0f, 1100.0f), uniform(40.0f, 600.0f));
    // A hold begins in about one frame in 100 and ends with a chance of one in 10, so it lasts
    // some ten frames on average.
    if (chance(m_decodesHeld ? 0.1 : 0.01))
    {
        m_decodesHeld = !m_decodesHeld;
        note(m_decodesHeld ? "decodes held" : "decodes let go");
    }
    // The worker never runs during a frame, and between frames it finishes everything (unless
    // held): what a node sees does not depend on how fast the worker is.
    core::holdDecodes(true);
    m_h.host.frame([&] {
        if (adding)
        {
            const NodeGraph::ContainedContext& c = m_h.editor.context();
            // Undoes the canvas transform, then rounds to steps of 10. With origin 20, scale 2 and
            // scroll 40, screen x 508 gives 488 / 2 - 40 = 204, rounded to 200.
            ImVec2 grid((screen.x - c.origin().x) / c.scale() - c.scroll().x,
                        (screen.y - c.origin().y) / c.scale() - c.scroll().y);
            grid = ImVec2(std::round(grid.x / 10.0f) * 10.0f, std::round(grid.y / 10.0f) * 10.0f);
            add(k, grid, unreadable);
            note("node added");
        }
        m_h.editor.update();
    });
    if (!m_decodesHeld)
    {
        core::holdDecodes(false);
        core::waitForDecodes();
    }
}
void runSoak(harness::EditorHost& h, Config config, const char* variant)
{
    std::printf("%s soak: seed %" PRIu64 " (replay with VARN_SOAK_SEED=%" PRIu64 "), %ld frames\n", variant,
                config.seed, config.seed, config.frames);
    // Buffered output would be lost in an abort, and the seed with it.
    std::fflush(stdout);
    // Copied now because config is moved into the Driver, and the failure message still needs the
    // seed.
    const uint64_t seed = config.seed;
    Driver d(h, std::move(config));
    const bool ok = d.run();
    std::printf("%s soak: %s\n", variant, d.figures().c_str());
    EXPECT_TRUE(ok) << d.failure() << "\nseed " << seed << " (replay: VARN_SOAK_SEED=" << seed
                    << ", VARN_SOAK_TRACE=1 prints every action; the editor's node order follows heap "
                       "addresses, which has not changed a run so far, but `setarch -R` rules it out)\n"
                       "last actions:\n"
                    << d.trail();
}

} // namespace soak
