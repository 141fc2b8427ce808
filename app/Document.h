// Document.h: the open graph as a document: its file, whether it has unsaved changes, its undo
// history, the clipboard's text form, and where new nodes go.
//
// [SECTION] Document      open, save, undo and redo, clipboard, selection commands
// [SECTION] Placement     placeNewNode(): where "Add" puts a node
//
// No SDL: the application shell turns menus and shortcuts into these calls, and the headless
// tests drive the very same calls.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/GraphFile.h"
#include "NodeEditor.h"

namespace nodes
{
struct Kind;
}

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Document
//-----------------------------------------------------------------------------

class Document
{
public:
    // The editor outlives the document; the document takes charge of the nodes the editor holds
    // (their host tags among them).
    explicit Document(NodeGraph::NodeEditor& editor);

    // Reads and checks the whole file first: on any error (message "<file>: <what is wrong>" in
    // *error) the graph, the path and the history are exactly as they were. On success the graph is
    // the file's, the history starts afresh and the document is unmodified.
    bool open(const std::string& path, std::string* error);
    // Atomic: a failed save leaves any existing file byte-identical and says why. On success the
    // file becomes the document's path and the document is unmodified.
    bool save(const std::string& path, std::string* error);
    // A copy elsewhere (the recovery file), with absolute paths and the document's own path kept in
    // it; the document's path and modified flag are unchanged.
    bool saveCopy(const std::string& path, std::string* error) const;
    // Opens a copy written by saveCopy: the graph comes back with its original path (or untitled)
    // and counts as modified, since it was never saved there.
    bool openRecovery(const std::string& path, std::string* error);
    // The path of the document a recovery copy was made of; empty for an untitled graph (or a
    // copy that cannot be read).
    static std::string recoveryOf(const std::string& copyFile);
    // New: an empty graph at rest, "Untitled", unmodified, no history.
    void clear();

    const std::string& path() const { return m_path; }  // absolute; empty while untitled
    bool modified() const { return m_index != m_savedIndex; }
    // "<file name> — Varn Node", with "*" before it while modified; "Untitled — Varn Node".
    std::string windowTitle() const;

    // Once per frame after editor.update(): a change that has finished (no widget active, no node
    // or link drag) becomes one undo step. A whole drag, a whole slider drag or one typed entry is
    // one step.
    void afterFrame();
    // A gesture outside the editor that changes the graph frame by frame (the Viewer's crop drag):
    // while underWay() is true changes wait, so that the whole gesture becomes one step.
    void setGestureUnderWay(std::function<bool()> underWay) { m_gestureUnderWay = std::move(underWay); }
    // Undo and redo restore positions, parameters and links exactly; nodes that did not change are
    // kept as they are (an unchanged image is not read again).
    bool undo();
    bool redo();
    bool canUndo() const { return m_index > 0; }
    bool canRedo() const { return m_index + 1 < (int)m_history.size(); }
    int undoSteps() const { return m_index; }
    int redoSteps() const { return (int)m_history.size() - 1 - m_index; }
    // Steps kept; older ones are forgotten. A new change after undos drops the redo steps.
    static constexpr int kMaxSteps = 200;
    // Bytes of decoded images that only older (or redo) steps hold: beyond it, the steps farthest
    // from the present let go of theirs, and going back to them decodes the file again. 1 GiB or
    // an eighth of the machine's memory, whichever is smaller.
    static size_t defaultHistoryBudget();
    void setHistoryBudget(size_t bytes);
    size_t historyBudget() const { return m_historyBudget; }
    // Bytes of decoded images held by the history and by nothing on screen, as counted last.
    size_t historyBytes() const { return m_historyBytes; }

