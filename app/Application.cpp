#include "app/Application.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "app/ImageDialogs.h"
#include "app/Paths.h"
#include "app/Placement.h"
#include "app/SafeFile.h"
#include "core/PrintableText.h"
#include "NodeEditor.h"
#include "nodes/FileRequest.h"
#include "nodes/LoadImage.h"
#include "nodes/NodeEngine.h"
#include "nodes/NodeKinds.h"

namespace app
{

namespace
{
const char* const PromptTitle = "Unsaved changes";
const char* const RecoveryTitle = "Restore unsaved work?";
const char* const ErrorTitle = "Error";

std::string baseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

Application::Application(NodeGraph::NodeEditor& editor, ApplicationConfig config)
    : m_editor(editor), m_document(std::make_unique<Document>(editor)), m_config(std::move(config)),
      m_recovery(m_config.recoveryFolder, m_config.recoveryInterval)
{
    m_recent.file = m_config.recentFile;
    if (!m_recent.load())
        std::fprintf(stderr, "%s\n", m_recent.lastError.c_str());
    chooseFile = [this](FileChoice c) { browse(std::move(c)); };
    installImageDialogs();
    m_viewer.attach(m_editor);
    m_document->setGestureUnderWay([this] { return m_viewer.gestureUnderWay(); });
    // The minimap is on until the person turns it off (the editor's settings remember that).
    m_editor.showMinimap(true);
    // A right-click on free canvas offers the "Add" items at the mouse; on a node there is nothing
    // to offer.
    m_editor.setRightClickPopUp([this](NodeGraph::BaseNode* node) {
        if (node != nullptr)
        {
            ImGui::CloseCurrentPopup();
            return;
        }
        drawAddItems(m_editor.screen2grid(ImGui::GetMousePosOnOpeningCurrentPopup()));
    });
    // A link dropped on empty canvas: the search, in the host, offers what can take it on. The
    // canvas's own popup only notes where and from which pin.
    m_editor.setDroppedLinkPopUp([this](NodeGraph::Pin* pin) {
        if (pin != nullptr)
        {
            m_droppedLink.pending = true;
            m_droppedLink.node = pin->parent()->uid();
            m_droppedLink.pin = pin->name();
            m_droppedLink.output = pin->type() == NodeGraph::PinType_Output;
            m_droppedLink.grid = m_editor.screen2grid(ImGui::GetMousePosOnOpeningCurrentPopup());
        }
        ImGui::CloseCurrentPopup();
    });
}

Application::~Application()
{
    uninstallImageDialogs();
    m_viewer.detach();
    m_browser.cancel();
    m_editor.setRightClickPopUp(nullptr);
    m_editor.setDroppedLinkPopUp(nullptr);
}

void Application::browse(FileChoice c)
{
    m_browser.open(c.save ? FileBrowser::Mode::Save : FileBrowser::Mode::Open, c.title, c.folder, c.extensions,
                   std::move(c.chosen), c.suggestedName);
}

//-----------------------------------------------------------------------------
// Placement
//-----------------------------------------------------------------------------

ImVec2 Application::mouseGrid() const
{
    const ImGuiIO& io = ImGui::GetIO();
    if (m_editor.context().hovered() && ImGui::IsMousePosValid(&io.MousePos))
        return m_editor.screen2grid(io.MousePos);
    return placeNewNode(m_editor);
}

std::vector<ImVec2> Application::freeColumn(ImVec2 want, size_t count) const
{
    FreeSpots spots(m_editor);
    GridRect visible = visibleCanvas(m_editor);
    std::vector<ImVec2> column;
    column.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const ImVec2 at = spots.find(want, visible);
        const GridRect body = newNodeBody(at);
        // Once the view is full the rest of the column goes on below it, without looking for
        // room in the view again for every node.
        if (!visible.empty() && (at.x < visible.min.x || at.y < visible.min.y || body.max.x > visible.max.x ||
                                 body.max.y > visible.max.y))
            visible = GridRect();
        spots.occupy(body);
        column.push_back(at);
        want = ImVec2(at.x, body.max.y + PlacementMargin + (at.y - body.min.y));
    }
    return column;
}

NodeGraph::BaseNode* Application::addChosenNode(const std::string& kindId, ImVec2 want)
{
    // With exactly one node selected the new one goes to its right, fed by its first output.
    NodeGraph::BaseNode* selected = nullptr;
    for (const auto& entry : m_editor.nodes())
        if (entry.second->selected())
        {
            if (selected != nullptr)
            {
                selected = nullptr;
                break;
            }
            selected = entry.second.get();
        }
    NodeGraph::Pin* from = nullptr;
    if (selected != nullptr)
    {
        const GridRect body = nodeBody(*selected);
        const GridRect fresh = newNodeBody(ImVec2(0, 0));
        want = ImVec2(body.max.x + PlacementMargin - fresh.min.x, body.min.y - fresh.min.y);
        if (!selected->outs().empty())
            from = selected->outs().front().get();
    }
    return m_document->addNode(kindId, freeColumn(want, 1).front(), from);
}

//-----------------------------------------------------------------------------
// Start and frame
//-----------------------------------------------------------------------------

void Application::openCommandLine(const CommandLine& cmd)
{
    if (!cmd.graph.empty())
        openNow(cmd.graph);
    addImageNodes(cmd.images, placeNewNode(m_editor));
}

std::string Application::windowTitle() const
{
    return m_document->windowTitle();
}

uint64_t Application::revision() const
{
    // The file text is what the copy would hold, so equal text means nothing new to copy.
    std::string text, err;
    graphfile::write(m_document->snapshot(), std::string(), &text, &err, graphfile::InvalidText::Escape);
    return (uint64_t)std::hash<std::string>{}(text + err);
}

bool Application::writeRecoveryCopy(const std::string& path, std::string* err) const
{
    return m_document->saveCopy(path, err);
}

double Application::secondsUntilTimer(double now) const
{
    return m_recovery.secondsUntilDue(now, m_document->modified());
}

void Application::frame(double now)
{
    m_now = now;
    handleShortcuts();
    handleSearchKeys();
    handleViewKeys();
    drawMenuBar();

    // "Main" covers the window below the menu bar; "Editor" fills all of it.
    const ImGuiWindowFlags hostFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(viewport->WorkSize, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // Never brought to the front: a click on the canvas must not bury the Viewer window under it.
    ImGui::Begin("Main", nullptr, hostFlags | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::BeginChild("Editor", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None, hostFlags);
    // A slider held from frame to frame: the pictures it changes follow it (core::Engine).
    nodes::engine().setContinuous(m_editor.widgetActive());
    m_editor.update();
    drawHint();
    ImGui::EndChild();
    ImGui::End();
    ImGui::PopStyleVar();
    m_document->afterFrame();
    if (m_droppedLink.pending)
        searchForDroppedLink();

    drawDialogs();
    m_search.draw();
    m_browser.draw();
    drawImageDialogs();
    m_viewer.draw();

    if (!m_recovery.tick(now, m_document->modified(), [this] { return revision(); },
                         [this](const std::string& path, std::string* err) { return writeRecoveryCopy(path, err); }))
        std::fprintf(stderr, "Recovery copy not written: %s\n", m_recovery.lastError().c_str());
}

const char* Application::emptyCanvasHint()
{
    return "Drop images here \xC2\xB7 Right-click or Tab to add a node \xC2\xB7 File \xE2\x86\x92 Open\xE2\x80\xA6 for a saved graph";
}

void Application::drawHint()
{
    m_hintRect = ImVec4(0, 0, 0, 0);
    if (!m_editor.nodes().empty() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return;
    // On the foreground list, since the canvas draws over this window's own list; no item, so no
    // hover and no click is taken. Hidden while a popup (a menu, the search, a dialog) is open,
    // which it would otherwise show through.
    const ImVec2 size = ImGui::CalcTextSize(emptyCanvasHint());
    const ImVec2 pos = ImGui::GetWindowPos(), extent = ImGui::GetWindowSize();
    const ImVec2 at(std::floor(pos.x + (extent.x - size.x) * 0.5f), std::floor(pos.y + (extent.y - size.y) * 0.5f));
    ImGui::GetForegroundDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), emptyCanvasHint());
    m_hintRect = ImVec4(at.x, at.y, at.x + size.x, at.y + size.y);
}

bool Application::flushRecovery()
{
    if (m_recovery.flush(m_document->modified(), [this] { return revision(); },
                         [this](const std::string& path, std::string* err) { return writeRecoveryCopy(path, err); }))
        return true;
    std::fprintf(stderr, "Recovery copy not written: %s\n", m_recovery.lastError().c_str());
    return false;
}

//-----------------------------------------------------------------------------
// Shortcuts and menus
//-----------------------------------------------------------------------------

bool Application::textFieldHasKeyboard() const
{
    // Sliders typed into inside the canvas live in the canvas's own context.
    return ImGui::GetIO().WantTextInput || m_editor.wantsTextInput() || m_editor.widgetActive();
}

bool Application::modalOpen() const
{
    // Any host popup counts: a menu that is open, a file browser, a question.
    return recoveryQuestionOpen() || !m_errors.empty() || m_pending != PendingAction_None || m_replace.isOpen() ||
           ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// Every menu command with a shortcut, in menu order. The menus and the keyboard both go through
// this table, so a shortcut always does what its menu item says.
struct Application::Command
{
    const char* menu;      // "File", "Edit"; nullptr for a second shortcut of the item before it
    const char* label;
    const char* shortcut;  // as the menu shows it
    ImGuiKey key;
    bool shift;
    bool repeat;           // held down, the key repeats the command (undo, redo)
    void (Application::*run)();
    bool (Application::*enabled)() const;
    bool separatorBefore;
};

const std::vector<Application::Command>& Application::commands()
{
    static const std::vector<Command> table = {
        {"File", "New", "Ctrl+N", ImGuiKey_N, false, false, &Application::requestNew, nullptr, false},
        {"File", "Open…", "Ctrl+O", ImGuiKey_O, false, false, &Application::requestOpen, &Application::canBrowse, false},
        {"File", "Open Image…", "Ctrl+I", ImGuiKey_I, false, false, &Application::openImage, nullptr, false},
        {"File", "Save", "Ctrl+S", ImGuiKey_S, false, false, &Application::saveCommand, nullptr, true},
        {"File", "Save As…", "Ctrl+Shift+S", ImGuiKey_S, true, false, &Application::saveAsCommand, &Application::canBrowse, false},
        {"File", "Quit", "Ctrl+Q", ImGuiKey_Q, false, false, &Application::requestQuit, nullptr, true},
        {"Edit", "Undo", "Ctrl+Z", ImGuiKey_Z, false, true, &Application::undo, &Application::canUndo, false},
        {"Edit", "Redo", "Ctrl+Shift+Z", ImGuiKey_Z, true, true, &Application::redo, &Application::canRedo, false},
        {nullptr, "Redo", "Ctrl+Y", ImGuiKey_Y, false, true, &Application::redo, &Application::canRedo, false},
        {"Edit", "Copy", "Ctrl+C", ImGuiKey_C, false, false, &Application::copy, &Application::hasSelection, true},
        {"Edit", "Cut", "Ctrl+X", ImGuiKey_X, false, false, &Application::cut, &Application::hasSelection, false},
        {"Edit", "Paste", "Ctrl+V", ImGuiKey_V, false, false, &Application::paste, nullptr, false},
        {"Edit", "Duplicate", "Ctrl+D", ImGuiKey_D, false, false, &Application::duplicate, &Application::hasSelection, false},
        {"Edit", "Select All", "Ctrl+A", ImGuiKey_A, false, false, &Application::selectAll, nullptr, false},
    };
    return table;
}

void Application::handleShortcuts()
{
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.KeyCtrl || io.KeyAlt || io.KeySuper || modalOpen() || textFieldHasKeyboard())
        return;
    for (const Command& c : commands())
        if (c.shift == io.KeyShift && ImGui::IsKeyPressed(c.key, c.repeat))
        {
            if (c.enabled == nullptr || (this->*c.enabled)())
                (this->*c.run)();
            return;
        }
}

void Application::drawMenuBar()
{
    if (!ImGui::BeginMainMenuBar())
        return;
    drawMenu("File");
    drawMenu("Edit");
    if (ImGui::BeginMenu("View"))
    {
        if (ImGui::MenuItem("Minimap", "M", m_editor.minimapEnabled()))
            toggleMinimap();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Add", true))
    {
        drawAddItems(ImVec2(-1.0f, -1.0f));
        ImGui::EndMenu();
    }
    // A failure to keep the recovery copy shows for as long as it lasts: the work is not safe.
    if (!m_recovery.lastError().empty())
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1.0f), "Recovery copy not written: %s",
                           core::printableText(m_recovery.lastError()).c_str());
    ImGui::EndMainMenuBar();
}

void Application::drawMenu(const char* menu)
{
    if (!ImGui::BeginMenu(menu))
        return;
    for (const Command& c : commands())
    {
        if (c.menu == nullptr || std::strcmp(c.menu, menu) != 0)
            continue;
        if (c.separatorBefore)
            ImGui::Separator();
        if (ImGui::MenuItem(c.label, c.shortcut, false, c.enabled == nullptr || (this->*c.enabled)()))
            (this->*c.run)();
        // The recent files follow "Open…".
        if (c.run == &Application::requestOpen)
            drawRecentMenu();
    }
    ImGui::EndMenu();
}

void Application::drawRecentMenu()
{
    if (!ImGui::BeginMenu("Open Recent", !m_recent.paths.empty()))
        return;
    // Copied: choosing an item changes the list.
    const std::vector<std::string> paths = m_recent.paths;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        ImGui::PushID((int)i);
        if (ImGui::MenuItem(core::printableText(paths[i]).c_str()))
            requestOpenPath(paths[i]);
        ImGui::PopID();
    }
    ImGui::EndMenu();
}

