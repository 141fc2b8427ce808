/*
 * Follows links backwards from a node's input to the outputs that feed it, and keeps the one pick
 * that waits for a click. start stores a callback, deliver clears the pick and calls it with a
 * sample such as sampleAt fills in, and colorEntering walks the same links to find the colour
 * before a node changed it. The pick is a single static without a lock, so its functions belong on
 * one thread.
 */
#include "nodes/PixelPick.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "nodes/NodeKinds.h"
#include "nodes/OperationNode.h"

namespace nodes
{

//-----------------------------------------------------------------------------
// [SECTION] Image chains
//-----------------------------------------------------------------------------

NodeGraph::Pin* feedingOutput(const NodeGraph::BaseNode& node, size_t input)
{
    if (input >= node.ins().size())
        return nullptr;
    const std::shared_ptr<NodeGraph::Link> link = node.ins()[input]->getLink().lock();
    return link ? link->left() : nullptr;
}

core::ImageBundle recordOf(const NodeGraph::Pin* output)
{
    if (const auto* out = dynamic_cast<const NodeGraph::OutPin<core::ImageBundle>*>(output))
        return out->val();
    return core::ImageBundle();
}

std::vector<NodeGraph::Pin*> firstInputChain(const NodeGraph::BaseNode& node)
{
    // The editor refuses cycles; the bound keeps a walk finite whatever the graph holds.
    constexpr size_t kLongest = 100000;
    std::vector<NodeGraph::Pin*> chain;
    for (NodeGraph::Pin* out = feedingOutput(node); out && chain.size() < kLongest; out = feedingOutput(*out->parent()))
    {
        // A repeated output means a cycle: the walk ends with each output listed once.
        if (std::find(chain.begin(), chain.end(), out) != chain.end())
            break;
        chain.push_back(out);
    }
    return chain;
}

NodeGraph::Pin* upstreamOfKind(const NodeGraph::BaseNode& node, const char* id)
{
    for (NodeGraph::Pin* out : firstInputChain(node))
        if (std::strcmp(kindId(*out->parent()), id) == 0)
            return out;
    return nullptr;
}

const char* kindId(const NodeGraph::BaseNode& node)
{
    const Kind* kind = kindOf(node);
    return kind ? kind->id : "";
}

bool keepsPixelPlaces(const NodeGraph::BaseNode& node)
{
    // An OperationNode is judged by its declared category, any other node by the identifiers
    // listed below.
    if (const auto* op = dynamic_cast<const OperationNode*>(&node))
        return std::strcmp(op->kind().category, "Color") == 0;
    const char* id = kindId(node);
    for (const char* same : {"brightness", "contrast", "exposure", "preview"})
        if (std::strcmp(id, same) == 0)
            return true;
    return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Pick
//-----------------------------------------------------------------------------

namespace pick
{

namespace
{
// A null node means no pick is under way. The pointer is not dereferenced here; alive tells
// whether it may still be handed out.
struct Waiting
{
    const NodeGraph::BaseNode* node = nullptr;
    std::weak_ptr<void> alive;
    std::function<void(const Sample&)> take;
};

Waiting& waitingPick()
{
    static Waiting pick;
    return pick;
}
} // namespace

void start(const NodeGraph::BaseNode& node, std::weak_ptr<void> alive, std::function<void(const Sample&)> take)
{
    waitingPick() = Waiting{&node, std::move(alive), std::move(take)};
}

bool active()
{
    Waiting& w = waitingPick();
    // An expired owner is noticed at the next query, which also drops its callback. An empty
    // weak_ptr counts as expired, so start needs a live one.
    if (w.node && w.alive.expired())
        w = Waiting();
    return w.node != nullptr;
}

const NodeGraph::BaseNode* waiting()
{
    return active() ? waitingPick().node : nullptr;
}

void cancel()
{
    waitingPick() = Waiting();
}

bool deliver(const Sample& sample)
{
    if (!active())
        return false;
    // Ended before the call: what it does may start another pick.
    Waiting w = std::move(waitingPick());
    // Moving leaves the raw node pointer in place, so without this the pick would still count as
    // active.
    waitingPick() = Waiting();
    if (w.take)
        w.take(sample);
    return true;
}

bool sampleAt(const NodeGraph::Pin* from, const core::ImageBundle& img, int x, int y, Sample* sample)
{
    if (!img.loaded || !img.data || img.channels != 4 || x < 0 || y < 0 || x >= img.width || y >= img.height)
        return false;
    sample->from = from;
    sample->x = x;
    sample->y = y;
    sample->width = img.width;
    sample->height = img.height;
    // Four bytes a pixel: x 5, y 2 at width 100 starts at byte 820. The size_t casts keep a large
    // picture from overflowing int.
    std::memcpy(sample->rgba, img.data + (size_t(y) * size_t(img.width) + size_t(x)) * 4, 4);
    return true;
}

void colorEntering(const NodeGraph::BaseNode& node, const Sample& sample, uint8_t rgb[3])
{
    // The answer for each early return below: the pixel as shown.
    std::memcpy(rgb, sample.rgba, 3);
    const NodeGraph::Pin* out = sample.from;
    for (size_t steps = 0; out && steps < 100000; ++steps)
    {
        const NodeGraph::BaseNode* producer = out->parent();
        if (producer == &node)
        {
            // The picture shows this node's own result: the pixel there before the node changed it.
            const core::ImageBundle in = recordOf(feedingOutput(node));
            if (!in.loaded || !in.data || in.channels != 4 || in.width <= 0 || in.height <= 0 || sample.width <= 0 ||
                sample.height <= 0)
                return;
            // Scales the pixel's centre: x 100 of 400 gives 100.5 * 1000 / 400, so column 251 of
            // an input 1000 wide. The min keeps the result inside the input.
            const int x = std::min(in.width - 1, int((sample.x + 0.5) * in.width / sample.width));
            const int y = std::min(in.height - 1, int((sample.y + 0.5) * in.height / sample.height));
            std::memcpy(rgb, in.data + (size_t(y) * size_t(in.width) + size_t(x)) * 4, 3);
            return;
        }
        // Beyond a node that moves pixels the place no longer matches, so the walk ends with the
        // shown colour.
        if (!keepsPixelPlaces(*producer))
            return;
        out = feedingOutput(*producer);
    }
}

} // namespace pick

} // namespace nodes