    // A node of a registry kind at a grid position, as one step; nullptr for an unknown kind.
    // With linkWith (a pin of another node), the new node is linked to it in the same step: an
    // output feeds the new node's first input that takes it, an input is fed from the new node's
    // first output (replacing the input's link).
    NodeGraph::BaseNode* addNode(const std::string& kindId, const ImVec2& gridPos, NodeGraph::Pin* linkWith = nullptr);
    // Nodes of one kind at the grid positions, each given setUp (its file, say) before the one
    // step that records them all: adding n nodes costs time linear in n.
    std::vector<NodeGraph::BaseNode*> addNodes(const std::string& kindId, const std::vector<ImVec2>& gridPos,
                                               const std::function<void(NodeGraph::BaseNode&, size_t)>& setUp);

    // The selected nodes and the links among them, as graph file text with absolute paths, in
    // *text. False, with *error saying why, when the text cannot be written (a path that is not
    // valid UTF-8): *text is then untouched.
    bool copySelection(std::string* text, std::string* error = nullptr) const;
    // Adds the graph in text with its top-left node at gridPos (the same text pasted again lands
    // 20 units further down and right, a group far out stops at the edge of the editor's range),
    // selects only the new nodes, as one step. Text that is not a graph changes nothing and gives
    // false, with *error saying why.
    bool paste(const std::string& text, const ImVec2& gridPos, std::string* error = nullptr);
    // Copies the selection (into *text, for the clipboard) and deletes it, as one step. A copy
    // that fails deletes nothing (false, *error).
    bool cutSelection(std::string* text, std::string* error = nullptr);
    // Copies the selection 20 units down and right, selecting the copies, as one step; false
    // (nothing made, *error) when the selection cannot be copied.
    bool duplicateSelection(std::string* error = nullptr);
    void selectAll();
    // Deletes the selected nodes (and their links), as one step.
    void deleteSelection();

    // The graph as it stands, in document order (ids are the document's keys, not file ids).
    graphfile::Graph snapshot() const;
    // The file's id of a node after open(), 0 for nodes the file did not hold; the node with a
    // file id, or nullptr.
    int64_t fileId(const NodeGraph::BaseNode& node) const;
    NodeGraph::BaseNode* nodeByFileId(int64_t id) const;

    NodeGraph::NodeEditor& editor() { return m_editor; }

private:
    struct Tracked
    {
        int64_t key = 0;
        std::weak_ptr<NodeGraph::BaseNode> node;
        NodeGraph::BaseNode* raw = nullptr;  // node's address, compared without locking it
        // The node's record as last made (its params hold known and unknown members, extra as
        // NodeRecord::extra), shared with the history steps that hold it: replaced, never changed.
        // Null for a node adopted from elsewhere. While recordCurrent, it is the node exactly as
        // long as the node keeps recordPos and recordSignature.
        std::shared_ptr<const graphfile::NodeRecord> record;
        bool recordCurrent = false;
        ImVec2 recordPos = ImVec2(0, 0);
        uint64_t recordSignature = 0;
        int64_t fileId = 0;
        // What the last recorded step saw of the node, for the cheap "anything changed?" test.
        ImVec2 seenPos = ImVec2(0, 0);
        uint64_t seenSignature = 0;
        bool seen = false;
        const void* seenRetained = nullptr;  // the kind's keep-alive handle the current step holds
        const nodes::Kind* kind = nullptr;    // nodes::kindOf(node), which never changes
    };
    // One state of the history. Records that did not change are shared with the neighbouring
    // steps, so a step of a large graph costs a pointer per node, not a copy of it.
    // A handle that keeps a node's decoded image alive, and the kind that can tell its size.
    struct Kept
    {
        std::shared_ptr<const void> handle;
        const nodes::Kind* kind = nullptr;
    };
    struct Step
    {
        std::vector<std::shared_ptr<const graphfile::NodeRecord>> nodes;
        std::shared_ptr<const std::vector<graphfile::LinkRecord>> links;
        graphfile::Json extra;
        std::vector<Kept> keepAlive;  // decoded images the state refers to
    };