bool Application::canBrowse() const
{
    return (bool)chooseFile;
}

bool Application::canUndo() const
{
    return m_document->canUndo();
}

bool Application::canRedo() const
{
    return m_document->canRedo();
}

bool Application::hasSelection() const
{
    for (const auto& entry : m_editor.nodes())
        if (entry.second->selected())
            return true;
    return false;
}

void Application::undo()
{
    m_document->undo();
}

void Application::redo()
{
    m_document->redo();
}

// A copy that fails leaves the clipboard's text and the graph as they were, and says why.
void Application::copy()
{
    std::string text, err;
    if (!m_document->copySelection(&text, &err))
        showError("Nothing copied: " + err);
    else
        ImGui::SetClipboardText(text.c_str());
}

void Application::cut()
{
    std::string text, err;
    if (!m_document->cutSelection(&text, &err))
        showError("Nothing cut: " + err);
    else
        ImGui::SetClipboardText(text.c_str());
}

void Application::paste()
{
    const char* text = ImGui::GetClipboardText();
    std::string err;
    // Any text may be on the clipboard; only one that claims to be a graph is worth a word.
    if (text && !m_document->paste(text, mouseGrid(), &err) && std::strstr(text, graphfile::kFormat))
        showError("Nothing pasted: " + err);
}

