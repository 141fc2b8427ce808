// NodeEditor.h: a node-graph editor on Dear ImGui.
//
// [SECTION] Storage         where nodes, pins, links and styles live
// [SECTION] Styles          NodeStyle, PinStyle, GridStyle
// [SECTION] Pins            PinType, Pin, InPin<T>, OutPin<T>
// [SECTION] Links           Link
// [SECTION] Nodes           BaseNode
// [SECTION] Editor          NodeEditor
//
// Ownership: the editor's node map owns the nodes, nodes own their pins, an input pin owns its one
// link; output pins and the editor hold weak references to links. Nodes and pins have no virtual
// destructor, so they are made only by their factories (NodeEditor::addNode, BaseNode::addIN_uid,
// BaseNode::addOUT_uid), which create the concrete object and its count in one allocation (in the
// library's storage, below).
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "context_state.h"
#include "context_wrapper.h"

namespace NodeGraph
{

class NodeEditor;
class BaseNode;
class Pin;
class Link;
class CurveLayer;
template <typename T> class InPin;
template <typename T> class OutPin;

//-----------------------------------------------------------------------------
// [SECTION] Storage
//-----------------------------------------------------------------------------

namespace detail
{
// Nodes, pins, links and styles are made in the library's own storage: blocks of a few sizes cut
// from runs of 4 MiB taken from the system with their pages made at once, shared by every editor
// and thread-safe. A large graph then costs a few calls to the system for its memory instead of
// several per node and a page fault per page, and giving it back costs no merging of small
// blocks; once no block is in use the runs go back to the system, but one. Builds with AddressSanitizer use operator new instead,
// so that it sees every object.
void* storageAllocate(size_t bytes, size_t alignment);
void storageFree(void* block, size_t bytes, size_t alignment) noexcept;
// Bytes of the system's memory the storage holds (all its runs), for tests and measurements.
size_t storageReserved();

// The allocator of shared handles made in that storage.
template <typename T>
struct StorageAllocator
{
    using value_type = T;
    StorageAllocator() = default;
    template <typename U>
    StorageAllocator(const StorageAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(storageAllocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, size_t n) noexcept { storageFree(p, n * sizeof(T), alignof(T)); }
    template <typename U>
    bool operator==(const StorageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const StorageAllocator<U>&) const noexcept
    {
        return false;
    }
};

// std::make_shared, in the library's storage: the object and its counts in one block.
template <typename T, typename... Args>
std::shared_ptr<T> makeShared(Args&&... args)
{
    return std::allocate_shared<T>(StorageAllocator<T>(), std::forward<Args>(args)...);
}
} // namespace detail

//-----------------------------------------------------------------------------
// [SECTION] Styles
//-----------------------------------------------------------------------------

struct NodeStyle
{
    ImU32 bodyColor = IM_COL32(55, 64, 75, 255);
    ImU32 headerColor = IM_COL32(0, 0, 0, 0);     // set by the presets
    ImVec4 titleColor = ImColor(233, 241, 244, 255);
    ImU32 borderColor = IM_COL32(30, 38, 41, 128);
    ImU32 selectedBorderColor = IM_COL32(170, 190, 205, 255);
    ImVec4 padding = ImVec4(13.7f, 6.0f, 13.7f, 2.0f);  // left, top, right, bottom
    float rounding = 6.5f;
    // A negative width draws the border wholly outside the body: the rectangle grows by |w| / 2.
    float borderThickness = -1.35f;
    float selectedBorderThickness = 2.0f;

    static std::shared_ptr<NodeStyle> blue();
    static std::shared_ptr<NodeStyle> brown();
    static std::shared_ptr<NodeStyle> green();
};

struct PinStyle
{
    ImU32 color = IM_COL32(87, 155, 185, 255);   // socket, and every link starting at this pin
    int socketShape = 0;                          // circle segment count; 0 = round
    float socketRadius = 4.0f;                    // also half the side of the socket's hover square
    float socketHoverRadius = 4.67f;
    float socketConnectedRadius = 3.7f;
    float socketThickness = 1.0f;
    ImVec2 decorationPadding = ImVec2(3.0f, 1.0f);
    float decorationRounding = 8.0f;
    float decorationBorderThickness = 1.0f;
    ImU32 decorationColor = IM_COL32(23, 16, 16, 0);
    ImU32 decorationHoverColor = IM_COL32(100, 100, 255, 70);
    ImU32 decorationBorderColor = IM_COL32(255, 255, 255, 0);
    float linkThickness = 2.6f;
    float linkDragThickness = 2.2f;
    float linkHoverThickness = 3.5f;
    float linkSelectedOutlineThickness = 0.5f;
    ImU32 linkSelectedOutlineColor = IM_COL32(80, 20, 255, 200);
    float socketSpacing = 6.6f;                   // label edge to socket centre

