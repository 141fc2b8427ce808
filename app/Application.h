// Application.h: what a person does with the window, turned into document commands. The shell
// (main.cpp) hands it events it has translated from SDL and calls frame() once per frame; nothing
// here uses SDL, so the headless tests drive all of it.
//
// [SECTION] Files chosen by the person   FileChoice
// [SECTION] Questions                    PendingAction, PromptAnswer
// [SECTION] Settings                     ApplicationConfig
// [SECTION] Application
#pragma once

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Document.h"
#include "app/FileBrowser.h"
#include "app/NodeSearch.h"
#include "app/RecentFiles.h"
#include "app/Recovery.h"
#include "app/Viewer.h"
#include "nodes/ReplaceQuestion.h"

namespace NodeGraph
{
class BaseNode;
class NodeEditor;
}

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Files chosen by the person
//-----------------------------------------------------------------------------

// A request to choose a graph file. chosen is called at most once, later, on the UI thread;
// never when the person cancels (what waited on the choice then simply does not happen).
struct FileChoice
{
    bool save = false;                    // a file to write (it may not exist yet)
    std::string title;                    // "Open Graph", "Save Graph As"
    std::string folder;                   // where to start; empty: the last folder of the run
    std::string suggestedName;            // save mode: the name field's first text
    std::vector<std::string> extensions;  // shown by default, without the dot ("varn")
    std::function<void(const std::string&)> chosen;
};

//-----------------------------------------------------------------------------
// [SECTION] Questions
//-----------------------------------------------------------------------------

// What waits for the answer to "Save", "Don't Save" or "Cancel".
enum PendingAction
{
    PendingAction_None,
    PendingAction_New,       // File > New, Ctrl+N
    PendingAction_Open,      // File > Open…, Ctrl+O: the browser comes after the answer
    PendingAction_OpenPath,  // a recent file, a dropped .varn
    PendingAction_Quit,      // File > Quit, Ctrl+Q, the window's close box
};

enum PromptAnswer
{
    PromptAnswer_Save,      // save (Save As… when untitled), then go on; a failed save stops
    PromptAnswer_DontSave,  // go on, losing the changes
    PromptAnswer_Cancel,    // stay as it was
};

//-----------------------------------------------------------------------------
// [SECTION] Settings
//-----------------------------------------------------------------------------

struct ApplicationConfig
{
    std::string recentFile = RecentFiles::defaultFile();  // empty: no list kept across runs
    std::string recoveryFolder = Recovery::defaultFolder();  // empty: no recovery copy
    double recoveryInterval = 30.0;                       // seconds between recovery copies
};

//-----------------------------------------------------------------------------
// [SECTION] Application
//-----------------------------------------------------------------------------

class Application
{
public:
    // The editor outlives the application. Installs the editor's right-click menu and the nodes'
    // file dialogs (removed again by the destructor). Host Dear ImGui context current.
    explicit Application(NodeGraph::NodeEditor& editor, ApplicationConfig config = ApplicationConfig());
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Opens what the command line named: the graph first, then each image as a Load Image node,
    // in a column from the top left, clear of every other node. A graph that cannot be opened is
    // reported in a dialog.
    void openCommandLine(const CommandLine& cmd);

    // Once per frame, between ImGui::NewFrame() and ImGui::Render(), host context current: the
    // shortcuts, the menu bar, the full-window "Main" window with the editor, the dialogs and the
    // recovery timer. now is in seconds on a steady clock.
    void frame(double now);

    // The title the window should carry now: "<file name> — Varn Node" ("*" first while
    // modified), "Untitled — Varn Node" for a new graph.
    std::string windowTitle() const;

    // True once the program should end (after a clean quit or terminate()).
    bool wantsQuit() const { return m_quit; }

    // Seconds until frame() has timed work to do (a look for changes to copy for recovery);
    // negative when none. For an event loop that sleeps while nothing happens.
    double secondsUntilTimer(double now) const;

    //-------------------------------------------------------------------------
    // Events from the shell
    //-------------------------------------------------------------------------

    // The window's close box, File > Quit, Ctrl+Q: asks first while there are unsaved changes.
    void requestQuit();
    // SIGTERM and other quit requests from the system: never asks; writes the recovery copy when
    // there are unsaved changes and ends.
    void terminate();
    // Files dropped on the window, in drop order, at a host screen position (mouseKnown false:
    // the pointer is not over the window). A .varn opens that graph (asking about unsaved
    // changes); image files become Load Image nodes in a column from the mouse, each at the free
    // spot nearest its place; a single file dropped on a Load Image node replaces that node's file. A file that is
    // not an image still becomes a Load Image node, which shows why it failed.
    void dropFiles(const std::vector<std::string>& paths, ImVec2 mouse, bool mouseKnown);

    //-------------------------------------------------------------------------
    // Commands (the menus and shortcuts call these; so do the tests)
    //-------------------------------------------------------------------------