void Application::duplicate()
{
    std::string err;
    if (!m_document->duplicateSelection(&err))
        showError("Nothing duplicated: " + err);
}

void Application::selectAll()
{
    m_document->selectAll();
}

void Application::saveCommand()
{
    save();
}

void Application::saveAsCommand()
{
    saveAs();
}

void Application::drawAddItems(ImVec2 at)
{
    // The kinds the application began with, as they always were; the others by category.
    auto item = [&](const nodes::Kind& kind) {
        if (ImGui::MenuItem(kind.label, nullptr, false, true))
            addChosenNode(kind.id, at.x < 0.0f ? placeNewNode(m_editor) : at);
    };
    std::vector<std::string> categories;
    for (const nodes::Kind& kind : nodes::allKinds())
        if (kind.topLevel)
            item(kind);
        else if (std::find(categories.begin(), categories.end(), kind.category) == categories.end())
            categories.push_back(kind.category);
    if (!categories.empty())
        ImGui::Separator();
    for (const std::string& category : categories)
        if (ImGui::BeginMenu(category.c_str()))
        {
            for (const nodes::Kind& kind : nodes::allKinds())
                if (!kind.topLevel && category == kind.category)
                    item(kind);
            ImGui::EndMenu();
        }
}

//-----------------------------------------------------------------------------
// The search
//-----------------------------------------------------------------------------