    static std::shared_ptr<PinStyle> blue();
};

// Node positions stay within this distance of the origin on each axis, so that a position moved,
// snapped or offset is always a finite number (a float reaches infinity at about 3.4e38).
constexpr float kMaxGridCoordinate = 3.0e38f;
// The grid position p with each axis clamped to +-kMaxGridCoordinate; a non-finite axis becomes 0.
ImVec2 clampToGrid(const ImVec2& p);

struct GridStyle
{
    float gridSize = 50.0f;
    float gridSubdivisions = 5.0f;                // minor step, and the node snap step: 50 / 5 = 10
    ImU32 gridColor = IM_COL32(200, 200, 200, 40);
    ImU32 subGridColor = IM_COL32(200, 200, 200, 10);
};

//-----------------------------------------------------------------------------
// [SECTION] Pins
//-----------------------------------------------------------------------------

typedef long long int ConnectionFilter;  // bit set; 0 accepts anything

// Bit of an input's filter that allows links between pins of the same node.
constexpr ConnectionFilter ConnectionFilter_SameNode = 2;

enum PinType
{
    PinType_Input = 0,
    PinType_Output = 1,
};

// A typed connection point of a node. Made only by BaseNode::addIN_uid / addOUT_uid (and the show
// variants), owned by its node, destroyed with it; the value type is fixed at creation.
class Pin
{
public:
    // Called by the factories only. A null style gets the default style (PinStyle::blue()'s
    // values), one object shared by such pins until style() gives a pin a copy of its own;
    // `editor` is the address of the parent's editor field, which the editor's factory fills in
    // later.
    Pin(uint64_t uid, std::string name, ConnectionFilter filter, PinType type, BaseNode* parent,
        NodeEditor** editor, std::shared_ptr<PinStyle> style, const std::type_info& valueType);

    // Virtual operations, in slot order.
    // Output: makes this frame's value available (runs the behaviour once per frame). Input: nothing.
    virtual void resolve() {}
    // Called when a link drag from this pin ends on `other`: the input side makes, replaces or
    // removes its link if the link rules allow; refused links are silently not made.
    virtual void createLink(Pin* other) = 0;
    // Output: records a weak handle to a link starting here (called by the input's createLink).
    virtual void setLink(std::shared_ptr<Link>& link) { (void)link; }
    // Input: releases its link (destroying it). Output: forgets links that no longer exist.
    virtual void deleteLink() = 0;
    // Whether at least one link ends (input) or starts (output) here.
    virtual bool isConnected() = 0;
    // Input: a weak handle to its link, empty when unconnected. Output: always empty.
    virtual std::weak_ptr<Link> getLink() { return {}; }
    // The socket's centre in canvas coordinates, from the last layout.
    virtual ImVec2 pinPoint() = 0;

    // Lays out and draws the pin at pos() inside its node's update(); reports hover to the editor.
    void update();
    // The highlight behind the label and the socket; parts of update().
    void drawDecoration();
    void drawSocket();

    // Replaces the default label, highlight and socket drawing with `draw`, called inside a group
    // whose size becomes the pin's size.
    void setCustomDraw(std::function<void(Pin*)> draw) { m_customDraw = std::move(draw); }

    // Read access. editor() is null until the node is added to an editor (and after its removal).
    uint64_t uid() const { return m_uid; }
    const std::string& name() const { return m_name; }
    const ImVec2& pos() const { return m_pos; }
    const ImVec2& size() const { return m_size; }
    PinType type() const { return m_type; }
    ConnectionFilter filter() const { return m_filter; }
    BaseNode* parent() const { return m_parent; }
    // The pin's own style, which may be edited in place. A pin made without one gets its own copy
    // of the shared default here, on the first call: a large graph holds one default style, and
    // editing a pin's style still changes that pin alone.
    const std::shared_ptr<PinStyle>& style() const
    {
        if (m_sharedStyle)
            ownStyle();
        return m_style;
    }
    NodeEditor* editor() const { return *m_editor; }
    const std::type_info& valueType() const { return *m_valueType; }

protected:
    friend class BaseNode;
    friend class NodeEditor;
    friend class Link;

    // Position and size from layout; a change tells the editor that links may have moved.
    void setPos(ImVec2 pos);
    void setSize(ImVec2 size);
    void moved();
    // Whether the mouse is in the socket's hover square.
    bool hoversSocket() const;
    // Whether the two pins may be joined at all, whichever side asks.
    bool acceptsLinkFrom(const Pin* output) const;
    // An output's link has died (from the link's destructor). Dead entries go once they are half
    // the list, so an output that loses n links one by one spends time linear in n on it.
    void outLinkDied();
    // Drops every dead entry of an output's list, keeping the order of the rest.
    void purgeOutLinks() const;
    // Replaces the shared default style with a copy of the pin's own.
    void ownStyle() const;

    uint64_t m_uid = 0;
    std::string m_name;
    ImVec2 m_pos = ImVec2(0.0f, 0.0f);
    ImVec2 m_size = ImVec2(0.0f, 0.0f);
    PinType m_type = PinType_Input;
    mutable bool m_sharedStyle = false;      // m_style is the default every pin without one shares
    ConnectionFilter m_filter = 0;
    // Drawing reads it directly; style() is for the host, who may edit it.
    mutable std::shared_ptr<PinStyle> m_style;
    BaseNode* m_parent = nullptr;
    NodeEditor** m_editor = nullptr;         // the parent's editor field: set only after registration
    std::function<void(Pin*)> m_customDraw;
    const std::type_info* m_valueType = nullptr;
    std::vector<std::weak_ptr<Link>>* m_outLinks = nullptr;  // an output's links, for graph walks
    mutable size_t m_deadOutLinks = 0;                       // entries of m_outLinks whose link died
};

// An input: at most one link, which it owns; yields the linked output's value or its default.
template <typename T>
class InPin : public Pin
{
public:
    InPin(uint64_t uid, const std::string& name, ConnectionFilter filter, BaseNode* parent, const T& defaultValue,
          NodeEditor** editor, std::shared_ptr<PinStyle> style);
    ~InPin();
    InPin(const InPin&) = delete;
    InPin& operator=(const InPin&) = delete;

