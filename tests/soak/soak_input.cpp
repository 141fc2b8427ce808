// The soak's input: random but plausible actions, planned as batches of events (one batch a
// frame) whose screen targets are computed when the batch runs.
#include "soak_driver.h"

#include "NodeEditorInternal.h"

#include <algorithm>
#include <cstdio>

namespace soak
{


// Zero gives index 0 without drawing a number, so a caller that indexes a container must rule out
// the empty case first.
size_t Driver::pick(size_t n) { return n ? (size_t)(m_rng() % n) : 0; }
float Driver::uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(m_rng); }
bool Driver::chance(double p) { return std::bernoulli_distribution(p)(m_rng); }

// Filters a copy of the live nodes and picks one evenly. The result is null when no node passes,
// which callers have to handle.
BaseNode* Driver::anyNode(const std::function<bool(BaseNode*)>& which)
{
    std::vector<BaseNode*> nodes = live();
    if (which)
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](BaseNode* x) { return !which(x); }), nodes.end());
    return nodes.empty() ? nullptr : nodes[pick(nodes.size())];
}

// The random offsets are drawn now, but the node's position is read when the target is called, so
// the point follows a node that has moved since. Until m_entries confirms the node, n serves only
// as a key; if it was deleted meanwhile, the pointer's last target is used instead.
Driver::Target Driver::header(BaseNode* n)
{
    const ImVec2 d(uniform(-12.0f, 1.0f), uniform(-5.0f, 13.0f));
    const float along = uniform(0.0f, 1.0f);
    return [this, n, d, along] {
        if (!m_entries.count(n))
            return m_lastTarget;
        return m_h.toScreen(ImVec2(n->pos().x + d.x + along * (n->size().x + 12.0f), n->pos().y + d.y));
    };
}
Driver::Target Driver::socket(BaseNode* n, bool output)
{
    // The square reaches 4 units from the pin point, so 3.5 leaves half a unit of margin on each
    // side.
    const ImVec2 jitter(uniform(-3.5f, 3.5f), uniform(-3.5f, 3.5f));
    return [this, n, output, jitter] {
        if (!m_entries.count(n))
            return m_lastTarget;
        const auto& pins = output ? n->outs() : n->ins();
        if (pins.empty())
            return m_h.toScreen(n->pos());
        const ImVec2 p = pins[0]->pinPoint();
        return m_h.canvasToScreen(ImVec2(p.x + jitter.x, p.y + jitter.y));
    };
}
// Only for nodes that pass hasSlider. The rectangle is the one recorded in Seen. Each call draws
// its own place along it, so a drag from slider(n) to slider(n, dx) does not travel exactly dx: on
// a 100 unit slider, places 0.2 and 0.7 with dx 30 give 80 units.
Driver::Target Driver::slider(BaseNode* n, float dx)
{
    const float along = uniform(0.1f, 0.9f);
    return [this, n, along, dx] {
        if (!m_entries.count(n))
            return m_lastTarget;
        const ImRect r = seen(n).lastItem;
        return m_h.canvasToScreen(ImVec2(r.Min.x + along * r.GetWidth() + dx, r.GetCenter().y));
    };
}
// The link is chosen at planning and looked up again by address when the target runs. The stored
// pointer is only compared, not followed, so a link removed in between falls back to the last
// target. With no live link at all, a random canvas point stands in.
Driver::Target Driver::linkMiddle()
{
    std::vector<Link*> links;
    for (const auto& weak : m_h.editor.links())
        if (auto l = weak.lock())
            links.push_back(l.get());
    if (links.empty())
        return canvasPoint();
    Link* chosen = links[pick(links.size())];
    // Staying between 0.2 and 0.8 keeps the point away from the sockets at both ends of the curve.
    const float t = uniform(0.2f, 0.8f), off = uniform(-2.0f, 2.0f);
    return [this, chosen, t, off] {
        for (const auto& weak : m_h.editor.links())
            if (auto l = weak.lock(); l && l.get() == chosen)
            {
                const NodeGraph::LinkCurve c = NodeGraph::linkCurve(l->left()->pinPoint(), l->right()->pinPoint());
                const float u = 1.0f - t;
                // Cubic Bezier weights, which add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375
                // and 0.125.
                const float w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
                const ImVec2 p(w0 * c.p0.x + w1 * c.p1.x + w2 * c.p2.x + w3 * c.p3.x,
                               w0 * c.p0.y + w1 * c.p1.y + w2 * c.p2.y + w3 * c.p3.y + off);
                return m_h.canvasToScreen(p);
            }
        return m_lastTarget;
    };
}
Driver::Target Driver::canvasPoint()
{
    // These are already window coordinates, and reach up to 40 pixels past each edge of the 1280 x
    // 720 window, so some targets lie outside it.
    const ImVec2 p(uniform(-40.0f, 1320.0f), uniform(-40.0f, 760.0f));
    return [p] { return p; };
}
bool Driver::onScreen(ImVec2 p) { return p.x >= 0.0f && p.y >= 0.0f && p.x < 1280.0f && p.y < 720.0f; }
ImVec2 Driver::clampToWindow(ImVec2 p)
{
    return ImVec2(std::clamp(p.x, 5.0f, 1275.0f), std::clamp(p.y, 5.0f, 715.0f));
}