void Application::handleSearchKeys()
{
    const ImGuiIO& io = ImGui::GetIO();
    if (m_search.isOpen() || io.KeyCtrl || io.KeyAlt || io.KeySuper || modalOpen() || textFieldHasKeyboard() ||
        !m_editor.context().hovered() || !ImGui::IsMousePosValid(&io.MousePos))
        return;
    if (!ImGui::IsKeyPressed(ImGuiKey_Tab, false) && !ImGui::IsKeyPressed(ImGuiKey_Space, false) &&
        !(io.KeyShift && ImGui::IsKeyPressed(ImGuiKey_A, false)))
        return;
    const ImVec2 grid = m_editor.screen2grid(io.MousePos);
    m_search.open(io.MousePos, nullptr, [this, grid](const nodes::Kind& kind) { addChosenNode(kind.id, grid); });
}

void Application::handleViewKeys()
{
    // M over the canvas, as long as it is not typed into a field.
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl || io.KeyAlt || io.KeySuper || modalOpen() || textFieldHasKeyboard() || m_search.isOpen() ||
        !m_editor.context().hovered())
        return;
    if (ImGui::IsKeyPressed(ImGuiKey_M, false))
        toggleMinimap();
}

void Application::toggleMinimap()
{
    m_editor.showMinimap(!m_editor.minimapEnabled());
}