    // Links `other` (an output of another node, of the same value type, with a compatible filter,
    // not downstream of this node) to this input, replacing its link; the same link again removes
    // it. Anything else is refused silently.
    void createLink(Pin* other) override;
    void deleteLink() override { m_link.reset(); }
    bool isConnected() override { return m_link != nullptr; }
    std::weak_ptr<Link> getLink() override { return m_link; }
    ImVec2 pinPoint() override;

    // The linked output's value of this frame (computed on demand), or the default while unconnected.
    const T& val();

private:
    std::shared_ptr<Link> m_link;
    T m_default;
};

// An output: any number of links (weak handles); its value comes from the behaviour function.
template <typename T>
class OutPin : public Pin
{
public:
    OutPin(uint64_t uid, const std::string& name, ConnectionFilter filter, BaseNode* parent, NodeEditor** editor,
           std::shared_ptr<PinStyle> style);
    ~OutPin();
    OutPin(const OutPin&) = delete;
    OutPin& operator=(const OutPin&) = delete;

    // Computes this frame's value unless something downstream already pulled it.
    void resolve() override { (void)value(); }
    // Hands the link to `other` when it is an input (links are always made by the input side).
    void createLink(Pin* other) override;
    void setLink(std::shared_ptr<Link>& link) override { m_links.emplace_back(link); }
    void deleteLink() override;
    bool isConnected() override { return m_links.size() > m_deadOutLinks; }
    ImVec2 pinPoint() override;

    // Sets the function that computes the output's value; must be set before the node's first
    // update(). It usually captures the node and returns its current result.
    void behaviour(std::function<T()> func) { m_behaviour = std::move(func); }
    // This frame's value: the behaviour runs on the first request of each editor frame (a link
    // read or the node's own resolve), later requests get the cached result. A request from
    // inside the behaviour itself gets the previous value.
    const T& value();
    // The cached value, not recomputed.
    const T& val() const { return m_value; }
    // Weak handles to the links starting here, in creation order.
    const std::vector<std::weak_ptr<Link>>& links() const
    {
        if (m_deadOutLinks)
            purgeOutLinks();
        return m_links;
    }

private:
    mutable std::vector<std::weak_ptr<Link>> m_links;
    std::function<T()> m_behaviour;
    T m_value = T();
    uint64_t m_valueFrame = 0;   // editor frame of m_value
    bool m_hasValue = false;
};

//-----------------------------------------------------------------------------
// [SECTION] Links
//-----------------------------------------------------------------------------

// One output joined to one input. Made only by InPin<T>::createLink, owned by its input; the
// output and the editor hold weak handles. Both pins outlive it.
class Link
{
public:
    // Called by InPin<T>::createLink only; changes the editor's revision.
    Link(Pin* left, Pin* right, NodeEditor* editor);
    // Makes the output forget it; changes the editor's revision.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Once per frame from the editor, after the nodes: draws the curve, takes hover and the click,
    // and releases itself (through its input) on Delete while selected.
    void update();

    // The output (start of the curve) and the input (its end); hover and selection of the last frame.
    Pin* left() const { return m_left; }
    Pin* right() const { return m_right; }
    bool hovered() const { return m_hovered; }
    bool selected() const { return m_selected; }

private:
    friend class NodeEditor;

    NodeEditor* m_editor = nullptr;
    Pin* m_left = nullptr;     // output
    Pin* m_right = nullptr;    // input
    bool m_hovered = false;
    bool m_selected = false;
    // The last hover search that found the curve from m_farFrom to m_farTo out of reach of
    // m_farMouse, and how far the mouse may move on each axis before it must search again (0: search).
    ImVec2 m_farFrom, m_farTo, m_farMouse;
    float m_farRoom = 0.0f;
    // The last full update's box around the curve (with room to spare), the editor's pin epoch
    // then, and for how many more frames an unchanged link off the canvas may skip its update.
    bool stillOffCanvas(const ImVec2& clipMin, const ImVec2& clipMax, const ImVec2& mouse) const;
    // Whether the ends kept from the last full update still hold: no pin of the editor moved since
    // and the link has not used them for too many frames in a row.
    bool endsKept() const;
    ImVec2 m_keptMin, m_keptMax;
    ImVec2 m_keptFrom, m_keptTo;
    uint64_t m_keptEpoch = 0;
    unsigned int m_keptAge = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] Nodes
//-----------------------------------------------------------------------------

// The base of every node kind. Kinds derive from it, set a title, style and pins in their
// constructor and override draw(). Made only by NodeEditor::addNode (no virtual destructor), owned
// by the editor's node map and whoever else keeps the returned handle.
class BaseNode
{
public:
    BaseNode() = default;
    BaseNode(const BaseNode&) = delete;
    BaseNode& operator=(const BaseNode&) = delete;

