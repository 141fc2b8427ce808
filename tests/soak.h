// The seeded random-input soak, shared by the headless variant (test_soak.cpp) and the GL one
// (gl_soak.cpp): a graph of every node kind on real image files, driven frame by frame by random
// but plausible input through the host's real event queue, with the ownership invariants checked
// after every frame.
//
// The soak holds no strong or weak handle to nodes or links: the editor stays their only owner,
// so a node or link it destroys is freed at once and a stale pointer to it is a use after free
// that the sanitizer build reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "Adjust.h"
#include "Contrast.h"
#include "Exposure.h"
#include "ImageFile.h"
#include "LoadImage.h"
#include "SimpleBrightness.h"
#include "image_files.h"
#include "test_nodes_support.h"

namespace soak
{

using imagefiles::Bytes;
using NodeGraph::BaseNode;
using NodeGraph::Link;
using NodeGraph::OutPin;
using NodeGraph::Pin;

// The order matters: step() casts a random number to Kind and draws from 4 values instead of 5
// when no preview factory is set, so Preview has to stay last. A new kind also needs a case in
// add() and in seen(), plus result(), sliderValue() and formula() if it adjusts pixels.
enum class Kind
{
    Load,
    Brightness,
    Contrast,
    Exposure,
    Preview,
};

// What a node kind's draw() saw, recorded around it; and the rectangle of its last item (the
// adjustment nodes' slider), in canvas coordinates.
struct Seen
{
    ImageBundle input;  // the input record as fetched in this frame's draw
    Bytes bytes;        // its pixels, copied while they were valid
    ImRect lastItem;
    long frames = 0;
};

// Wraps a node class so that the checks can see what its draw() worked with. The inherited
// constructors let the editor's addNode take the same arguments as for the plain class. The Driver
// gets back to this type by static_cast from a BaseNode, chosen by the kind stored in add(), so
// the two must agree.
template <class Base>
class Watched : public Base
{
public:
    using Base::Base;
    void draw() override
    {
        // Load Image has no input pin, so nothing is fetched for it and its seen.input keeps the
        // default record.
        if (!this->ins().empty())
        {
            // Taken before Base::draw() runs, and with a copy of the pixels, because the check
            // happens after the whole frame. By then the producer may have drawn again and
            // replaced its buffer, and the record's pointer alone would no longer show what this
            // node used.
            seen.input = this->template getInVal<ImageBundle>("Image");
            seen.bytes = nodetest::bytes(seen.input);
        }
        Base::draw();
        // ImGui reports the rectangle of the item submitted last, so this has to follow
        // Base::draw() directly. Any widget added in between would make the slider actions aim at
        // that widget.
        seen.lastItem = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ++seen.frames;
        if constexpr (std::is_same_v<Base, LoadImage>)
            if (!this->image().loaded)
                ++*failedDraws;  // this frame's try wrote its two error lines
    }
    Seen seen;
    // Set by add() right after the node is created, before its first draw, since a failed load
    // increments through it without a null test. It points at the Driver's counter, so the node
    // must not be drawn once that Driver is gone.
    long* failedDraws = nullptr;
};

// Adjustment buffers are obtained through the test seam: remember each one's size.
inline std::unordered_map<const void*, size_t>& allocations()
{
    // Keyed by buffer address. Entries stay when a buffer is freed; if malloc later hands out the
    // same address, trackedAllocate() overwrites the old size, so a lookup for a live buffer gives
    // its own size.
    static std::unordered_map<const void*, size_t> sizes;
    return sizes;
}
inline void* trackedAllocate(size_t n)
{
    void* p = std::malloc(n);
    // A failed allocation is passed on as null and leaves no entry, so null never becomes a key.
    if (p)
        allocations()[p] = n;
    return p;
}

// Load Image writes its two error lines with fprintf(stderr): during the soak that stream goes
// here and every line is checked, while the sanitizers still write to descriptor 2 directly.
class ErrorLines
{
public:
    // The stream's cookie is this object's address, so the object has to stay where it was built;
    // the Driver holds it through a unique_ptr for that reason. A path that is missing from
    // badPaths makes its "Failed to open" line count as a problem.
    explicit ErrorLines(std::set<std::string> badPaths) : m_badPaths(std::move(badPaths))
    {
        cookie_io_functions_t io{};
        io.write = [](void* self, const char* buf, size_t n) -> ssize_t {
            static_cast<ErrorLines*>(self)->take(buf, n);
            // Reporting all n bytes as consumed tells stdio that the write succeeded; a smaller
            // number would count as a write error on the stream.
            return (ssize_t)n;
        };
        m_stream = fopencookie(this, "w", io);
        // Without buffering, a line reaches take() during the draw that wrote it. The check after
        // that frame can then report it under the right frame number, and the final line count
        // needs no flush.
        setvbuf(m_stream, nullptr, _IONBF, 0);
        m_saved = stderr;
        stderr = m_stream;  // glibc's stderr is an ordinary variable
    }
    ~ErrorLines()
    {
        // The old stream goes back before the replacement is closed, so stderr never points at a
        // closed FILE.
        stderr = m_saved;
        std::fclose(m_stream);
    }
    long lines() const { return m_lines; }
    const std::string& problem() const { return m_problem; }

private:
    // A single fprintf may arrive in several pieces and one piece may hold several lines, so the
    // unfinished rest is kept in m_line between calls and judged when its newline comes.
    void take(const char* buf, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
        {
            if (buf[i] != '\n')
            {
                m_line += buf[i];
                continue;
            }
            // Reason first, then "Failed to open <path>" naming one of the unreadable files.
            const bool second = m_lines % 2 == 1;
            // m_lines counts finished lines, so an even count means a reason is due and an odd
            // count means a path is due. "Failed to open " is 15 characters long, which is why
            // substr(15) is the bare path: with m_lines at 1, "Failed to open <dir>/missing.png"
            // passes because that path is in the set.
            const bool ok = second ? m_line.rfind("Failed to open ", 0) == 0 && m_badPaths.count(m_line.substr(15))
                                   : !m_line.empty() && m_line.rfind("Failed to open ", 0) != 0;
            // The first problem is kept, as later ones may just follow from it. Counting goes on
            // either way, because the even/odd test above depends on it.
            if (!ok && m_problem.empty())
                m_problem = "unexpected error line " + std::to_string(m_lines + 1) + ": \"" + m_line + "\"";
            ++m_lines;
            m_line.clear();
        }
    }