void Application::searchForDroppedLink()
{
    const DroppedLink dropped = m_droppedLink;
    m_droppedLink = DroppedLink();
    // A link from an output wants a kind with an input, and the other way round.
    auto offer = [output = dropped.output](const nodes::Kind& kind) {
        return kind.decl && !(output ? kind.decl->inputs : kind.decl->outputs).empty();
    };
    m_search.open(m_editor.grid2screen(dropped.grid), offer, [this, dropped](const nodes::Kind& kind) {
        // The pin is looked for again: its node may have gone while the search was open.
        NodeGraph::Pin* pin = nullptr;
        const auto it = m_editor.nodes().find(dropped.node);
        if (it != m_editor.nodes().end())
            for (const auto& p : dropped.output ? it->second->outs() : it->second->ins())
                if (p->name() == dropped.pin)
                    pin = p.get();
        m_document->addNode(kind.id, dropped.grid, pin);
    });
}

//-----------------------------------------------------------------------------
// Files
//-----------------------------------------------------------------------------

void Application::remember(const std::string& path)
{
    if (!m_recent.add(path) && !m_recent.lastError.empty())
        std::fprintf(stderr, "%s\n", m_recent.lastError.c_str());
}

bool Application::openNow(const std::string& path)
{
    std::string err;
    if (!m_document->open(path, &err))
    {
        showError(err);
        return false;
    }
    remember(path);
    return true;
}

bool Application::saveTo(const std::string& path)
{
    std::string err;
    if (!m_document->save(path, &err))
    {
        showError(err);
        return false;
    }
    remember(path);
    return true;
}

void Application::save(std::function<void()> then)
{
    if (m_document->path().empty())
    {
        saveAs(std::move(then));
        return;
    }
    if (saveTo(m_document->path()) && then)
        then();
}

void Application::saveAs(std::function<void()> then)
{
    if (!chooseFile)
    {
        showError("No file browser is available to choose where to save.");
        return;
    }
    FileChoice c;
    c.save = true;
    c.title = "Save Graph As";
    c.folder = m_document->path().empty() ? std::string() : folderOf(m_document->path());
    c.suggestedName = m_document->path().empty() ? std::string("Untitled.varn") : baseName(m_document->path());
    c.extensions = {"varn"};
    c.chosen = [this, then](const std::string& chosen) {
        // A name typed without the extension gets it, so that Open finds the file again.
        const std::string path = isGraphPath(chosen) ? chosen : chosen + ".varn";
        auto write = [this, path, then] {
            if (saveTo(path) && then)
                then();
        };
        // Another file of that name is replaced only when the person says so; the graph's own
        // file is not asked about (Save writes it without asking too).
        if (path != m_document->path() && nodes::ReplaceQuestion::needed(path))
            m_replace.ask(path, write);
        else
            write();
    };
    chooseFile(std::move(c));
}

void Application::requestNew()
{
    ask(PendingAction_New);
}

void Application::requestOpen()
{
    ask(PendingAction_Open);
}

void Application::requestOpenPath(const std::string& path)
{
    ask(PendingAction_OpenPath, path);
}

void Application::requestQuit()
{
    ask(PendingAction_Quit);
}