    // The node kind's own widgets, drawn inside the body between the input and output columns,
    // once per frame, after the nodes it reads from (so getInVal sees this frame's values). Off
    // screen and below the readable zoom it is still called, with every widget skipped (they
    // return at once), so work done here goes on.
    virtual void draw() {}

    // Once per frame from the editor's node pass, with the canvas context current.
    void update();
    // Whether the mouse is inside the node's body rectangle (padding included) right now.
    bool isHovered();

    // Replace the title / the style (a null style is not allowed once the node is in an editor).
    void setTitle(const std::string& title) { m_title = title; }
    void setStyle(std::shared_ptr<NodeStyle> style)
    {
        m_style = std::move(style);
        if (m_style)
            m_padding = m_style->padding;
    }
    // Moves the node to a grid position at once (no snapping) and resets the drag target, so a
    // drag under way continues from there. Changes the editor's revision when the position changes.
    // A position that is not finite is refused (nothing changes); one beyond kMaxGridCoordinate
    // is clamped to it.
    void setPos(const ImVec2& gridPos);
    // Selects or deselects the node at once: selected() reports it from this call on.
    void setSelected(bool selected);

    // Pins, called from the kind's constructor: an input named `name` (identifier: the hash of
    // uid, by default the name) yielding defaultValue while unconnected, or an output (give it a
    // behaviour before the first frame). The node owns the pin; the handle may be kept. A null
    // style gets the default pin style.
    template <typename T>
    std::shared_ptr<InPin<T>> addIN(const std::string& name, const T& defaultValue, ConnectionFilter filter = 0,
                                    std::shared_ptr<PinStyle> style = nullptr);
    template <typename T, typename U>
    std::shared_ptr<InPin<T>> addIN_uid(const U& uid, const std::string& name, const T& defaultValue,
                                        ConnectionFilter filter = 0, std::shared_ptr<PinStyle> style = nullptr);
    template <typename T>
    std::shared_ptr<OutPin<T>> addOUT(const std::string& name, ConnectionFilter filter = 0,
                                      std::shared_ptr<PinStyle> style = nullptr);
    template <typename T, typename U>
    std::shared_ptr<OutPin<T>> addOUT_uid(const U& uid, const std::string& name, ConnectionFilter filter = 0,
                                          std::shared_ptr<PinStyle> style = nullptr);

    // Transient pins exist only while asked for. An input asked for during a frame is shown in the
    // next one; an output asked for before the output column is laid out is shown in this frame.
    // Asking again for the same identifier refreshes the pin instead of adding one.
    template <typename T, typename U>
    std::shared_ptr<InPin<T>> showIN_uid(const U& uid, const std::string& name, const T& defaultValue,
                                         ConnectionFilter filter = 0, std::shared_ptr<PinStyle> style = nullptr);
    template <typename T>
    std::shared_ptr<InPin<T>> showIN(const std::string& name, const T& defaultValue, ConnectionFilter filter = 0,
                                     std::shared_ptr<PinStyle> style = nullptr);
    template <typename T, typename U>
    std::shared_ptr<OutPin<T>> showOUT_uid(const U& uid, const std::string& name, std::function<T()> behaviour,
                                           ConnectionFilter filter = 0, std::shared_ptr<PinStyle> style = nullptr);
    template <typename T>
    std::shared_ptr<OutPin<T>> showOUT(const std::string& name, std::function<T()> behaviour,
                                       ConnectionFilter filter = 0, std::shared_ptr<PinStyle> style = nullptr);

    // Value on the first input with identifier uid: the linked output's value of this frame, or
    // the input's default. An unknown identifier or another value type ends the process.
    template <typename T>
    const T& getInVal(const char* uid);

    // Read access. uid() is the node's address once added (0 before); pos() and size() are in grid
    // units, size() as of the last layout; editor() is null outside an editor.
    uint64_t uid() const { return m_uid; }
    const std::string& title() const { return m_title; }
    const ImVec2& pos() const { return m_pos; }
    const ImVec2& size() const { return m_size; }
    bool selected() const { return m_selected; }
    bool toDelete() const { return m_toDelete; }
    bool dragged() const { return m_dragged; }
    const std::vector<std::shared_ptr<Pin>>& ins() const { return m_ins; }
    const std::vector<std::shared_ptr<Pin>>& outs() const { return m_outs; }
    const std::vector<std::pair<int, std::shared_ptr<Pin>>>& transientIns() const { return m_transientIns; }
    const std::vector<std::pair<int, std::shared_ptr<Pin>>>& transientOuts() const { return m_transientOuts; }
    const std::shared_ptr<NodeStyle>& style() const { return m_style; }
    NodeEditor* editor() const { return m_editor; }
    // A number the host keeps with the node (0 at first), such as its place in a list of its own;
    // the library never reads it.
    uint64_t hostTag() const { return m_hostTag; }
    void setHostTag(uint64_t tag) { m_hostTag = tag; }