Driver::Dest Driver::to(Target t)
{
    return [t](ImVec2) { return t(); };
}
// With keepInside the end stays 5 pixels or more from the window's edge: a start at x = 1200 moved
// by 200 ends at 1275, not 1400.
Driver::Dest Driver::by(ImVec2 delta, bool keepInside)
{
    return [delta, keepInside](ImVec2 start) {
        const ImVec2 end(start.x + delta.x, start.y + delta.y);
        return keepInside ? clampToWindow(end) : end;
    };
}

// Called while planning, so the frame number is the one in which the action was planned; its
// batches run later. The trail keeps the newest 40 entries.
void Driver::note(const std::string& what)
{
    ++m_actions;
    m_trail.push_back("frame " + std::to_string(m_frame) + ": " + what);
    if (m_trace)
        std::printf("%s (%zu links)\n", m_trail.back().c_str(), m_listedLinks.size());
    if (m_trail.size() > 40)
        m_trail.pop_front();
}

void Driver::move(Target t)
{
    m_pending.push_back([this, t] {
        // Remembered so that later targets have somewhere to point when their node or link is
        // gone.
        m_lastTarget = t();
        m_h.host.mouseMove(m_lastTarget);
    });
}
void Driver::button(int b, bool down)
{
    m_pending.push_back([this, b, down] { down ? m_h.host.mouseDown(b) : m_h.host.mouseUp(b); });
}
void Driver::idle(int frames)
{
    for (int i = 0; i < frames; ++i)
        m_pending.push_back([] {});
}
// The release comes `held` batches after the press: 1 puts them in neighbouring frames, 3 leaves
// two empty frames between them.
void Driver::key(ImGuiKey k, int held)
{
    m_pending.push_back([this, k] { m_h.host.keyDown(k); });
    idle(held - 1);
    m_pending.push_back([this, k] { m_h.host.keyUp(k); });
}
// Three batches, so the press comes a frame after the pointer arrives and the release a frame
// after that.
void Driver::click(Target t, int b)
{
    move(t);
    button(b, true);
    button(b, false);
}
void Driver::drag(Target from, Dest dest, int b)
{
    // The start is known only once the first move runs, so the later batches share this slot and
    // read what that move stored. It must stay the first batch queued here.
    auto start = std::make_shared<ImVec2>();
    move([from, start] { return *start = from(); });
    button(b, true);
    const int steps = 1 + (int)pick(6);
    for (int i = 1; i <= steps; ++i)
    {
        // Equal fractions of the way, the last being 1, so the pointer reaches the destination
        // before the release. With four steps from x = 100 to 300 it visits 150, 200, 250 and 300.
        // dest is asked again at each step, so a destination that moves is followed.
        const float f = (float)i / (float)steps;
        move([dest, start, f] {
            const ImVec2 end = dest(*start);
            return ImVec2(start->x + (end.x - start->x) * f, start->y + (end.y - start->y) * f);
        });
    }
    button(b, false);
}

