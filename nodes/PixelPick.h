// PixelPick.h: where a shown picture comes from, and the one pick of a pixel that a node can wait
// for (White Balance's "Pick": the next click on a Preview's picture or in the Viewer).
//
// [SECTION] Image chains   the outputs and records up a node's first input
// [SECTION] Pick           one pick at a time, answered by the next click on a picture
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/ImageBundle.h"
#include "NodeEditor.h"

namespace nodes
{

//-----------------------------------------------------------------------------
// [SECTION] Image chains
//-----------------------------------------------------------------------------

// The output linked to the node's input `input`; null when it is not linked (or has no such input).
NodeGraph::Pin* feedingOutput(const NodeGraph::BaseNode& node, size_t input = 0);
// The record an image output holds this frame (not computed again); an empty record for a pin that
// is null, an input or not an image output.
core::ImageBundle recordOf(const NodeGraph::Pin* output);
// The outputs up the chain of first inputs from `node`, nearest first: the one feeding node, the
// one feeding that node, ... Bounded, so a malformed graph cannot loop.
std::vector<NodeGraph::Pin*> firstInputChain(const NodeGraph::BaseNode& node);
// The first of those outputs whose node is of kind `kindId` ("load-image"), or null.
NodeGraph::Pin* upstreamOfKind(const NodeGraph::BaseNode& node, const char* kindId);
// Whether the node's output has its input's size with every pixel in its place (the colour
// adjustments): a point of what comes out is the same point of what goes in.
bool keepsPixelPlaces(const NodeGraph::BaseNode& node);
// The kind identifier of a node ("crop", "white-balance"), or "" for a node of no known kind.
const char* kindId(const NodeGraph::BaseNode& node);

//-----------------------------------------------------------------------------
// [SECTION] Pick
//-----------------------------------------------------------------------------

namespace pick
{

// A click on a picture: the pixel at (x, y) of the width x height record `from` produced (the
// output whose picture was shown), and its value there.
struct Sample
{
    const NodeGraph::Pin* from = nullptr;
    int x = 0, y = 0;
    int width = 0, height = 0;
    uint8_t rgba[4] = {0, 0, 0, 0};
};

// Waits for the next click on a picture for `node`, replacing any pick under way; take gets the
// sample on the UI thread. While `alive` is expired the pick is over without a word.
void start(const NodeGraph::BaseNode& node, std::weak_ptr<void> alive, std::function<void(const Sample&)> take);
bool active();
// The node waiting for the pick; null when none (or its owner is gone).
const NodeGraph::BaseNode* waiting();
void cancel();
// Hands a click to the pick under way, which ends; false when there was none.
bool deliver(const Sample& sample);

// The sample of a click at (x, y) of img, the record `from` produced: false when the point lies
// outside it or the record holds no readable RGBA pixels.
bool sampleAt(const NodeGraph::Pin* from, const core::ImageBundle& img, int x, int y, Sample* sample);

// The colour a picked pixel had on arrival at `node`'s first input: when the picture shown came
// out of node through nodes that keep pixel places, the same place of node's input (read
// proportionally, as that record may be a reduced copy); otherwise the pixel as shown.
void colorEntering(const NodeGraph::BaseNode& node, const Sample& sample, uint8_t rgb[3]);

} // namespace pick

} // namespace nodes