    // The identifier of a pin made with this uid: the standard library's hash of it.
    template <typename U>
    static uint64_t hashUid(const U& uid)
    {
        // The same value as the hash of the std::string, without making one.
        if constexpr (std::is_convertible_v<const U&, std::string_view>)
            return (uint64_t)std::hash<std::string_view>{}(std::string_view(uid));
        else if constexpr (std::is_convertible_v<const U&, std::string>)
            return (uint64_t)std::hash<std::string>{}(std::string(uid));
        else
            return (uint64_t)std::hash<U>{}(uid);
    }

private:
    friend class NodeEditor;

    void layoutPin(Pin& pin, ImVec2 pos);
    // The whole layout: header, pins, the kind's widgets; measures m_size.
    void layout(ImVec2 p, float& headerHeight);
    // Off screen or below the readable zoom: no layout; the pins follow the node's movement and the
    // kind's draw() runs with its widgets clipped away, so work it does there still happens.
    void skipLayout(ImVec2 p);
    void drawFrame(ImVec2 p, float headerHeight);
    void drawPlainFrame(ImVec2 p);
    // The body rectangle, padding included, for the content corner p.
    void bodyRect(ImVec2 p, ImVec2& tl, ImVec2& br) const;
    void handleInput(ImVec2 p, float headerHeight, bool clickAvailable);
    void resolveOutputs();
    void dropTransientPins();
    template <typename F> void forEachPin(F&& f);

    uint64_t m_uid = 0;
    std::string m_title;
    ImVec2 m_pos = ImVec2(0.0f, 0.0f);
    ImVec2 m_posTarget = ImVec2(0.0f, 0.0f);
    ImVec2 m_size = ImVec2(0.0f, 0.0f);
    NodeEditor* m_editor = nullptr;
    std::shared_ptr<NodeStyle> m_style;
    bool m_selected = false;
    bool m_selectedNext = false;
    bool m_dragged = false;
    bool m_toDelete = false;
    std::vector<std::shared_ptr<Pin>> m_ins;
    std::vector<std::pair<int, std::shared_ptr<Pin>>> m_transientIns;
    std::vector<std::shared_ptr<Pin>> m_outs;
    std::vector<std::pair<int, std::shared_ptr<Pin>>> m_transientOuts;
    // Per-frame state of the editor's pass.
    int m_channel = -1;                       // first of its two draw channels; -1 while off screen
    bool m_laidOut = false;                   // m_size and the pin positions come from a real layout
    float m_headerHeight = 0.0f;              // of the last layout
    ImVec2 m_layoutOrigin = ImVec2(0.0f, 0.0f);  // canvas position the pins were laid out from
    size_t m_zIndex = 0;                      // its place in the editor's z-order
    uint32_t m_visitMark = 0;
    bool m_underMouse = false;                // inside its body rectangle at the mouse this frame
    ImVec4 m_padding = ImVec4(0, 0, 0, 0);    // the style's, as of the last layout
    // The ID PushID(this) pushes, and the ID stack it was made on: hashed once, not every frame.
    ImGuiID m_pushedId = 0, m_pushedSeed = 0;
    bool m_pushedKnown = false;
    uint64_t m_hostTag = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] Editor
//-----------------------------------------------------------------------------

// For a graph of `nodes` nodes (numbered from 0) whose edges (from, to) are added in order: the
// index of the first edge that closes a cycle through two or more nodes (an edge from a node to
// itself closes none), or edges.size() when none does. One linear pass when there is no cycle,
// a logarithmic number of them when there is. An edge naming no such node gives 0.
size_t firstEdgeClosingACycle(size_t nodes, const std::vector<std::pair<uint32_t, uint32_t>>& edges);

// Where the minimap sits on the canvas.
enum MinimapCorner
{
    MinimapCorner_BottomRight = 0,
    MinimapCorner_BottomLeft,
    MinimapCorner_TopRight,
    MinimapCorner_TopLeft,
};

// The minimap's size, as a fraction of the canvas's width and height: its default and its limits.
constexpr float MinimapDefaultSize = 0.2f;
constexpr float MinimapMinSize = 0.05f;
constexpr float MinimapMaxSize = 0.5f;
// Colours of the minimap's background and of the frame that marks the visible area.
constexpr ImU32 MinimapBackgroundColor = IM_COL32(20, 24, 27, 230);
constexpr ImU32 MinimapViewColor = IM_COL32(235, 235, 235, 255);
// The glow under a link that a dragged node would be inserted into if let go.
constexpr ImU32 LinkInsertHighlightColor = IM_COL32(255, 190, 60, 255);

// The editor: owns the nodes, knows the links, and once per frame draws and runs the whole graph in
// its zoomable canvas. Nodes are updated upstream first (a change reaches every node downstream in
// its frame) and drawn back to front in z-order, links over them.
class NodeEditor
{
public:
    // No Dear ImGui call; the canvas makes its private context in the first update().
    explicit NodeEditor(std::string name = "Nodes");
    // Breaks every link and detaches the nodes that others still hold, so nothing refers back to
    // a dead editor. Call with the host context alive (the canvas destroys its own context).
    ~NodeEditor();
    NodeEditor(const NodeEditor&) = delete;
    NodeEditor& operator=(const NodeEditor&) = delete;

    // Once per frame, inside a host window, with the host context current.
    void update();