// One roll from 0 to 99 is tested against rising limits, so the gap between two limits is a chance
// in percent: dragging a header, 16 to 25, gets 10. The order of the branches matters. A roll of
// 50 to 59 on a node without a slider falls through to the link click, and a null n is caught by
// the idle branch before later ones use it. Branches that find nothing suitable call plan again
// before they queue or note anything.
void Driver::plan()
{
    BaseNode* n = anyNode();
    const int roll = (int)pick(100);
    if (n && !onScreen(header(n)()) && chance(0.5))
    {
        // Looking for a node that is out of sight: pan it towards the middle, zoom back.
        note("pan towards " + n->title());
        const ImVec2 at = header(n)();
        const ImVec2 start(uniform(200.0f, 1080.0f), uniform(150.0f, 570.0f));
        // The end is clamped, so a distant node may take several pans: one at x = 3000 asks for
        // -2360, but a drag starting at 800 stops at 5.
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
        // outputs, and kind 9 drags from a node's input back to the same input.
        BaseNode* from = n;
        BaseNode* to = anyNode();
        bool fromOut = true, toOut = false;
        if (kind < 8)
        {
            // Usually two sockets in sight, as a person would pick them.
            const bool inSight = chance(0.85);
            auto visible = [&](BaseNode* x, bool output) { return !inSight || onScreen(socket(x, output)()); };
            from = anyNode([&](BaseNode* x) { return !x->outs().empty() && visible(x, true); });
            to = anyNode([&](BaseNode* x) { return x != from && !x->ins().empty() && visible(x, false); });
            if (!from || !to)
                return plan();
            // The search above always leaves the output's node in `from`; the swap makes the drag
            // start at the input.
            if (kind >= 6)
                std::swap(from, to), fromOut = false, toOut = true;
        }
        else if (kind == 8)
            toOut = true;
        else
            fromOut = false, to = n;
        note("link drag " + from->title() + (fromOut ? ".out" : ".in") + " -> " + to->title() + (toOut ? ".out" : ".in"));
        // The local `to` hides the member function, hence this->.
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
        // ImGui turns a slider into a text field on Ctrl+click. If an earlier action already holds
        // Ctrl it is left alone, since releasing it here would make m_ctrl wrong.
        const bool ctrlWasDown = m_ctrl;
        if (!ctrlWasDown)
            m_pending.push_back([this] { m_h.host.ctrl(true); });
        click(slider(n));
        if (!ctrlWasDown)
            m_pending.push_back([this] { m_h.host.ctrl(false); });
        // One to four of these are typed in a row, among them a lone sign, a letter and numbers of
        // great size.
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
        // Deleting waits until more than eight nodes are live, so this branch cannot empty the
        // graph.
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
        // m_ctrl changes at planning and the key event follows in its batch, which carries its own
        // copy of the new state.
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
    else if (roll < 98)
    {
        // Another file for a Load Image, between frames, as a choice in the file browser does.
        BaseNode* load = anyNode([this](BaseNode* x) { return m_entries.at(x).kind == Kind::Load; });
        if (!load)
            return plan();
        // Entries keep this pointer, so m_files must not be resized while the soak runs.
        const SoakFile* file = &m_files[pick(m_files.size())];
        note("new file for a Load Image: " + file->path.substr(file->path.find_last_of('/') + 1));
        m_pending.push_back([this, load, file] {
            // The lookup has to come before the cast, as the node may have been deleted since
            // planning.
            auto it = m_entries.find(load);
            if (it == m_entries.end())
                return;  // deleted meanwhile
            static_cast<Watched<nodes::LoadImage>*>(load)->setPath(file->path);
            it->second.file = file;
            it->second.path = file->path;
            // A new file brings a new tag. Without the reset checkLoad would report the change as
            // an error.
            it->second.tag.clear();
            ++m_fileChanges;
        });
    }
    else
    {
        note("move the mouse");
        move(chance(0.5) ? socket(n, chance(0.5)) : canvasPoint());
    }
}

// The node must have an entry; at() throws for an unknown one.
bool Driver::hasSlider(BaseNode* n) const
{
    const Kind k = m_entries.at(n).kind;
    return k == Kind::Brightness || k == Kind::Contrast || k == Kind::Exposure;
}

} // namespace soak
