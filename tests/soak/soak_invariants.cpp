// The soak's invariants, checked after every frame: one owner for every node and link, no
// dangling pointer, and every record and buffer what its inputs make it.
#include "soak_driver.h"

#include <algorithm>
#include <cstdio>

#include "nodes/Contrast.h"
#include "nodes/Exposure.h"
#include "nodes/SaveImage.h"
#include "nodes/SimpleBrightness.h"

namespace soak
{

// Counts every check, passed or not. The message is a callable, so its text is built only on
// failure. The result lets callers chain checks with || and leave before a later one follows a
// pointer that an earlier one has just found bad.
bool Driver::expect(bool ok, const std::function<std::string()>& what)
{
    ++m_checks;
    if (!ok)
        fail(what());
    return ok;
}
// Keeps the first failure only, since later ones may merely follow from it.
void Driver::fail(const std::string& what)
{
    if (m_failure.empty())
        m_failure = "frame " + std::to_string(m_frame) + ": " + what;
}

// The casts are unchecked and rely on the recorded kind matching the node's real type. Previews go
// through a function in the config, so this code needs no knowledge of their type.
Seen& Driver::seen(BaseNode* n)
{
    switch (m_entries.at(n).kind)
    {
    case Kind::Load: return static_cast<Watched<nodes::LoadImage>*>(n)->seen;
    case Kind::Brightness: return static_cast<Watched<nodes::SimpleBrightness>*>(n)->seen;
    case Kind::Contrast: return static_cast<Watched<nodes::Contrast>*>(n)->seen;
    case Kind::Exposure: return static_cast<Watched<nodes::Exposure>*>(n)->seen;
    case Kind::Save: return static_cast<Watched<nodes::SaveImage>*>(n)->seen;
    case Kind::Preview: break;
    }
    return m_config.previewSeen(n);
}

// An unchecked cast: the pin must be an output that carries an ImageBundle.
const core::ImageBundle& Driver::pinValue(const Pin* out) { return static_cast<const OutPin<core::ImageBundle>*>(out)->val(); }

// The address tells apart nodes that share a title.
std::string Driver::name(const BaseNode* n) const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, " (node %p)", (const void*)n);
    return n->title() + buf;
}