    // Creates a node of kind T at grid position pos, on top of every other node; T's constructor
    // receives args. The editor keeps a handle; the returned one may be kept or dropped.
    template <typename T, typename... Args>
    std::shared_ptr<T> addNode(const ImVec2& pos, Args&&... args);
    // Removes the node with this identifier and every link of its pins at once (whoever else still
    // holds the node), and ends every drag, hover or pending state that refers to it. Inside
    // update() (from a node's draw(), say) it takes effect at the end of the node pass. Unknown
    // identifiers are ignored.
    void removeNode(uint64_t uid);
    // Removes every node named, as removeNode does each, in one pass over the graph: removing n
    // nodes costs time linear in n and the links they touch, whatever the order they are named in.
    void removeNodes(const std::vector<uint64_t>& uids);
    // Makes room for this many nodes in all, so that adding a large graph does not regrow the
    // editor's tables as it goes; fewer than it holds changes nothing.
    void reserveNodes(size_t count);
    // Links an output to an input of nodes of this editor if the link rules allow it; never removes
    // an existing link. Returns whether the two are linked after the call.
    bool link(Pin* output, Pin* input);
    // Links each (output, input) pair in order as link() would, but looks for cycles once for the
    // whole list instead of once per link, so that linking a whole graph costs time linear in its
    // size. Returns how many pairs from the start are linked: all of them, or those before the
    // first that link() would refuse (the ones after it are not tried).
    size_t linkAll(const std::vector<std::pair<Pin*, Pin*>>& pairs);
    // Removes the input's link, if it has one.
    void unlink(Pin* input);
    // Registers a link made by an input pin; called only by InPin<T>::createLink.
    void addLink(std::shared_ptr<Link>& link);

    // Deselects every node and link at once.
    void clearSelection();
    // The selected nodes, back to front.
    std::vector<BaseNode*> selectedNodes() const;
    // Every node, back to front: the drawing order. A node clicked or grabbed comes to the front,
    // new nodes start there.
    const std::vector<BaseNode*>& zOrder() const
    {
        compactZOrder();
        return m_zOrder;
    }
    // Puts a node of this editor in front of all others; others are ignored.
    void bringToFront(BaseNode* node);
    // What the F key does: zoom (within the limits, smoothed like the wheel) and pan so that every
    // node shows with a margin. Nothing on an empty graph.
    void frameAll();

    // Whether the view is still moving by itself (zoom smoothing, framing): the host must keep
    // drawing frames. False when a frame without input would draw the same.
    bool animating() const;
    // Whether a node drag, a link drag or a pan is in progress.
    bool interacting() const;
    // Whether a text field inside the canvas has the keyboard (a slider being typed into), as the
    // last update() left it: the host's shortcuts must wait.
    bool wantsTextInput() const;
    // Whether a widget inside the canvas is held (a slider dragged or typed into, a button
    // pressed), as the last update() left it. Node, link and pan drags are interacting() instead.
    bool widgetActive() const;
    // The whole state of the canvas's own context after the last update() (all clear before the
    // first), for a host that paces its frames on it.
    ContextState canvasState() const;
    // Changes whenever the graph changes: a node added or removed, a link made or removed, a node
    // moved (by setPos, or at the end of a drag, not during it).
    uint64_t revision() const { return m_revision; }
    // Counts update() calls; outputs compute their value at most once per count.
    uint64_t frameCount() const { return m_frame; }

    // Grid position to the screen of the current context (inside update(): the canvas; elsewhere:
    // the host), and back.
    ImVec2 grid2screen(const ImVec2& p);
    ImVec2 screen2grid(const ImVec2& p);

    // Whether the mouse is over a selected node / over no node and no link.
    bool on_selected_node();
    bool on_free_space();

    // Popup contents, drawn inside the canvas: on a right click (with the node under the mouse,
    // or null), and when a link drag ends over empty canvas (with the pin it started from; only
    // while `key` is held, unless it is ImGuiKey_None). Empty functions switch them off.
    void setRightClickPopUp(std::function<void(BaseNode*)> content) { m_rightClickPopUp = std::move(content); }
    void setDroppedLinkPopUp(std::function<void(Pin*)> content, ImGuiKey key = ImGuiKey_None)
    {
        m_droppedLinkPopUp = std::move(content);
        m_droppedLinkPopUpKey = key;
    }

    // The minimap: every node as a rectangle in its header colour and the visible area as a frame,
    // in a corner of the canvas, drawn unscaled over it; a click there centres the view on that
    // point, a drag keeps it under the mouse. Hidden while the whole graph is in view (a node
    // reaching less than 16 host pixels past the canvas's edge counts as in view) and while a canvas
    // popup is open (the right-click menu may open where the map lies). Off by
    // default. The size is a fraction of the canvas's width and height (clamped to
    // [MinimapMinSize, MinimapMaxSize]; a value that is not finite leaves it as it was).
    void showMinimap(bool show) { m_minimap.enabled = show; }
    bool minimapEnabled() const { return m_minimap.enabled; }
    void setMinimapCorner(MinimapCorner corner) { m_minimap.corner = corner; }
    MinimapCorner minimapCorner() const { return m_minimap.corner; }
    void setMinimapSize(float fraction);
    float minimapSize() const { return m_minimap.size; }
    // Where the minimap was drawn in the last update(), host screen (min x, min y, max x, max y);
    // all zero when it was not drawn.
    const ImVec4& minimapRect() const { return m_minimap.rect; }
    bool minimapVisible() const { return m_minimap.rect.z > m_minimap.rect.x; }
    // Makes the current (host) context's settings file keep each editor's minimap options, in a
    // section "[NodeGraph][<editor name>]": call once, before the file is read. An editor then
    // takes the options the file holds in its first update() (over whatever was set before), and
    // a later change asks the host to save its settings.
    static void registerSettings();