    std::set<std::string> m_badPaths;
    FILE* m_stream = nullptr;
    FILE* m_saved = nullptr;
    std::string m_line;
    long m_lines = 0;
    std::string m_problem;
};

// An empty rgba is what marks a file as unreadable: the Driver builds the list of allowed error
// paths from it, add() sorts files by it, and checkLoad() picks its expectation by it.
struct SoakFile
{
    std::string path;
    Bytes rgba;  // what Load Image must hold (empty for the unreadable ones)
    int width = 0, height = 0;
};

// Image files for the soak, written into a directory of its own: lossless files of several formats, sizes
// and channel counts (some of equal byte count but other dimensions), a JPEG, and unreadable ones.
inline std::vector<SoakFile> imageFiles(const std::string& dir)
{
    using namespace imagefiles;
    // Nodes are given files by index into this list, so changing its order or length changes what
    // a given seed replays.
    std::vector<SoakFile> files;
    auto add = [&](const std::string& name, const Bytes& bytes, int w, int h, Bytes rgba) {
        const std::string path = dir + "/" + name;
        writeFile(path, bytes);
        files.push_back({path, std::move(rgba), w, h});
    };
    // The first four files all hold 384 pixels, 1536 bytes as RGBA, in four different shapes: 24 x
    // 16, 16 x 24, 32 x 12 and 12 x 32. Code that compares byte counts where it should compare
    // dimensions therefore gets caught when one input replaces another.
    add("rgba.png", png(24, 16, 4, pattern(24, 16, 4, 1)), 24, 16, pattern(24, 16, 4, 1));
    add("grey.png", png(16, 24, 1, pattern(16, 24, 1, 2)), 16, 24, toRgba(pattern(16, 24, 1, 2), 1));
    add("rgb.bmp", bmp(32, 12, 3, pattern(32, 12, 3, 3)), 32, 12, toRgba(pattern(32, 12, 3, 3), 3));
    add("rgb.tga", tga(12, 32, 3, pattern(12, 32, 3, 4)), 12, 32, toRgba(pattern(12, 32, 3, 4), 3));
    add("rgb.ppm", pnm(20, 10, 3, pattern(20, 10, 3, 5)), 20, 10, toRgba(pattern(20, 10, 3, 5), 3));
    {
        const uint8_t palette[4][3] = {{10, 20, 30}, {200, 40, 60}, {70, 220, 90}, {120, 130, 250}};
        Bytes idx(9 * 7), rgb;
        for (size_t i = 0; i < idx.size(); ++i)
        {
            // Gives an irregular run over the four palette entries: i = 0 to 8 yields 0, 2, 1, 3,
            // 2, 0, 3, 1, 0. Each index is also expanded to its RGB triple, so the expected pixels
            // are built without the GIF decoder.
            idx[i] = (uint8_t)((i * 5 / 2) % 4);
            rgb.insert(rgb.end(), palette[idx[i]], palette[idx[i]] + 3);
        }
        add("indexed.gif", gif(9, 7, palette, idx), 9, 7, toRgba(rgb, 3));
    }
    {
        const Bytes jpeg = jpg(40, 30, 3, pattern(40, 30, 3, 6));
        // JPEG is lossy, so the source pattern cannot serve as the expected pixels. They come from
        // decoding the same bytes in memory, and the soak then checks that loading from disk gives
        // the identical 40 x 30 x 4 = 4800 bytes.
        const imagefile::Decoded d = imagefile::loadFromMemory(jpeg.data(), jpeg.size());
        EXPECT_NE(d.pixels, nullptr) << d.reason;
        Bytes rgba;
        if (d.pixels)
            rgba.assign(d.pixels, d.pixels + 40 * 30 * 4);
        imagefile::release(d.pixels);
        add("photo.jpg", jpeg, 40, 30, rgba);
    }
    add("garbage.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, 0, 0, {});
    // As RGBA, 60000 x 60000 pixels would take 14,400,000,000 bytes, more than a 32-bit size can
    // express. The file has to be refused, so it is listed without pixels.
    add("claims-60000.jpg", sizeClaims(60000, 60000)[1].bytes, 0, 0, {});
    // Pushed directly instead of through add(), which would write the file; here the path has to
    // name nothing on disk.
    files.push_back({dir + "/missing.png", {}, 0, 0});
    return files;
}

// The three preview functions belong together. Leaving addPreview empty keeps Preview nodes out of
// the run and the other two are not called; setting it requires all three, since calling an empty
// std::function throws.
struct Config
{
    uint64_t seed = 0;
    long frames = 0;
    // Preview nodes, where a GL context is current: the factory call, where the node keeps what
    // its draw() saw, and the check run on all live ones after every frame (an empty string or
    // what is wrong).
    std::function<BaseNode*(NodeGraph::NodeEditor&, ImVec2)> addPreview;
    std::function<Seen&(BaseNode*)> previewSeen;
    std::function<std::string(const std::vector<BaseNode*>&, long& checks)> checkPreviews;
};

// The seed from VARN_SOAK_SEED, else a fresh one; the frame count from VARN_SOAK_FRAMES, else
// `normal`, or `sanitized` in the sanitizer build (VARN_SANITIZED=1).
inline uint64_t seedFromEnvironment()
{
    // Base 0 accepts decimal, 0x hexadecimal and, with a leading zero, octal, so "010" means 8. An
    // empty variable counts as unset.
    if (const char* s = std::getenv("VARN_SOAK_SEED"); s && *s)
        return std::strtoull(s, nullptr, 0);
    // random_device yields 32 bits per call, so two calls are joined to fill the 64-bit seed.
    std::random_device rd;
    return ((uint64_t)rd() << 32) ^ rd();
}
inline long framesFromEnvironment(long normal, long sanitized)
{
    if (const char* s = std::getenv("VARN_SOAK_FRAMES"); s && *s)
        return std::strtol(s, nullptr, 0);
    const char* san = std::getenv("VARN_SANITIZED");
    // Just the first character is looked at: unset, empty or starting with '0' means the normal
    // count, and anything else means the sanitized one.
    return (san && *san && *san != '0') ? sanitized : normal;
}

// Turns random decisions into queued input. plan() chooses an action and appends its steps to
// m_pending, each step being the events of one frame. run() takes one step, posts its events,
// draws the frame through step() and tests the invariants in check(). A new action is planned when
// the queue is empty, so actions do not overlap. All choices come from m_rng, so adding or
// removing a draw anywhere changes what an old seed replays.
class Driver
{
public:
    Driver(harness::EditorHost& h, Config config) : m_h(h), m_config(std::move(config)), m_rng(m_config.seed)
    {
        m_files = imageFiles(m_dir);
        std::set<std::string> bad;
        for (const SoakFile& f : m_files)
            if (f.rgba.empty())
                bad.insert(f.path);
        m_errors = std::make_unique<ErrorLines>(bad);
        // The allocator hook is global state, so the previous one is saved and put back by the
        // destructor. Any adjustment buffer made before this point would be absent from
        // allocations() and fail the size check, so the host's editor should start without
        // adjustment nodes.
        m_previousAllocate = adjust::detail::allocate;
        adjust::detail::allocate = &trackedAllocate;
    }
    // This body runs before the members are destroyed, so stderr is still redirected here and
    // returns to normal when m_errors goes. The nodes stay in the host's editor with a pointer to
    // m_failedDraws and with their files deleted, so no further frame may be drawn there.
    ~Driver()
    {
        adjust::detail::allocate = m_previousAllocate;
        allocations().clear();
        // The error_code overload is used because an exception leaving a destructor would end the
        // program; a directory that cannot be removed is simply left behind.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Runs the soak; returns false at the first broken invariant (see failure()).
    bool run()
    {
        // Several of each kind, laid out apart so that their sockets can be reached.
        const Kind kinds[] = {Kind::Load, Kind::Brightness, Kind::Contrast, Kind::Exposure, Kind::Preview};
        // Counts the kinds really added, so a skipped one would leave no gap. Rows are at y = 20,
        // 190 and 360, and the unreadable Load Image below goes to y = 530, under the first
        // column.
        int column = 0;
        for (Kind k : kinds)
        {
            if (k == Kind::Preview && !(bool)m_config.addPreview)
                continue;
            for (int i = 0; i < 3; ++i)
                add(k, ImVec2(20.0f + 230.0f * (float)column, 20.0f + 170.0f * (float)i));
            ++column;
        }
        add(Kind::Load, ImVec2(20.0f, 530.0f), true);
        // One frame without input while m_frame is still 0, so that each node has drawn once and
        // its size, pins and slider rectangle are known before plan() aims at them.
        step();

        for (m_frame = 1; m_frame <= m_config.frames && m_failure.empty(); ++m_frame)
        {
            // Every branch of plan() queues at least one step, so front() below is valid after
            // this.
            if (m_pending.empty())
                plan();
            const std::function<void()> batch = std::move(m_pending.front());
            m_pending.pop_front();
            batch();
            step();
            check();
        }
        // A failed load writes two lines per draw, and the node tries again on each draw. For
        // example, 50 failed draws must leave exactly 100 lines; fewer means a silent failure,
        // more means something else wrote to stderr.
        if (m_failure.empty() && m_errors->lines() != 2 * m_failedDraws)
            fail("stderr has " + std::to_string(m_errors->lines()) + " lines for " + std::to_string(m_failedDraws) +
                 " failed loads");
        return m_failure.empty();
    }

    const std::string& failure() const { return m_failure; }
    std::string trail() const
    {
        std::string out;
        for (const std::string& s : m_trail)
            out += "  " + s + "\n";
        return out;
    }
    // m_frame has already been advanced when the loop ends, both after the last frame and after a
    // failing one, hence the minus one.
    std::string figures() const
    {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "%ld frames, %ld invariant checks, %ld actions, %ld nodes added (%ld deleted), %ld links "
                      "made, most %zu links and %zu nodes at once, %ld adjustment results and %ld loaded images "
                      "checked byte for byte",
                      m_frame - 1, m_checks, m_actions, m_added, m_deleted, m_linksMade, m_mostLinks, m_mostNodes,
                      m_resultsChecked, m_loadsChecked);
        return buf;
    }
    long checks() const { return m_checks; }

private:
    // What the soak remembers about one node from frame to frame; check() erases it when the
    // editor drops the node. The file pointer leads into m_files, so that vector must not change
    // after construction.
    struct Entry
    {
        Kind kind;
        std::string path;  // Load Image: the file it reads
        const SoakFile* file = nullptr;
        std::string tag;   // Load Image: its tag once loaded
        std::string lastTag;  // adjustment: the tag after the previous frame...
        Bytes lastBytes;      // ...and the bytes under it
    };

    // --- graph ---------------------------------------------------------------------------

    void add(Kind k, ImVec2 pos, bool unreadable = false)
    {
        BaseNode* node = nullptr;
        Entry e{k, {}, nullptr, {}, {}, {}};
        switch (k)
        {
        case Kind::Load:
        {
            // Holds the files of the wanted readability. pick() returns 0 for an empty range, so
            // the index below relies on imageFiles() supplying at least one file of both sorts.
            std::vector<const SoakFile*> pool;
            for (const SoakFile& f : m_files)
                if (f.rgba.empty() == unreadable)
                    pool.push_back(&f);
            e.file = pool[pick(pool.size())];
            e.path = e.file->path;
                auto n = m_h.editor.addNode<Watched<LoadImage>>(pos, e.path);
            n->failedDraws = &m_failedDraws;
            node = n.get();
            break;
        }
        case Kind::Brightness: node = m_h.editor.addNode<Watched<SimpleBrightness>>(pos).get(); break;
        case Kind::Contrast: node = m_h.editor.addNode<Watched<Contrast>>(pos).get(); break;
        case Kind::Exposure: node = m_h.editor.addNode<Watched<Exposure>>(pos).get(); break;
        case Kind::Preview: node = m_config.addPreview(m_h.editor, pos); break;
        }
        // The node's address is the key. Nodes die during a frame's update and check() forgets
        // them right after it, so a new node that gets a recycled address finds no old entry here
        // or in m_order.
        m_entries[node] = e;
        m_order.push_back(node);
        ++m_added;
    }

    // Follows the order of adding instead of walking m_entries, which is sorted by address. Heap
    // addresses vary between runs, and a pick based on them would make a seed impossible to
    // replay.
    std::vector<BaseNode*> live() const
    {
        std::vector<BaseNode*> out;
        for (BaseNode* n : m_order)
            if (m_entries.count(n))
                out.push_back(n);
        return out;
    }

    // --- input ---------------------------------------------------------------------------

    size_t pick(size_t n) { return n ? (size_t)(m_rng() % n) : 0; }
    float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(m_rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }

    // Returns null when no node passes the filter, or when there are none at all, so callers have
    // to test the result.
    BaseNode* anyNode(const std::function<bool(BaseNode*)>& which = {})
    {
        std::vector<BaseNode*> nodes = live();
        if (which)
            nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](BaseNode* x) { return !which(x); }), nodes.end());
        return nodes.empty() ? nullptr : nodes[pick(nodes.size())];
    }

    // Screen targets, computed when the batch runs, from whatever the node is by then.
    using Target = std::function<ImVec2()>;

    Target header(BaseNode* n)
    {
        // The random offsets are drawn while planning and the position is read when the step runs.
        // Together with `along` they span x from 12 left of the node to 1 beyond its right edge:
        // for a node 100 wide, d.x = -6 and along = 0.5 give -6 + 56 = 50.
        const ImVec2 d(uniform(-12.0f, 1.0f), uniform(-5.0f, 13.0f));
        const float along = uniform(0.0f, 1.0f);
        return [this, n, d, along] {
            // The node may have been deleted since planning, so the pointer is looked up before it
            // is used. Staying at the last target lets the rest of the action play out harmlessly,
            // with its button release still delivered.
            if (!m_entries.count(n))
                return m_lastTarget;
            return m_h.toScreen(ImVec2(n->pos().x + d.x + along * (n->size().x + 12.0f), n->pos().y + d.y));
        };
    }
    // Somewhere in the socket's 8 x 8 hover square (canvas units, so at any zoom).
    Target socket(BaseNode* n, bool output)
    {
        // 3.5 keeps the point half a unit inside the square, whose edges are 4 away from the pin.
        const ImVec2 jitter(uniform(-3.5f, 3.5f), uniform(-3.5f, 3.5f));
        return [this, n, output, jitter] {
            if (!m_entries.count(n))
                return m_lastTarget;
            const auto& pins = output ? n->outs() : n->ins();
            // Some kinds have no pin on the asked side, such as the input side of Load Image; the
            // mouse then goes to the node's own position.
            if (pins.empty())
                return m_h.toScreen(n->pos());
            const ImVec2 p = pins[0]->pinPoint();
            return m_h.canvasToScreen(ImVec2(p.x + jitter.x, p.y + jitter.y));
        };
    }
    // dx shifts the point sideways in canvas units and may carry it past the slider's end. With a
    // slider from x = 100 to 200, along = 0.25 and dx = 40 give 165. Each call draws its own
    // `along`, so a drag made from two calls moves by more or less than dx.
    Target slider(BaseNode* n, float dx = 0.0f)
    {
        const float along = uniform(0.1f, 0.9f);
        return [this, n, along, dx] {
            if (!m_entries.count(n))
                return m_lastTarget;
            const ImRect r = seen(n).lastItem;
            return m_h.canvasToScreen(ImVec2(r.Min.x + along * r.GetWidth() + dx, r.GetCenter().y));
        };
    }
    // The lambda keeps a raw address and uses it just for comparison; the link is read through a
    // lock taken in that same pass. Holding a shared_ptr in the lambda instead would keep a
    // deleted link alive and hide the very errors the soak looks for.
    Target linkMiddle()
    {
        std::vector<Link*> links;
        for (const auto& weak : m_h.editor.links())
            if (auto l = weak.lock())
                links.push_back(l.get());
        if (links.empty())
            return canvasPoint();
        Link* chosen = links[pick(links.size())];
        const float t = uniform(0.2f, 0.8f), off = uniform(-2.0f, 2.0f);
        return [this, chosen, t, off] {
            for (const auto& weak : m_h.editor.links())
                if (auto l = weak.lock(); l && l.get() == chosen)
                {
                    const NodeGraph::LinkCurve c = NodeGraph::linkCurve(l->left()->pinPoint(), l->right()->pinPoint());
                    const float u = 1.0f - t;
                    // The Bernstein weights of a cubic Bezier curve, which sum to 1: at t = 0.5
                    // they are 0.125, 0.375, 0.375 and 0.125. The point is then moved up or down
                    // by at most 2 units, so the click lands near the curve and not just exactly
                    // on it.
                    const float w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
                    const ImVec2 p(w0 * c.p0.x + w1 * c.p1.x + w2 * c.p2.x + w3 * c.p3.x,
                                   w0 * c.p0.y + w1 * c.p1.y + w2 * c.p2.y + w3 * c.p3.y + off);
                    return m_h.canvasToScreen(p);
                }
            return m_lastTarget;
        };
    }
    // Reaches 40 pixels past each edge of the 1280 x 720 window, so some moves and releases happen
    // outside it.
    Target canvasPoint()
    {
        const ImVec2 p(uniform(-40.0f, 1320.0f), uniform(-40.0f, 760.0f));
        return [p] { return p; };
    }
    static bool onScreen(ImVec2 p) { return p.x >= 0.0f && p.y >= 0.0f && p.x < 1280.0f && p.y < 720.0f; }
    static ImVec2 clampToWindow(ImVec2 p)
    {
        return ImVec2(std::clamp(p.x, 5.0f, 1275.0f), std::clamp(p.y, 5.0f, 715.0f));
    }

    // Where a drag ends, given where it started.
    using Dest = std::function<ImVec2(ImVec2 start)>;
    static Dest to(Target t)
    {
        return [t](ImVec2) { return t(); };
    }
    // With keepInside the end is clamped to 5 pixels within the window, which can shorten the
    // drag; without it the mouse may leave the window with the button held.
    Dest by(ImVec2 delta, bool keepInside)
    {
        return [delta, keepInside](ImVec2 start) {
            const ImVec2 end(start.x + delta.x, start.y + delta.y);
            return keepInside ? clampToWindow(end) : end;
        };
    }

    // Called as an action is planned, which is in the frame where its first step runs. The trail
    // keeps the last 40 entries, enough to show what led up to a failure.
    void note(const std::string& what)
    {
        ++m_actions;
        m_trail.push_back("frame " + std::to_string(m_frame) + ": " + what);
        if (m_trace)
            std::printf("%s (%zu links)\n", m_trail.back().c_str(), m_listedLinks.size());
        if (m_trail.size() > 40)
            m_trail.pop_front();
    }

    void move(Target t)
    {
        m_pending.push_back([this, t] {
            // Evaluated as the step runs, after any change made by earlier frames, and stored so
            // that targets whose node or link has vanished can fall back on it.
            m_lastTarget = t();
            m_h.host.mouseMove(m_lastTarget);
        });
    }
    void button(int b, bool down)
    {
        m_pending.push_back([this, b, down] { down ? m_h.host.mouseDown(b) : m_h.host.mouseUp(b); });
    }
    // An empty step still uses up a frame, in which the editor updates and the invariants are
    // checked.
    void idle(int frames)
    {
        for (int i = 0; i < frames; ++i)
            m_pending.push_back([] {});
    }
    // The key is down for exactly `held` frames: the press goes in before the first, held - 1
    // empty steps follow, and the release goes in before the next one.
    void key(ImGuiKey k, int held = 1)
    {
        m_pending.push_back([this, k] { m_h.host.keyDown(k); });
        idle(held - 1);
        m_pending.push_back([this, k] { m_h.host.keyUp(k); });
    }
    void click(Target t, int b = ImGuiMouseButton_Left)
    {
        move(t);
        button(b, true);
        button(b, false);
    }
    // Press at from, move in a few steps to wherever `dest` is by then, release there.
    void drag(Target from, Dest dest, int b = ImGuiMouseButton_Left)
    {
        // Shared between the steps of this drag: the first one fills it when it runs and the later
        // ones read it, so the start is where the mouse really went down and not a guess made
        // while planning.
        auto start = std::make_shared<ImVec2>();
        move([from, start] { return *start = from(); });
        button(b, true);
        const int steps = 1 + (int)pick(6);
        for (int i = 1; i <= steps; ++i)
        {
            // Moves in equal parts, reaching the end exactly at f = 1: from x = 100 to 400 in 3
            // steps gives 200, 300 and 400. The destination is computed anew at each step, so a
            // target that moves during the drag is followed.
            const float f = (float)i / (float)steps;
            move([dest, start, f] {
                const ImVec2 end = dest(*start);
                return ImVec2(start->x + (end.x - start->x) * f, start->y + (end.y - start->y) * f);
            });
        }
        button(b, false);
    }

    // The roll from 0 to 99 is compared with rising limits, so a branch's share is the distance
    // from the limit before it; link drags get 50 - 26 = 24 of 100. The slider branches also need
    // a slider, and otherwise their rolls 50 to 59 fall through to the link click. Where an action
    // has no suitable target, plan() starts over before noting or queueing anything.
    void plan()
    {
        BaseNode* n = anyNode();
        const int roll = (int)pick(100);
        if (n && !onScreen(header(n)()) && chance(0.5))
        {
            // Looking for a node that is out of sight: pan it towards the middle, zoom back.
            note("pan towards " + n->title());
            const ImVec2 at = header(n)();
            const ImVec2 start(uniform(200.0f, 1080.0f), uniform(150.0f, 570.0f));
            // The distance is what would bring the node to the centre, but the clamped end may cut
            // it short. A node at x = 2000 needs -1360; starting at 700, the mouse stops at 5 and
            // the view moves by 695, leaving the rest for later pans.
            drag([start] { return start; }, by(ImVec2(640.0f - at.x, 360.0f - at.y), true), ImGuiMouseButton_Middle);
            if (m_h.editor.context().scaleTarget() < 0.6f && chance(0.3))
                key(ImGuiKey_R);
        }
        else if (!n || roll < 4)
        {
            note("idle");
            idle(1 + (int)pick(4));
        }
        else if (roll < 16)
        {
            note((m_ctrl ? "ctrl-click header of " : "click header of ") + n->title());
            click(header(n));
        }
        else if (roll < 26)
        {
            note("drag header of " + n->title());
            drag(header(n), by(ImVec2(uniform(-300.0f, 300.0f), uniform(-200.0f, 200.0f)), chance(0.9)));
        }
        else if (roll < 50)
        {
            // Mostly an output and an input of two nodes, dragged either way; now and then a
            // pairing the pins refuse (two outputs, two inputs, one node).
            const int kind = (int)pick(10);
            // Kinds 0 to 5 drag from output to input and 6 and 7 the other way. Kind 8 joins two
            // outputs, possibly of the same node, and kind 9 drags an input of n back onto itself.
            BaseNode* from = n;
            BaseNode* to = anyNode();
            bool fromOut = true, toOut = false;
            if (kind < 8)
            {
                // Usually two sockets in sight, as a person would pick them.
                const bool inSight = chance(0.85);
                // Judged as things stand now, with a jitter of its own, so the socket may still be
                // out of sight by the time the drag gets there.
                auto visible = [&](BaseNode* x, bool output) { return !inSight || onScreen(socket(x, output)()); };
                from = anyNode([&](BaseNode* x) { return !x->outs().empty() && visible(x, true); });
                to = anyNode([&](BaseNode* x) { return x != from && !x->ins().empty() && visible(x, false); });
                if (!from || !to)
                    return plan();
                if (kind >= 6)
                    std::swap(from, to), fromOut = false, toOut = true;
            }
            else if (kind == 8)
                toOut = true;
            else
                fromOut = false, to = n;
            note("link drag " + from->title() + (fromOut ? ".out" : ".in") + " -> " + to->title() + (toOut ? ".out" : ".in"));
            // The local variable `to` hides the member function of that name, hence this->.
            drag(socket(from, fromOut), this->to(socket(to, toOut)));
        }
        else if (roll < 57 && hasSlider(n))
        {
            const float dx = uniform(-150.0f, 150.0f);
            note("slider drag on " + n->title());
            drag(slider(n), to(slider(n, dx)));
        }
        else if (roll < 60 && hasSlider(n))
        {
            note("type into the slider of " + n->title());
            // Ctrl+click turns an ImGui slider into a text field. Ctrl is pressed and released
            // around the click unless an earlier action already holds it; releasing it in that
            // case would put the real key state out of step with m_ctrl.
            const bool ctrlWasDown = m_ctrl;
            if (!ctrlWasDown)
                m_pending.push_back([this] { m_h.host.ctrl(true); });
            click(slider(n));
            if (!ctrlWasDown)
                m_pending.push_back([this] { m_h.host.ctrl(false); });
            // Mixes plain digits with a lone sign, a letter, and numbers such as 99999999999 that
            // do not fit a 32-bit int. The picks below use the literal sizes 10 and 4, so they
            // have to change along with these arrays.
            static const char* texts[] = {"-", "1", "9", "0", "5", "-300", "12", "99999999999", "x", "7"};
            for (int i = 0, k = 1 + (int)pick(4); i < k; ++i)
            {
                const char* s = texts[pick(10)];
                m_pending.push_back([this, s] { m_h.host.text(s); });
            }
            static const ImGuiKey ends[] = {ImGuiKey_Enter, ImGuiKey_Escape, ImGuiKey_Tab, ImGuiKey_Delete};
            key(ends[pick(4)]);
        }
        else if (roll < 65)
        {
            note("click a link");
            click(linkMiddle());
        }
        else if (roll < 70)
        {
            note("click empty canvas");
            click(canvasPoint(), chance(0.15) ? ImGuiMouseButton_Right : ImGuiMouseButton_Left);
        }
        else if (roll < 73)
        {
            // Nothing is deleted by this action unless at least nine nodes are live, so the graph
            // does not run empty.
            if (live().size() <= 8)
                return plan();
            const int held = chance(0.2) ? 2 + (int)pick(40) : 1;  // held long enough, it repeats
            note("Delete held " + std::to_string(held) + " frames");
            key(ImGuiKey_Delete, held);
        }
        else if (roll < 79)
        {
            note("wheel");
            move(chance(0.5) ? header(n) : canvasPoint());
            const float dy = uniform(-3.0f, 3.0f);
            m_pending.push_back([this, dy] { m_h.host.wheel(dy); });
        }
        else if (roll < 84)
        {
            // Pan, usually bringing a node back towards the middle of the window.
            note("middle-button drag");
            const ImVec2 mid(uniform(300.0f, 980.0f), uniform(200.0f, 520.0f));
            if (chance(0.7))
                drag(header(n), to([mid] { return mid; }), ImGuiMouseButton_Middle);
            else
                drag(canvasPoint(), to(canvasPoint()), ImGuiMouseButton_Middle);
        }
        else if (roll < 86)
        {
            note("R");
            key(ImGuiKey_R);
        }
        else if (roll < 91)
        {
            // Stays in force until this branch is rolled again, so clicks, drags and key presses
            // in between happen with Ctrl held.
            m_ctrl = !m_ctrl;
            note(m_ctrl ? "Ctrl down" : "Ctrl up");
            const bool down = m_ctrl;
            m_pending.push_back([this, down] { m_h.host.ctrl(down); });
        }
        else if (roll < 93)
        {
            note("mouse leaves the window");
            m_pending.push_back([this] { m_h.host.mouseLeave(); });
        }
        else if (roll < 96)
        {
            // A fast hand: press and release within one frame, on a socket or a header.
            note("fast click");
            const Target t = chance(0.5) ? socket(n, chance(0.5)) : header(n);
            m_pending.push_back([this, t] {
                m_lastTarget = t();
                m_h.host.mouseMove(m_lastTarget);
                m_h.host.mouseDown(ImGuiMouseButton_Left);
                m_h.host.mouseUp(ImGuiMouseButton_Left);
            });
        }
        else
        {
            note("move the mouse");
            move(chance(0.5) ? socket(n, chance(0.5)) : canvasPoint());
        }
    }

    bool hasSlider(BaseNode* n) const
    {
        const Kind k = m_entries.at(n).kind;
        return k == Kind::Brightness || k == Kind::Contrast || k == Kind::Exposure;
    }

    // One host frame; now and then a node from the factory first, as the application's menu does.
    void step()
    {
        // Keeps the population in a useful range: below 10 nodes a new one comes in 5 % of frames,
        // from 10 to 27 in 0.4 %, and from 28 on none is added here.
        const size_t count = live().size();
        const double p = count < 10 ? 0.05 : count < 28 ? 0.004 : 0.0;
        // Frame 0 is the layout frame and gets no extra node.
        const bool adding = m_frame > 0 && chance(p);
        const Kind k = (Kind)pick((bool)m_config.addPreview ? 5 : 4);
        const bool unreadable = chance(0.15);
        const ImVec2 screen(uniform(40.0f, 1100.0f), uniform(40.0f, 600.0f));
        m_h.host.frame([&] {
            if (adding)
            {
                const NodeGraph::ContainedContext& c = m_h.editor.context();
                // Undoes the canvas transform to find the grid position under a window point, then
                // rounds it to a multiple of 10. With screen.x = 640, origin 40, scale 2 and
                // scroll 13 it is 600 / 2 - 13 = 287, which becomes 290.
                ImVec2 grid((screen.x - c.origin().x) / c.scale() - c.scroll().x,
                            (screen.y - c.origin().y) / c.scale() - c.scroll().y);
                grid = ImVec2(std::round(grid.x / 10.0f) * 10.0f, std::round(grid.y / 10.0f) * 10.0f);
                add(k, grid, unreadable);
                note("node added");
            }
            m_h.editor.update();
        });
    }

    // --- invariants ----------------------------------------------------------------------

    bool expect(bool ok, const std::function<std::string()>& what)
    {
        // The message comes as a function so that its text is built just on failure; this runs
        // many times per frame. Callers use the returned value to stop before touching something
        // that was just found to be invalid.
        ++m_checks;
        if (!ok)
            fail(what());
        return ok;
    }
    void fail(const std::string& what)
    {
        // Only the first failure is kept, since it is the one closest to the cause.
        if (m_failure.empty())
            m_failure = "frame " + std::to_string(m_frame) + ": " + what;
    }

    Seen& seen(BaseNode* n)
    {
        switch (m_entries.at(n).kind)
        {
        case Kind::Load: return static_cast<Watched<LoadImage>*>(n)->seen;
        case Kind::Brightness: return static_cast<Watched<SimpleBrightness>*>(n)->seen;
        case Kind::Contrast: return static_cast<Watched<Contrast>*>(n)->seen;
        case Kind::Exposure: return static_cast<Watched<Exposure>*>(n)->seen;
        case Kind::Preview: break;
        }
        return m_config.previewSeen(n);
    }

    // The cast is unchecked: it relies on every output in this graph carrying an ImageBundle. A
    // node kind with another output type would need its own handling here and in the link checks.
    static const ImageBundle& pinValue(const Pin* out) { return static_cast<const OutPin<ImageBundle>*>(out)->val(); }

    // Several nodes share a title, so the address is added to tell them apart.
    std::string name(const BaseNode* n) const
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, " (node %p)", (const void*)n);
        return n->title() + buf;
    }

    // The order of the parts matters. Dead nodes are dropped first, by address alone, then the
    // live pins are collected, and just then are links, interaction pointers and image records
    // examined. Each part dereferences what the ones before have shown to be alive, and check()
    // returns at a failure that would make going on unsafe.
    void check()
    {
        const auto& map = m_h.editor.nodes();

        // The editor's map is the one owner: forget what it dropped, and know all it holds.
        for (auto it = m_entries.begin(); it != m_entries.end();)
            if (!map.count(reinterpret_cast<uint64_t>(it->first)))
            {
                // The entry's pointer may already be freed, so it has been used as a number for
                // the lookup and not followed.
                it = m_entries.erase(it);
                ++m_deleted;
            }
            else
                ++it;
        m_order.erase(std::remove_if(m_order.begin(), m_order.end(), [&](BaseNode* n) { return !m_entries.count(n); }),
                      m_order.end());
        expect(map.size() == m_entries.size(), [&] { return "the editor holds nodes the soak did not add"; });
        std::unordered_set<const Pin*> livePins;
        for (const auto& [uid, node] : map)
        {
            expect(node && uid == reinterpret_cast<uint64_t>(node.get()) && node->uid() == uid,
                   [&] { return "a node's key is not its address"; });
            expect(m_entries.count(node.get()) == 1, [&] { return "unknown node " + name(node.get()); });
            for (const auto& p : node->ins())
                livePins.insert(p.get());
            for (const auto& p : node->outs())
                livePins.insert(p.get());
        }
        m_mostNodes = std::max(m_mostNodes, map.size());
        // The tests in the loop above do not return by themselves, so a failure among them stops
        // the check here.
        if (!m_failure.empty())
            return;

        // Every link in the editor's list is dead, or joins a live output to a live input, is
        // owned by that input and known to that output; each appears once.
        std::unordered_set<const Link*> listed;
        for (const auto& weak : m_h.editor.links())
        {
            // The editor's list may still hold expired entries, which are skipped; the temporary
            // lock ends with this pass, leaving ownership as it was.
            const std::shared_ptr<Link> link = weak.lock();
            if (!link)
                continue;
            const Pin* l = link->left();
            const Pin* r = link->right();
            // The conditions run from left to right and stop at the first failure, so a pin's type
            // is not read until its address has been found among the live pins.
            if (!expect(listed.insert(link.get()).second, [] { return "a link is listed twice"; }) ||
                !expect(livePins.count(l) && livePins.count(r), [] { return "a listed link has a pin of no live node"; }) ||
                !expect(l->type() == NodeGraph::PinType_Output && r->type() == NodeGraph::PinType_Input,
                        [] { return "a listed link does not run from an output to an input"; }) ||
                !expect(const_cast<Pin*>(r)->getLink().lock() == link, [] { return "a listed link is not its input's"; }))
                return;
            // Counts how often the output lists this link. Zero means the output does not know it,
            // and two or more mean it was registered repeatedly.
            int onOutput = 0;
            for (const auto& w : static_cast<const OutPin<ImageBundle>*>(l)->links())
                onOutput += w.lock() == link;
            if (!expect(onOutput == 1, [&] { return "a listed link is on its output " + std::to_string(onOutput) + " times"; }))
                return;
        }
        m_mostLinks = std::max(m_mostLinks, listed.size());
        // A link counts as new when its address was not in the previous frame's set, so the set is
        // replaced after the counting.
        for (const Link* l : listed)
            if (!m_listedLinks.count(l))
                ++m_linksMade;
        m_listedLinks = std::move(listed);

        size_t connectedInputs = 0;
        for (const auto& [uid, node] : map)
        {
            for (const auto& in : node->ins())
            {
                const std::shared_ptr<Link> link = in->getLink().lock();
                if (!expect(in->isConnected() == (link != nullptr), [] { return "an input's isConnected() is wrong"; }))
                    return;
                if (!link)
                    continue;
                // The loop above went from links to pins, and this one goes from pins to links. An
                // input holds at most one link, so the number of connected inputs must equal the
                // number of live links; a difference means one side kept something the other has
                // lost.
                ++connectedInputs;
                if (!expect(link->right() == in.get(), [] { return "an input holds a link that ends elsewhere"; }) ||
                    !expect(livePins.count(link->left()) == 1, [] { return "an input is linked to a dead output"; }) ||
                    !expect(m_listedLinks.count(link.get()) == 1, [] { return "an input's link is not in the editor's list"; }))
                    return;
            }
            for (const auto& out : node->outs())
            {
                const auto& links = static_cast<const OutPin<ImageBundle>*>(out.get())->links();
                if (!expect(out->isConnected() == !links.empty(), [] { return "an output's isConnected() is wrong"; }))
                    return;
                for (const auto& w : links)
                {
                    const std::shared_ptr<Link> link = w.lock();
                    // Stricter than for the editor's list: an output may not hold an expired link
                    // even for one frame, because isConnected() has to agree with whether its list
                    // is empty.
                    if (!expect(link != nullptr, [&] { return "output of " + name(node.get()) + " keeps a dead link"; }) ||
                        !expect(link->left() == out.get(), [] { return "an output lists a link that does not start on it"; }) ||
                        !expect(livePins.count(link->right()) == 1, [] { return "an output lists a link to a dead input"; }))
                        return;
                }
            }
        }
        if (!expect(connectedInputs == m_listedLinks.size(), [&] {
                return std::to_string(connectedInputs) + " connected inputs but " +
                       std::to_string(m_listedLinks.size()) + " live links";
            }))
            return;

        // No dangling interaction pointer.
        if (!expect(!m_h.editor.hoveredNode() || m_entries.count(m_h.editor.hoveredNode()),
                    [] { return "the hovered node is not a live node"; }) ||
            !expect(!m_h.editor.hoveredPin() || livePins.count(m_h.editor.hoveredPin()),
                    [] { return "the hovered pin is not a pin of a live node"; }) ||
            !expect(!m_h.editor.dragOutPin() || livePins.count(m_h.editor.dragOutPin()),
                    [] { return "the dragged pin is not a pin of a live node"; }))
            return;

        // Every producer's output record, and its buffer.
        std::unordered_map<const uint8_t*, BaseNode*> owners;
        std::vector<BaseNode*> previews;
        for (BaseNode* n : live())
        {
            Entry& e = m_entries.at(n);
            if (e.kind == Kind::Preview)
            {
                previews.push_back(n);
                continue;
            }
            const ImageBundle& img = e.kind == Kind::Load ? static_cast<Watched<LoadImage>*>(n)->image() : result(n);
            const ImageBundle& onPin = pinValue(n->outs().at(0).get());
            if (!expect(onPin.loaded == img.loaded && onPin.data == img.data && onPin.width == img.width &&
                            onPin.height == img.height && onPin.channels == img.channels && onPin.uuid == img.uuid,
                        [&] { return name(n) + ": the output pin does not carry the node's record"; }))
                return;
            if (img.loaded && img.data)
            {
                // Two loaded producers may not point at the same pixels; otherwise one of them
                // replacing or freeing its buffer would pull it from under the other.
                auto [it, fresh] = owners.emplace(img.data, n);
                if (!expect(fresh, [&] { return name(n) + " and " + name(it->second) + " share one buffer"; }))
                    return;
            }
            if (e.kind == Kind::Load)
                checkLoad(n, e, img);
            else
                checkAdjustment(n, e, img);
            if (!m_failure.empty())
                return;
        }
        if (!previews.empty())
        {
            // Run once for all previews together. The function adds its own tests to m_checks and
            // returns the first problem as text.
            const std::string problem = m_config.checkPreviews(previews, m_checks);
            expect(problem.empty(), [&] { return problem; });
        }
        expect(m_errors->problem().empty(), [&] { return m_errors->problem(); });
    }

    // The default case stands for Exposure, so this, sliderValue() and formula() may be called for
    // adjustment nodes only; any other kind would be cast to the wrong type.
    const ImageBundle& result(BaseNode* n) const
    {
        switch (m_entries.at(n).kind)
        {
        case Kind::Brightness: return static_cast<Watched<SimpleBrightness>*>(n)->image();
        case Kind::Contrast: return static_cast<Watched<Contrast>*>(n)->image();
        default: return static_cast<Watched<Exposure>*>(n)->image();
        }
    }
    int sliderValue(BaseNode* n) const
    {
        switch (m_entries.at(n).kind)
        {
        case Kind::Brightness: return static_cast<Watched<SimpleBrightness>*>(n)->value();
        case Kind::Contrast: return static_cast<Watched<Contrast>*>(n)->value();
        default: return static_cast<Watched<Exposure>*>(n)->value();
        }
    }
    adjust::SampleFn formula(BaseNode* n) const
    {
        switch (m_entries.at(n).kind)
        {
        case Kind::Brightness: return adjust::brightnessSample;
        case Kind::Contrast: return adjust::contrastSample;
        default: return adjust::exposureSample;
        }
    }

    void checkLoad(BaseNode* n, Entry& e, const ImageBundle& img)
    {
        if (e.file->rgba.empty())
        {
            expect(!img.loaded && img.uuid.empty(), [&] { return name(n) + " loaded the unreadable " + e.path; });
            return;
        }
        // The record has 4 channels whatever the file had, so the grey and RGB files are compared
        // in their expanded form. The tag must be 36 characters, the length of a UUID in text: 32
        // hex digits and 4 hyphens.
        if (!expect(img.loaded && img.channels == 4 && img.width == e.file->width && img.height == e.file->height &&
                        img.uuid.size() == 36,
                    [&] {
                        return name(n) + " does not hold " + e.path + " as a 4-channel record (loaded " +
                               std::to_string(img.loaded) + ", " + std::to_string(img.width) + " x " +
                               std::to_string(img.height) + " x " + std::to_string(img.channels) + ")";
                    }))
            return;
        // The first tag seen is remembered, and from then on it may not change, because the node
        // goes on showing the same file.
        if (e.tag.empty())
            e.tag = img.uuid;
        expect(img.uuid == e.tag, [&] { return name(n) + ": a Load Image tag changed"; });
        expect(nodetest::bytes(img) == e.file->rgba, [&] { return name(n) + ": pixels differ from " + e.path; });
        ++m_loadsChecked;
    }

    // Ready exactly when this frame's input was loaded; then a buffer of exactly width x height x
    // channels bytes holding the formula applied to the input seen, alpha copied.
    void checkAdjustment(BaseNode* n, Entry& e, const ImageBundle& img)
    {
        const Seen& s = seen(n);
        // Compared with the input recorded during draw(), not with what the producer's pin holds
        // now, since a producer drawn later in the frame may have changed it in the meantime.
        if (!expect(img.loaded == s.input.loaded, [&] {
                return name(n) + (img.loaded ? " is Ready without a loaded input" : " is Empty with a loaded input");
            }))
            return;
        if (!img.loaded)
        {
            expect(img.data == nullptr, [&] { return name(n) + " is Empty but keeps a buffer"; });
            // With no result there is nothing for the next one to be compared with, so the tag
            // rule starts afresh.
            e.lastTag.clear();
            return;
        }
        const int64_t bytes = byteCount(img);
        if (!expect(img.width == s.input.width && img.height == s.input.height && img.channels == s.input.channels,
                    [&] { return name(n) + ": result dimensions differ from its input's"; }))
            return;
        if (bytes > 0)
        {
            // The size asked for at allocation must match the dimensions exactly; a 24 x 16 image
            // with 4 channels needs 1536 bytes. A buffer kept from an input of another size would
            // be found here even if it were large enough.
            auto it = allocations().find(img.data);
            if (!expect(it != allocations().end() && (int64_t)it->second == bytes, [&] {
                    return name(n) + ": buffer of " + (it == allocations().end() ? std::string("unknown size") :
                                                       std::to_string(it->second)) + " bytes for " +
                           std::to_string(bytes);
                }))
                return;
        }
        const adjust::SampleFn f = formula(n);
        const int value = sliderValue(n);
        Bytes expectBytes = s.bytes;
        // The position within the pixel decides: with 4 channels, byte 7 gives 7 % 4 = 3 and is
        // alpha, so it stays as it was, while byte 6 goes through the formula. With 3 channels or
        // fewer all bytes are adjusted.
        for (size_t i = 0; i < expectBytes.size(); ++i)
            if ((int)(i % (size_t)img.channels) < 3)
                expectBytes[i] = (uint8_t)f(expectBytes[i], value);
        const Bytes got = nodetest::bytes(img);
        if (!expect(got == expectBytes, [&] { return name(n) + ": pixels are not the formula of its input at " + std::to_string(value); }))
            return;
        // Consumers compare tags: an unchanged tag must mean unchanged content.
        expect(img.uuid != e.lastTag || got == e.lastBytes, [&] { return name(n) + ": content changed under the same tag"; });
        // Stored after the comparison, as the state the next frame is measured against. A new tag
        // over equal bytes is accepted; the rule forbids just the reverse.
        e.lastTag = img.uuid;
        e.lastBytes = got;
        ++m_resultsChecked;
    }

    harness::EditorHost& m_h;
    // Declared before m_dir and m_rng, whose initialisers read the seed from it; members are
    // initialised in the order of declaration.
    Config m_config;
    // One per run, so that soaks running side by side never read each other's half-written files.
    const std::string m_dir = nodetest::dataPath("soak-" + std::to_string((long)getpid()) + "-" + std::to_string(m_config.seed));
    // The generator's sequence is fixed by the C++ standard, but the distributions built on it are
    // not, so a seed replays reliably with the same standard library.
    std::mt19937_64 m_rng;
    std::vector<SoakFile> m_files;
    std::unique_ptr<ErrorLines> m_errors;
    void* (*m_previousAllocate)(size_t) = nullptr;

    std::map<BaseNode*, Entry> m_entries;  // the live nodes, as far as the soak knows
    std::vector<BaseNode*> m_order;        // the live nodes in the order they were added
    std::deque<std::function<void()>> m_pending;
    std::deque<std::string> m_trail;
    std::unordered_set<const Link*> m_listedLinks;
    ImVec2 m_lastTarget = ImVec2(640.0f, 360.0f);
    // The Ctrl state chosen by the toggle action; the short press around typing into a slider does
    // not change it.
    bool m_ctrl = false;
    const bool m_trace = std::getenv("VARN_SOAK_TRACE") != nullptr;  // print every action as it starts

    long m_frame = 0;
    long m_checks = 0;
    long m_actions = 0;
    long m_added = 0;
    long m_deleted = 0;
    long m_linksMade = 0;
    long m_failedDraws = 0;
    long m_resultsChecked = 0;
    long m_loadsChecked = 0;
    size_t m_mostLinks = 0;
    size_t m_mostNodes = 0;
    std::string m_failure;
};

// Runs one soak on a fresh editor and reports through gtest; the seed is printed first, so that
// even a sanitizer abort leaves it in the log.
inline void runSoak(harness::EditorHost& h, Config config, const char* variant)
{
    std::printf("%s soak: seed %" PRIu64 " (replay with VARN_SOAK_SEED=%" PRIu64 "), %ld frames\n", variant,
                config.seed, config.seed, config.frames);
    // Output to a pipe or file is buffered, and an abort would discard it, so the seed line is
    // pushed out before the run starts.
    std::fflush(stdout);
    const uint64_t seed = config.seed;
    Driver d(h, std::move(config));
    const bool ok = d.run();
    std::printf("%s soak: %s\n", variant, d.figures().c_str());
    // The failure text and the trail live in the Driver, so the report is made while it still
    // exists.
    EXPECT_TRUE(ok) << d.failure() << "\nseed " << seed << " (replay: VARN_SOAK_SEED=" << seed
                    << ", VARN_SOAK_TRACE=1 prints every action; the editor's node order follows heap "
                       "addresses, which has not changed a run so far, but `setarch -R` rules it out)\n"
                       "last actions:\n"
                    << d.trail();
}

} // namespace soak