// The stages build on each other. Entries are first matched with the editor's map, then the live
// pins are collected, and links, pins and interaction pointers are tested against those sets. Only
// after that are records and pixels compared. A failure ends the pass before the next stage,
// because that stage follows pointers the earlier ones have vouched for.
void Driver::check()
{
    const auto& map = m_h.editor.nodes();

    // The editor's map is the one owner: forget what it dropped, and know all it holds.
    for (auto it = m_entries.begin(); it != m_entries.end();)
        if (!map.count(reinterpret_cast<uint64_t>(it->first)))
        {
            // The node may already be freed here. Its address was only compared as a number, and
            // erase gives the next valid iterator.
            it = m_entries.erase(it);
            ++m_deleted;
        }
        else
            ++it;
    m_order.erase(std::remove_if(m_order.begin(), m_order.end(), [&](BaseNode* n) { return !m_entries.count(n); }),
                  m_order.end());
    // After the loop above every entry is in the map, so equal sizes mean that both hold the same
    // nodes.
    expect(map.size() == m_entries.size(), [&] { return "the editor holds nodes the soak did not add"; });
    // Pins are kept by address, so a doubtful pointer can be looked up here without being
    // followed.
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
    // The loop above records failures without returning, so the pass stops here before links are
    // examined.
    if (!m_failure.empty())
        return;

    // Every link in the editor's list is dead, or joins a live output to a live input, is
    // owned by that input and known to that output; each appears once.
    std::unordered_set<const Link*> listed;
    for (const auto& weak : m_h.editor.links())
    {
        // Holding the shared pointer keeps the link alive while it is examined.
        const std::shared_ptr<Link> link = weak.lock();
        if (!link)
            continue;
        const Pin* l = link->left();
        const Pin* r = link->right();
        // The order matters: both pins must be known to be live before type() or getLink() is
        // called on them.
        if (!expect(listed.insert(link.get()).second, [] { return "a link is listed twice"; }) ||
            !expect(livePins.count(l) && livePins.count(r), [] { return "a listed link has a pin of no live node"; }) ||
            !expect(l->type() == NodeGraph::PinType_Output && r->type() == NodeGraph::PinType_Input,
                    [] { return "a listed link does not run from an output to an input"; }) ||
            !expect(const_cast<Pin*>(r)->getLink().lock() == link, [] { return "a listed link is not its input's"; }))
            return;
        // Counts how often the output lists this link. Zero means the output has lost it, two that
        // it was added twice.
        int onOutput = 0;
        for (const auto& w : static_cast<const OutPin<core::ImageBundle>*>(l)->links())
            onOutput += w.lock() == link;
        if (!expect(onOutput == 1, [&] { return "a listed link is on its output " + std::to_string(onOutput) + " times"; }))
            return;
    }
    m_mostLinks = std::max(m_mostLinks, listed.size());
    // A link counts as made when its address was absent after the previous check, so this has to
    // run before m_listedLinks is replaced. One that came and went between two checks is not
    // counted.
    for (const Link* l : listed)
        if (!m_listedLinks.count(l))
            ++m_linksMade;
    m_listedLinks = std::move(listed);

    // Links are now counted from the pins' side, to be set against the editor's list.
    size_t connectedInputs = 0;
    for (const auto& [uid, node] : map)
    {
        for (const auto& in : node->ins())
        {
            const std::shared_ptr<Link> link = in->getLink().lock();
            // Both directions are tested: an input may neither claim a link that is gone nor deny
            // one it has.
            if (!expect(in->isConnected() == (link != nullptr), [] { return "an input's isConnected() is wrong"; }))
                return;
            if (!link)
                continue;
            ++connectedInputs;
            if (!expect(link->right() == in.get(), [] { return "an input holds a link that ends elsewhere"; }) ||
                !expect(livePins.count(link->left()) == 1, [] { return "an input is linked to a dead output"; }) ||
                !expect(m_listedLinks.count(link.get()) == 1, [] { return "an input's link is not in the editor's list"; }))
                return;
        }
        for (const auto& out : node->outs())
        {
            const auto& links = static_cast<const OutPin<core::ImageBundle>*>(out.get())->links();
            if (!expect(out->isConnected() == !links.empty(), [] { return "an output's isConnected() is wrong"; }))
                return;
            for (const auto& w : links)
            {
                // Expired entries are passed over in the editor's list, but on an output they are
                // an error.
                const std::shared_ptr<Link> link = w.lock();
                if (!expect(link != nullptr, [&] { return "output of " + name(node.get()) + " keeps a dead link"; }) ||
                    !expect(link->left() == out.get(), [] { return "an output lists a link that does not start on it"; }) ||
                    !expect(livePins.count(link->right()) == 1, [] { return "an output lists a link to a dead input"; }))
                    return;
            }
        }
    }
    // Three linked inputs against four listed links would show that the two sides disagree, even
    // if each link looked right by itself.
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
    // Previews are gathered and checked together once the producers have passed.
    std::vector<BaseNode*> previews;
    for (BaseNode* n : live())
    {
        Entry& e = m_entries.at(n);
        if (e.kind == Kind::Preview)
        {
            previews.push_back(n);
            continue;
        }
        if (e.kind == Kind::Save)
            continue;  // a sink: no record of its own
        const core::ImageBundle& img = e.kind == Kind::Load ? static_cast<Watched<nodes::LoadImage>*>(n)->image() : result(n);
        // Load Image and the adjustment nodes need at least one output; at() throws otherwise. The
        // pin is compared field by field, including the data pointer, so a copy of the pixels in
        // another buffer would not pass.
        const core::ImageBundle& onPin = pinValue(n->outs().at(0).get());
        if (!expect(onPin.loaded == img.loaded && onPin.data == img.data && onPin.width == img.width &&
                        onPin.height == img.height && onPin.channels == img.channels && onPin.uuid == img.uuid,
                    [&] { return name(n) + ": the output pin does not carry the node's record"; }))
            return;
        if (img.loaded && img.data)
        {
            // Load Image nodes on one file share its decode; any other two producers never do.
            auto [it, fresh] = owners.emplace(img.data, n);
            // Runs only when the buffer already has an owner, and `it` then points to the producer
            // that was met first.
            const auto sameFile = [&] {
                const Entry& other = m_entries.at(it->second);
                return e.kind == Kind::Load && other.kind == Kind::Load && e.path == other.path;
            };
            if (!expect(fresh || sameFile(), [&] { return name(n) + " and " + name(it->second) + " share one buffer"; }))
                return;
        }
        if (e.kind == Kind::Load)
            checkLoad(n, e, img);
        else
            checkAdjustment(n, e, img);
        // checkLoad and checkAdjustment return nothing, so their failures are noticed through
        // m_failure.
        if (!m_failure.empty())
            return;
    }
    if (!previews.empty())
    {
        // An empty string means that the previews passed; anything else becomes the failure text.
        const std::string problem = m_config.checkPreviews(previews, m_checks);
        expect(problem.empty(), [&] { return problem; });
    }
    expect(m_errors->problem().empty(), [&] { return m_errors->problem(); });
}

// For adjustment nodes only. The default case casts to Exposure, so a Load, Preview or Save node
// passed here would be read as the wrong type. sliderValue and formula share this precondition.
const core::ImageBundle& Driver::result(BaseNode* n) const
{
    switch (m_entries.at(n).kind)
    {
    case Kind::Brightness: return static_cast<Watched<nodes::SimpleBrightness>*>(n)->image();
    case Kind::Contrast: return static_cast<Watched<nodes::Contrast>*>(n)->image();
    default: return static_cast<Watched<nodes::Exposure>*>(n)->image();
    }
}
int Driver::sliderValue(BaseNode* n) const
{
    switch (m_entries.at(n).kind)
    {
    case Kind::Brightness: return static_cast<Watched<nodes::SimpleBrightness>*>(n)->value();
    case Kind::Contrast: return static_cast<Watched<nodes::Contrast>*>(n)->value();
    default: return static_cast<Watched<nodes::Exposure>*>(n)->value();
    }
}
core::SampleFn Driver::formula(BaseNode* n) const
{
    switch (m_entries.at(n).kind)
    {
    case Kind::Brightness: return core::brightnessSample;
    case Kind::Contrast: return core::contrastSample;
    default: return core::exposureSample;
    }
}