    // Insert on a link: while exactly one node is dragged, and it has a free input and a free
    // output, the link its body lies over (not one of its own) is highlighted when the node can
    // take it: an input of the node accepts the link's output and an output of the node feeds
    // the link's input, by the link rules. Let go there, the node goes into the link. On by default.
    void setInsertOnLink(bool enabled) { m_insertOnLink = enabled; }
    bool insertOnLink() const { return m_insertOnLink; }
    // The link highlighted in the last update(), or null.
    Link* linkUnderDraggedNode() const { return m_insertTarget.lock().get(); }
    // Puts the node into the link: the link goes, the link's output feeds the node's first free
    // input that takes it, and the node's first free output that the link's input takes feeds
    // that input. Nothing changes (false) when the link rules refuse either link, the node has no
    // such pins, or the link touches the node.
    bool insertIntoLink(BaseNode* node, Link* link);
    // Whether link(output, input) would join them (it may replace the input's link).
    bool canLink(Pin* output, Pin* input);

    // Read access. nodes() is keyed by identifier (no order); links() holds weak handles in the
    // order links were made; the interaction state is that of the last update().
    const std::string& name() const { return m_name; }
    ContainedContext& context() { return m_context; }
    const ContainedContext& context() const { return m_context; }
    const std::unordered_map<uint64_t, std::shared_ptr<BaseNode>>& nodes() const { return m_nodes; }
    const std::vector<std::weak_ptr<Link>>& links() const
    {
        // Outside update(), dead entries go before anyone reads the list (removeNode leaves them,
        // so that removing many nodes stays linear).
        if (m_linksDied && !m_inUpdate)
            purgeLinks();
        return m_links;
    }
    GridStyle& gridStyle() { return m_gridStyle; }
    const GridStyle& gridStyle() const { return m_gridStyle; }
    BaseNode* hoveredNode() const { return m_hoveredNode; }
    Pin* hoveredPin() const { return m_hoveredPin; }
    Pin* dragOutPin() const { return m_dragOut; }
    bool clickAvailable() const { return m_clickAvailable; }
    bool draggingNode() const { return m_draggingNode; }

    // How many editors were ever constructed in this process.
    static int instances() { return m_instances; }

private:
    friend class BaseNode;
    friend class Pin;
    friend class Link;
    template <typename T> friend class InPin;
    template <typename T> friend class OutPin;

    void drawGrid();
    void removeDeletedNodes();
    void removeNodes(const uint64_t* uids, size_t count);
    // Removes the nodes (each marked m_toDelete, each in this editor) and their links.
    void eraseMarked(std::vector<BaseNode*>& doomed);
    void compactZOrder() const;
    // Releases every link that starts or ends at a pin of the node.
    void disconnect(BaseNode* node);
    void dropDraggedLink();
    void dragOut();
    void popups();
    // Clears every interaction pointer that refers to the pin, or to the node and its pins.
    void forgetPin(const Pin* pin);
    void forgetNode(const BaseNode* node);
    // Whether the output's node lies downstream of the input's node: a link between them would
    // close a cycle.
    bool reaches(const BaseNode* from, const BaseNode* to);
    // The first of the first `count` pairs that would close a cycle with the links and the pairs
    // before it; `count` when none would.
    size_t firstPairClosingACycle(const std::vector<std::pair<Pin*, Pin*>>& pairs, size_t count);
    // Upstream nodes before the nodes that read them, otherwise back to front; rebuilt when the
    // graph changed.
    void buildPassOrder();
    // Before the node pass: the pass order, the front-most node under the mouse, which nodes show
    // and their draw channels, all from the geometry of the last frame.
    void preparePass();
    // Every node's update() in the pass order; every live link's update(), in the order made.
    void runNodePass();
    void runLinkPass();
    void purgeLinks() const;
    // Whether the pin may count as hovered: no node is drawn over it at the mouse.
    bool pinHoverAllowed(const Pin* pin) const;
    // The grid's snap step, 1 if the grid style gives no usable one.
    float snapStep() const;
    // canLink, with the cycle check left out when the caller has made it already.
    bool linkAllowed(Pin* output, Pin* input, bool checkCycle);
    // Over the composited canvas, in host pixels: the minimap and its clicks.
    void drawMinimap();
    // With the host context current: the options read from, or written to, the settings file.
    void syncSettings();
    // The free input and output of node that would take link, by the link rules; false if none.
    bool insertPins(BaseNode* node, Link* link, Pin** input, Pin** output);
    // After the node pass: the link the single dragged node lies over, and the insertion when it
    // is let go there.
    void updateInsertTarget();