    // Brings the tracked list in line with the editor: forgets deleted nodes, adopts new ones.
    void sync() const;
    // The graph as it stands, as a step (without keep-alive handles): nodes whose record is
    // current share it.
    Step captureStep() const;
    graphfile::Graph capture() const;
    // Makes the editor hold exactly `target` (keys as ids), keeping nodes that match.
    void apply(const graphfile::Graph& target);
    // Adds the records' nodes and links with fresh keys; returns the new nodes in record order.
    // The node records move into the document (g.nodes is left with emptied records).
    std::vector<NodeGraph::BaseNode*> build(graphfile::Graph& g, ImVec2 offset);
    // The node of the record's kind (and pins) at its position, with its parameters and extra
    // members, tracked under the record's id as its key; the record becomes the node's, made as
    // captureStep() would make it.
    NodeGraph::BaseNode* makeNode(std::shared_ptr<graphfile::NodeRecord> record);
    void removeAll();
    void resetHistory();
    void pushStep();
    void pushStep(Step&& state);
    static bool same(const Step& a, const Step& b);
    static graphfile::Graph graphOf(const Step& step);
    // Whether the graph may differ from what the last step saw: the editor's revision, node
    // positions and parameter signatures; markSeen() takes the current ones as seen.
    bool changedSinceSeen() const;
    void markSeen();
    // Adds to the current step the keep-alive handles that nodes acquired since it was recorded
    // (a decode that started after the step), so that going back to it finds them.
    void retainForCurrentStep();
    // Lets the steps farthest from the present drop images beyond the budget.
    void trimHistory();
    // After undo or redo: the current step is captured again from the editor.
    void restep();
    bool busy() const;
    void selectOnly(const std::vector<NodeGraph::BaseNode*>& nodes);
    // Parses text and checks it against the link rules, as open() and paste() need.
    bool read(const std::string& text, const std::string& baseFolder, graphfile::Graph* g, std::string* error,
              graphfile::InvalidText invalid = graphfile::InvalidText::Refuse) const;
    bool openFile(const std::string& path, std::string* error, graphfile::InvalidText invalid);
    // The graph's text; a recovery copy keeps the document's own path in it, and escapes text
    // that JSON cannot hold.
    bool writeText(const std::string& baseFolder, bool recoveryCopy, std::string* text, std::string* error) const;
    // The tracked entry of a live node: each carries its place in m_nodes, plus one, as its host tag.
    Tracked* tracked(const NodeGraph::BaseNode* node) const;
    // Gives the nodes from place `from` on their places as tags again.
    void retag(size_t from = 0) const;

    NodeGraph::NodeEditor& m_editor;
    std::string m_path;
    mutable std::vector<Tracked> m_nodes;  // document order
    mutable int64_t m_nextKey = 1;
    graphfile::Json m_extra = graphfile::Json::object();  // unknown top-level members
    // Unknown members of links, by input (node key, pin): the output they were read with, and them.
    mutable std::map<std::pair<int64_t, std::string>, std::pair<std::pair<int64_t, std::string>, graphfile::Json>>
        m_linkExtra;
    // The link records captureStep() last made, good while the editor keeps that revision (each
    // change to a link changes it) and no link's members are read again.
    mutable std::shared_ptr<const std::vector<graphfile::LinkRecord>> m_linkRecords;
    mutable uint64_t m_linkRecordsRevision = 0;
    std::vector<Step> m_history;
    size_t m_historyBudget = defaultHistoryBudget();
    size_t m_historyBytes = 0;
    bool m_restepping = false;  // restep() trims once the whole history is back
    int m_index = 0;
    int m_savedIndex = 0;  // -1 once the saved state has left the history
    uint64_t m_seenRevision = ~uint64_t(0);
    std::function<bool()> m_gestureUnderWay;
    std::string m_lastPaste;
    int m_pasteRepeat = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] Placement
//-----------------------------------------------------------------------------

// Where "Add" puts a new node: 10 units in from the top-left corner of the visible canvas ((10, 10)
// while the view is at rest), moved down 20 units at a time while that spot lies on another
// node's header.
ImVec2 placeNewNode(const NodeGraph::NodeEditor& editor);

} // namespace app