// Three outcomes are told apart: still loading, a file that must not load, and a readable file
// whose size, tag and pixels must all match. The first two must leave the record unloaded and
// without a tag.
void Driver::checkLoad(BaseNode* n, Entry& e, const core::ImageBundle& img)
{
    if (static_cast<Watched<nodes::LoadImage>*>(n)->state() == nodes::LoadImage::State::Loading)
    {
        ++m_loadingSeen;
        expect(!img.loaded && img.uuid.empty(), [&] { return name(n) + " hands out a record while loading"; });
        return;
    }
    // Empty expected bytes mark a file as unreadable.
    if (e.file->rgba.empty())
    {
        expect(!img.loaded && img.uuid.empty(), [&] { return name(n) + " loaded the unreadable " + e.path; });
        return;
    }
    // Every readable file must arrive with 4 channels, even a grey or RGB one. The length of 36 is
    // that of a UUID as text, 32 hex digits and 4 hyphens.
    if (!expect(img.loaded && img.channels == 4 && img.width == e.file->width && img.height == e.file->height &&
                    img.uuid.size() == 36,
                [&] {
                    return name(n) + " does not hold " + e.path + " as a 4-channel record (loaded " +
                           std::to_string(img.loaded) + ", " + std::to_string(img.width) + " x " +
                           std::to_string(img.height) + " x " + std::to_string(img.channels) + ")";
                }))
        return;
    // The first loaded frame sets the tag and later frames must repeat it, until a new file is
    // chosen and clears it.
    if (e.tag.empty())
        e.tag = img.uuid;
    expect(img.uuid == e.tag, [&] { return name(n) + ": a Load Image tag changed"; });
    expect(nodetest::bytes(img) == e.file->rgba, [&] { return name(n) + ": pixels differ from " + e.path; });
    ++m_loadsChecked;
}

void Driver::checkAdjustment(BaseNode* n, Entry& e, const core::ImageBundle& img)
{
    // The comparison uses the input recorded in Seen, not the upstream node's record as it stands
    // now.
    const Seen& s = seen(n);
    if (!expect(img.loaded == s.input.loaded, [&] {
            return name(n) + (img.loaded ? " is Ready without a loaded input" : " is Empty with a loaded input");
        }))
        return;
    if (!img.loaded)
    {
        expect(img.data == nullptr, [&] { return name(n) + " is Empty but keeps a buffer"; });
        // Ends the comparison with the previous frame, so a later result is not held against bytes
        // from before the input went away.
        e.lastTag.clear();
        return;
    }
    const int64_t bytes = byteCount(img);
    if (!expect(img.width == s.input.width && img.height == s.input.height && img.channels == s.input.channels,
                [&] { return name(n) + ": result dimensions differ from its input's"; }))
        return;
    // An image without bytes has no buffer to look up.
    if (bytes > 0)
    {
        // Finding the address shows that the buffer is live and came through the tracked
        // allocator. Its size must match exactly, not just suffice: a 24 x 16 result with 4
        // channels needs 1536 bytes.
        auto it = allocations().find(img.data);
        if (!expect(it != allocations().end() && (int64_t)it->second == bytes, [&] {
                return name(n) + ": buffer of " + (it == allocations().end() ? std::string("unknown size") :
                                                   std::to_string(it->second)) + " bytes for " +
                       std::to_string(bytes);
            }))
            return;
    }
    const core::SampleFn f = formula(n);
    const int value = sliderValue(n);
    Bytes expectBytes = s.bytes;
    // The remainder is the channel within the pixel. With 4 channels, bytes 0, 1 and 2 go through
    // the formula and byte 3 is kept, then 4, 5 and 6 again. Images of three channels or fewer
    // have every byte adjusted.
    for (size_t i = 0; i < expectBytes.size(); ++i)
        if ((int)(i % (size_t)img.channels) < 3)
            expectBytes[i] = (uint8_t)f(expectBytes[i], value);
    const Bytes got = nodetest::bytes(img);
    if (!expect(got == expectBytes, [&] { return name(n) + ": pixels are not the formula of its input at " + std::to_string(value); }))
        return;
    // Consumers compare tags: an unchanged tag must mean unchanged content.
    expect(img.uuid != e.lastTag || got == e.lastBytes, [&] { return name(n) + ": content changed under the same tag"; });
    // Stored only after the comparison above, which would otherwise set the result against itself.
    e.lastTag = img.uuid;
    e.lastBytes = got;
    ++m_resultsChecked;
}

} // namespace soak