    // Destruction runs in reverse: popups, links, nodes, then the canvas and its context.
    std::string m_name;
    ContainedContext m_context;
    uint64_t m_revision = 0;
    uint64_t m_frame = 0;
    bool m_clickAvailable = false;
    std::unordered_map<uint64_t, std::shared_ptr<BaseNode>> m_nodes;
    // Removed nodes leave a null in their place (each node knows its place), squeezed out before
    // the order is next read: removing many nodes one by one stays linear.
    mutable std::vector<BaseNode*> m_zOrder;
    mutable size_t m_zOrderHoles = 0;
    mutable std::vector<std::weak_ptr<Link>> m_links;
    // m_links' links, entry for entry (only addLink and purgeLinks change either), for the link pass.
    mutable std::vector<Link*> m_linkObjects;
    std::function<void(Pin*)> m_droppedLinkPopUp;
    ImGuiKey m_droppedLinkPopUpKey = ImGuiKey_None;
    Pin* m_droppedLinkSource = nullptr;
    std::function<void(BaseNode*)> m_rightClickPopUp;
    BaseNode* m_rightClickedNode = nullptr;
    BaseNode* m_hoveredNode = nullptr;
    BaseNode* m_topNode = nullptr;        // front-most node under the mouse this frame
    BaseNode* m_grabbedNode = nullptr;    // the node whose header started the drag under way
    bool m_draggingNode = false;
    bool m_draggingNodeNext = false;
    bool m_dragMoved = false;             // a node changed position during the drag under way
    ImVec2 m_dragStep = ImVec2(0.0f, 0.0f);       // grid movement of the mouse this frame, while dragging
    ImVec2 m_lastMouseGrid = ImVec2(0.0f, 0.0f);
    bool m_lastMouseValid = false;
    Pin* m_hoveredPin = nullptr;
    Pin* m_dragOut = nullptr;
    GridStyle m_gridStyle;
    bool m_inUpdate = false;
    bool m_cycleChecked = false;          // linkAll has checked the links being made for cycles
    bool m_inNodePass = false;
    bool m_split = false;                 // the node pass runs on split draw channels
    bool m_anyItemActive = false;         // a canvas widget was active when the pass began
    bool m_lowDetail = false;             // below the readable zoom this frame
    BaseNode* m_toFront = nullptr;        // took this frame's click: comes to the front after the pass
    bool m_anyToDelete = false;           // some node is marked for removal
    bool m_selectionChanged = false;      // some node's next selection differs from its current one
    mutable bool m_linksDied = false;     // m_links holds entries of dead links
    struct FrameInput
    {
        bool deselectClick = false;       // a left click without left Ctrl
        bool deleteRepeated = false;      // Delete pressed, key repeat included
        bool deletePressed = false;       // Delete pressed, no repeat
    } m_input;
    // Per node, in z-order: the geometry its last update left and what preparePass last told it.
    // While the graph's revision stays, preparePass reads these instead of 20,000 nodes spread
    // over the memory, and writes to a node only what changed.
    struct Placement
    {
        BaseNode* node = nullptr;
        ImVec2 pos, size;
        ImVec4 padding;
        int channel = -1;
        bool laidOut = false, dragged = false, underMouse = false;
    };
    std::vector<Placement> m_placements;
    uint64_t m_placementsRevision = ~0ull;
    uint64_t m_passOrderRevision = ~0ull;
    bool m_passOrderDirty = true;
    std::vector<BaseNode*> m_passOrder;   // reused each frame
    std::vector<BaseNode*> m_visitStack;  // reused by reaches
    std::vector<std::pair<BaseNode*, size_t>> m_orderStack;  // reused by buildPassOrder
    std::vector<std::weak_ptr<Link>> m_linkScratch;          // reused by disconnect
    uint32_t m_visitMark = 0;
    bool m_settingsRead = false;
    int m_movingNodes = 0;                // nodes that followed the mouse in this frame's pass
    bool m_insertOnLink = true;
    std::weak_ptr<Link> m_insertTarget;   // highlighted for the dragged node this frame
    Link* m_insertNow = nullptr;          // the same, during this frame's link pass
    std::unique_ptr<CurveLayer> m_curves; // the link pass's curves, written out when the canvas composites
    bool m_inLinkPass = false;
    ImVec2 m_passMouse = ImVec2(0, 0);    // the mouse during the link pass, asked once
    uint64_t m_pinEpoch = 0;              // counts changes of any pin's position or size
    struct MinimapState
    {
        bool enabled = false;
        MinimapCorner corner = MinimapCorner_BottomRight;
        float size = MinimapDefaultSize;
        ImVec4 rect = ImVec4(0, 0, 0, 0);        // where it was drawn last, host screen
        bool dragging = false;                    // a press in it is held
        bool underPopup = false;                  // a canvas popup is open: the map would cover it
        double worldX = 0.0, worldY = 0.0;        // the grid point the map starts at
        double scale = 1.0;                       // map pixels per grid unit
        ImVec2 mapMin = ImVec2(0, 0);             // host screen point of (worldX, worldY)
        double lo[2] = {0, 0}, hi[2] = {0, 0};    // the graph's extent, as the last drawing measured it
        bool extentKnown = false;                 // lo and hi are of the last frame
        std::vector<uint32_t> stamps;             // per map pixel: the frame a dot was drawn there
        int stampWidth = 0, stampHeight = 0;
        uint32_t stamp = 0;
    } m_minimap;

    static int m_instances;
};

} // namespace NodeGraph

#include "NodeEditor.inl"