void Application::terminate()
{
    flushRecovery();
    m_quit = true;
}

void Application::ask(PendingAction action, std::string path)
{
    // One question at a time: a second request while one is open waits for the person's answer.
    // A graph asked for then (a .varn dropped on the window) is not dropped silently.
    if (m_quit || m_pending != PendingAction_None)
    {
        if (!m_quit && action == PendingAction_OpenPath)
            showError("Not opened: " + core::printableText(path) + " (answer the open question first).");
        return;
    }
    m_pendingPath = std::move(path);
    if (!m_document->modified())
    {
        perform(action);
        return;
    }
    m_pending = action;
}

void Application::answerPrompt(PromptAnswer answer)
{
    const PendingAction action = m_pending;
    m_pending = PendingAction_None;
    if (action == PendingAction_None || answer == PromptAnswer_Cancel)
        return;
    if (answer == PromptAnswer_DontSave)
    {
        perform(action);
        return;
    }
    save([this, action] { perform(action); });
}

void Application::perform(PendingAction action)
{
    switch (action)
    {
    case PendingAction_None:
        break;
    case PendingAction_New:
        m_document->clear();
        break;
    case PendingAction_Open:
        if (chooseFile)
        {
            FileChoice c;
            c.title = "Open Graph";
            c.folder = m_document->path().empty() ? std::string() : folderOf(m_document->path());
            c.extensions = {"varn"};
            c.chosen = [this](const std::string& path) { openNow(path); };
                    chooseFile(std::move(c));
        }
        break;
    case PendingAction_OpenPath:
        openNow(m_pendingPath);
        break;
    case PendingAction_Quit:
        m_recovery.cleanQuit();
        m_quit = true;
        break;
    }
}

//-----------------------------------------------------------------------------
// Dropped files
//-----------------------------------------------------------------------------

void Application::addImageNodes(const std::vector<std::string>& paths, ImVec2 want)
{
    // One undo step for all of them.
    m_document->addNodes("load-image", freeColumn(want, paths.size()), [&](NodeGraph::BaseNode& node, size_t i) {
        if (auto* load = dynamic_cast<nodes::LoadImage*>(&node))
            load->setPath(paths[i]);
    });
}

void Application::openImage()
{
    // The image browser, as a Load Image node's "Open…" has it; the node comes once a file is chosen.
    nodes::filerequest::Request request;
    request.kind = nodes::filerequest::Kind::OpenImage;
    request.chosen = [this](const std::string& path) { addImageNodes({path}, placeNewNode(m_editor)); };
    if (!nodes::filerequest::post(std::move(request)))
        showError("No file browser is available to choose an image.");
}

void Application::dropFiles(const std::vector<std::string>& paths, ImVec2 mouse, bool mouseKnown)
{
    std::vector<std::string> images, graphs;
    for (const std::string& p : paths)
        (isGraphPath(p) ? graphs : images).push_back(p);

    const ImVec2 at = mouseKnown && ImGui::IsMousePosValid(&mouse) ? m_editor.screen2grid(mouse) : placeNewNode(m_editor);
    // One image on a Load Image node replaces its file; the topmost such node under the mouse wins.
    nodes::LoadImage* target = nullptr;
    if (images.size() == 1 && mouseKnown)
        for (const auto& entry : m_editor.nodes())
        {
            auto* load = dynamic_cast<nodes::LoadImage*>(entry.second.get());
            if (load == nullptr)
                continue;
            const ImVec4 pad = load->style() ? load->style()->padding : ImVec4(0, 0, 0, 0);
            const ImVec2 p = load->pos(), size = load->size();
            if (at.x >= p.x - pad.x && at.y >= p.y - pad.y && at.x <= p.x + size.x + pad.z && at.y <= p.y + size.y + pad.w)
                target = load;
        }
    if (target != nullptr)
        target->setPath(images.front());
    else
        addImageNodes(images, at);

    if (graphs.size() > 1)
        showError("Drop one graph at a time: " + std::to_string(graphs.size()) + " .varn files were dropped.");
    else if (graphs.size() == 1)
        requestOpenPath(graphs.front());
}

//-----------------------------------------------------------------------------
// Dialogs
//-----------------------------------------------------------------------------

void Application::showError(const std::string& message)
{
    m_errors.push_back(message);
}