    void requestNew();
    void requestOpen();                             // the browser, after any question
    void requestOpenPath(const std::string& path);  // that graph, after any question
    // File > Open Image…, Ctrl+I: the image browser; the chosen file becomes a Load Image node at
    // a free spot of the visible canvas. Nothing waits on a question: the graph stays.
    void openImage();
    // Saves to the document's file, or asks for one when untitled; then continues `then` (called
    // only after a successful save).
    void save(std::function<void()> then = nullptr);
    void saveAs(std::function<void()> then = nullptr);
    // Saves to path now; on failure shows why. True on success.
    bool saveTo(const std::string& path);
    // Opens the graph at path now (no question); on failure shows why and changes nothing.
    bool openNow(const std::string& path);

    // The unsaved-changes question.
    PendingAction pendingAction() const { return m_pending; }
    void answerPrompt(PromptAnswer answer);

    // "<name> already exists. Replace it?" after Save As… chose another existing file.
    nodes::ReplaceQuestion& replaceQuestion() { return m_replace; }

    // The question about the recovery copies of windows that are gone, one after another
    // ("Restore" or "Discard"). Restore opens the copy in this window (the others then wait for
    // the next start); Discard removes it and asks about the next.
    bool recoveryQuestionOpen() const { return !m_recovery.earlier().empty(); }
    void answerRecovery(bool restore);
    // What the question says of the copy it asks about: the graph's name and when it was copied
    // ("look.varn, copied 2026-12-20 18:47:09", "Untitled, ..."), and how many more wait.
    std::string recoveryQuestionText() const;

    // Messages waiting in the error dialog, oldest first.
    const std::vector<std::string>& errors() const { return m_errors; }
    void dismissError();
    void showError(const std::string& message);

    // How files are chosen; by default the graph file browser below. Tests replace it.
    std::function<void(FileChoice)> chooseFile;
    // The browser for graph files (image files have their own, with its own last folder).
    FileBrowser& graphBrowser() { return m_browser; }

    Document& document() { return *m_document; }
    RecentFiles& recentFiles() { return m_recent; }
    Recovery& recovery() { return m_recovery; }
    NodeGraph::NodeEditor& editor() { return m_editor; }
    // The popup that adds a node by name (Tab, Space, Shift+A, a link dropped on empty canvas).
    NodeSearch& search() { return m_search; }
    // The full-size window on a Preview (a double-click on its picture opens it).
    Viewer& viewer() { return m_viewer; }

    // What the empty canvas says, and where it said it in the last frame (host screen; an empty
    // rectangle while the graph has nodes). Drawn, not a widget: clicks go through to the canvas.
    static const char* emptyCanvasHint();
    const ImVec4& hintRect() const { return m_hintRect; }

private:
    void perform(PendingAction action);
    void ask(PendingAction action, std::string path = std::string());
    struct Command;
    static const std::vector<Command>& commands();
    void handleShortcuts();
    void drawMenuBar();
    void drawHint();
    void drawMenu(const char* menu);
    void drawRecentMenu();
    bool canBrowse() const;
    bool canUndo() const;
    bool canRedo() const;
    bool hasSelection() const;
    void undo();
    void redo();
    void copy();
    void cut();
    void paste();
    void duplicate();
    void selectAll();
    void saveCommand();
    void saveAsCommand();
    void drawAddItems(ImVec2 at);
    void handleSearchKeys();
    // M over the canvas: the minimap on or off (as View > Minimap).
    void handleViewKeys();
    void toggleMinimap();
    void searchForDroppedLink();
    void drawDialogs();
    void drawPrompt();
    void drawRecoveryQuestion();
    void drawErrors();
    void browse(FileChoice choice);
    // Load Image nodes for the files, in a column of free spots from want down.
    void addImageNodes(const std::vector<std::string>& paths, ImVec2 want);
    void remember(const std::string& path);
    bool textFieldHasKeyboard() const;
    bool modalOpen() const;
    uint64_t revision() const;
    bool writeRecoveryCopy(const std::string& path, std::string* err) const;
    // This window's recovery copy, now.
    bool flushRecovery();
    ImVec2 mouseGrid() const;
    // Free spots for count new nodes in a column from want down, each clear of every other body.
    std::vector<ImVec2> freeColumn(ImVec2 want, size_t count) const;
    // A node chosen from a menu or the search: at the free spot nearest want, or, with exactly one
    // node selected, to that node's right and linked from its first output. One undo step.
    NodeGraph::BaseNode* addChosenNode(const std::string& kindId, ImVec2 want);

    NodeGraph::NodeEditor& m_editor;
    std::unique_ptr<Document> m_document;
    ApplicationConfig m_config;
    RecentFiles m_recent;
    Recovery m_recovery;
    PendingAction m_pending = PendingAction_None;
    std::string m_pendingPath;                 // for PendingAction_OpenPath
    std::string m_earlierShown;  // the copy the recovery question describes
    std::string m_earlierLabel;  // its name and time
    std::vector<std::string> m_errors;
    FileBrowser m_browser;
    nodes::ReplaceQuestion m_replace;
    Viewer m_viewer;
    NodeSearch m_search;
    // A link drag that ended on empty canvas in this frame: where, and from which pin.
    struct DroppedLink
    {
        bool pending = false;
        uint64_t node = 0;
        std::string pin;
        bool output = false;
        ImVec2 grid = ImVec2(0, 0);
    } m_droppedLink;
    bool m_quit = false;
    double m_now = 0.0;
    ImVec4 m_hintRect = ImVec4(0, 0, 0, 0);  // min x, min y, max x, max y
};

} // namespace app