void Application::dismissError()
{
    if (!m_errors.empty())
        m_errors.erase(m_errors.begin());
}

std::string Application::recoveryQuestionText() const
{
    if (!recoveryQuestionOpen())
        return std::string();
    const Recovery::Earlier& copy = m_recovery.earlier().front();
    const std::string of = Document::recoveryOf(copy.file);
    char when[64] = "";
    std::tm tm{};
    if (localtime_r(&copy.written, &tm))
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::string text = (of.empty() ? std::string("Untitled") : core::printableText(baseName(of))) + ", copied " + when;
    const size_t more = m_recovery.earlier().size() - 1;
    if (more > 0)
        text += " (" + std::to_string(more) + " more after this one)";
    return text;
}

void Application::answerRecovery(bool restore)
{
    if (!recoveryQuestionOpen())
        return;
    if (!restore)
    {
        m_recovery.forgetFirst();  // the next one is asked about, if any
        return;
    }
    const std::string file = m_recovery.earlier().front().file;
    std::string err;
    if (!m_document->openRecovery(file, &err))
    {
        // The copy stays where it is, for the next start or for a look by hand.
        showError(err);
        m_recovery.keepFirst();
        return;
    }
    // This window's own copy first, then the old one goes: the work is on disk all the while.
    if (flushRecovery())
        m_recovery.forgetFirst();
    else
    {
        showError("The restored graph could not be copied for recovery (" + m_recovery.lastError() +
                  "); its earlier copy is kept.");
        m_recovery.keepFirst();
    }
    // A window holds one graph: other copies wait for the next start.
    while (recoveryQuestionOpen())
        m_recovery.keepFirst();
}

namespace
{
// Begins the modal popup `title`, opening it first when needed; centred on the main viewport.
bool beginModal(const char* title)
{
    if (!ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}
} // namespace

void Application::drawDialogs()
{
    // One question at a time, the most urgent first.
    if (recoveryQuestionOpen())
        drawRecoveryQuestion();
    else if (!m_errors.empty())
        drawErrors();
    else if (m_replace.isOpen())
        m_replace.draw(true);
    else if (m_pending != PendingAction_None)
        drawPrompt();
}

void Application::drawPrompt()
{
    if (!beginModal(PromptTitle))
        return;
    const std::string name = m_document->path().empty() ? std::string("Untitled") : baseName(m_document->path());
    ImGui::Text("Save the changes to %s?", core::printableText(name).c_str());
    ImGui::TextUnformatted("Your changes are lost if you don't save them.");
    ImGui::Spacing();
    PromptAnswer answer = PromptAnswer_Cancel;
    bool answered = false;
    if (ImGui::Button("Save") || ImGui::IsKeyPressed(ImGuiKey_Enter, false))
        answer = PromptAnswer_Save, answered = true;
    ImGui::SameLine();
    if (ImGui::Button("Don't Save"))
        answer = PromptAnswer_DontSave, answered = true;
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGuiKey_Escape, false))
        answer = PromptAnswer_Cancel, answered = true;
    if (answered)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (answered)
        answerPrompt(answer);
}

void Application::drawRecoveryQuestion()
{
    if (!beginModal(RecoveryTitle))
        return;
    if (m_recovery.earlier().front().file != m_earlierShown)
    {
        // Read once per copy, not in every frame.
        m_earlierShown = m_recovery.earlier().front().file;
        m_earlierLabel = recoveryQuestionText();
    }
    ImGui::TextUnformatted("Varn Node did not quit cleanly last time; a copy of the unsaved graph was kept.");
    ImGui::TextUnformatted(m_earlierLabel.c_str());
    ImGui::Spacing();
    int answer = -1;
    if (ImGui::Button("Restore") || ImGui::IsKeyPressed(ImGuiKey_Enter, false))
        answer = 1;
    ImGui::SameLine();
    if (ImGui::Button("Discard"))
        answer = 0;
    if (answer >= 0)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (answer >= 0)
        answerRecovery(answer == 1);
}

void Application::drawErrors()
{
    if (!beginModal(ErrorTitle))
        return;
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
    ImGui::TextUnformatted(m_errors.front().c_str());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    const bool ok = ImGui::Button("OK") || ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                    ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    if (ok)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (ok)
        dismissError();
}

} // namespace app
