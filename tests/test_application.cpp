// The application driven headless: the unsaved-changes question on every path, the shortcuts and
// when they must not fire, recent files and the recovery copy as the application uses them,
// dropped files, the command line's files and the right-click "Add" menu.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <tuple>

#include "app/Application.h"
#include "app/ImageDialogs.h"
#include "app/Placement.h"
#include "document_support.h"
#include "harness.h"
#include "nodes/LoadImage.h"
#include "nodes/NodeKinds.h"
#include "nodes/PreviewImage.h"
#include "nodes/SimpleBrightness.h"

using namespace core;
using namespace nodes;
using namespace app;

using doctest::TempFolder;
namespace fs = std::filesystem;

namespace
{
const char* const SmallGraph = R"({
  "format": "varn-node-graph",
  "version": 1,
  "view": { "zoom": 1.0, "scroll": [0.0, 0.0] },
  "nodes": [
    { "id": 1, "kind": "contrast", "pos": [100, 200], "params": { "value": 40 } }
  ],
  "links": []
})";

// An application on an editor in the headless host, its files in a scratch folder, its file
// browser replaced by a list of the requests it got.
struct AppHost
{
    TempFolder dir;
    harness::HeadlessHost host;
    NodeGraph::NodeEditor editor{"Nodes"};
    std::unique_ptr<app::Application> app;
    std::vector<app::FileChoice> choices;
    double now = 100.0;

    explicit AppHost(const std::function<void(TempFolder&)>& before = nullptr)
    {
        if (before)
            before(dir);
        start();
    }
    ~AppHost() { app.reset(); }

    app::ApplicationConfig config() const
    {
        app::ApplicationConfig c;
        c.recentFile = dir / "config/varn-node/recent.json";
        c.recoveryFolder = dir / "state/varn-node";
        return c;
    }
    void start()
    {
        app = std::make_unique<app::Application>(editor, config());
        app->chooseFile = [this](app::FileChoice c) { choices.push_back(std::move(c)); };
    }
    // The application's own graph file browser instead of the list, starting in the scratch folder.
    void realBrowser()
    {
        app.reset();
        app = std::make_unique<app::Application>(editor, config());
        app->graphBrowser().navigate(dir.path);
    }
    // One frame as the application's shell makes it: no window around the application's own.
    void frame(int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            ImGui::SetCurrentContext(host.context());
            ImGui::NewFrame();
            app->frame(now);
            ImGui::Render();
            now += 1.0 / 60.0;
        }
    }
    Document& doc() { return app->document(); }
    size_t count(const char* title) const
    {
        size_t n = 0;
        for (const auto& e : editor.nodes())
            n += e.second->title() == title;
        return n;
    }
    // A change the document records: a Preview node.
    void change()
    {
        doc().addNode("preview", ImVec2(300, 300));
        frame(2);
        ASSERT_TRUE(doc().modified());
    }
    // Holds Ctrl (and Shift) while key goes down and up, a frame each.
    void shortcut(ImGuiKey key, bool shift = false)
    {
        host.ctrl(true);
        if (shift)
            host.keyDown(ImGuiMod_Shift), host.keyDown(ImGuiKey_LeftShift);
        frame();
        host.keyDown(key);
        frame();
        host.keyUp(key);
        frame();
        if (shift)
            host.keyUp(ImGuiMod_Shift), host.keyUp(ImGuiKey_LeftShift);
        host.ctrl(false);
        frame();
    }
    void key(ImGuiKey k)
    {
        host.keyDown(k);
        frame();
        host.keyUp(k);
        frame();
    }
    ImVec2 toScreen(ImVec2 grid) const
    {
        const NodeGraph::ContainedContext& c = editor.context();
        return c.origin() + (grid + c.scroll()) * c.scale();
    }
    // Ctrl+click on the node's slider (between its first input and first output) makes it a text
    // field in the canvas's own context.
    void typeIntoSlider(const NodeGraph::BaseNode& node)
    {
        const NodeGraph::Pin* in = node.ins().front().get();
        const NodeGraph::Pin* out = node.outs().front().get();
        const NodeGraph::ContainedContext& c = editor.context();
        const ImVec2 slider((in->pos().x + in->size().x + out->pos().x) / 2.0f, in->pos().y + in->size().y / 2.0f);
        host.mouseMove(c.origin() + slider * c.scale());
        frame();
        host.ctrl(true);
        host.mouseDown();
        frame();
        host.mouseUp();
        frame();
        host.ctrl(false);
        frame();
    }
};

// No two node bodies (as drawn in the last frame) meet.
void expectNoOverlap(const NodeGraph::NodeEditor& editor)
{
    std::vector<const NodeGraph::BaseNode*> all;
    for (const auto& e : editor.nodes())
    {
        ASSERT_GT(e.second->size().y, 0.0f) << e.second->title() << " not laid out yet";
        all.push_back(e.second.get());
    }
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
        {
            const app::GridRect a = app::nodeBody(*all[i]), b = app::nodeBody(*all[j]);
            EXPECT_FALSE(a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y)
                << all[i]->title() << " at " << all[i]->pos().x << "," << all[i]->pos().y << " meets "
                << all[j]->title() << " at " << all[j]->pos().x << "," << all[j]->pos().y;
        }
}
} // namespace

//-----------------------------------------------------------------------------
// The unsaved-changes question
//-----------------------------------------------------------------------------

TEST(ApplicationPrompt, EveryAnswerOnEveryActionDoesWhatItSays)
{
    enum Setup
    {
        Titled,         // saved once, then changed
        Untitled,       // never saved
        TitledGone,     // saved once, its folder removed since
    };
    enum Browser
    {
        NoBrowser,
        Choose,
        CancelChoice,
    };
    struct Case
    {
        app::PendingAction action;
        Setup setup;
        app::PromptAnswer answer;
        Browser browser;
        bool performed;
        bool savedWithChanges;
    };
    const Case cases[] = {
        {app::PendingAction_New, Untitled, app::PromptAnswer_Cancel, NoBrowser, false, false},
        {app::PendingAction_New, Untitled, app::PromptAnswer_DontSave, NoBrowser, true, false},
        {app::PendingAction_New, Titled, app::PromptAnswer_Save, NoBrowser, true, true},
        {app::PendingAction_New, Untitled, app::PromptAnswer_Save, Choose, true, true},
        {app::PendingAction_New, Untitled, app::PromptAnswer_Save, CancelChoice, false, false},
        {app::PendingAction_New, TitledGone, app::PromptAnswer_Save, NoBrowser, false, false},
        {app::PendingAction_OpenPath, Titled, app::PromptAnswer_Cancel, NoBrowser, false, false},
        {app::PendingAction_OpenPath, Titled, app::PromptAnswer_DontSave, NoBrowser, true, false},
        {app::PendingAction_OpenPath, Titled, app::PromptAnswer_Save, NoBrowser, true, true},
        {app::PendingAction_OpenPath, Untitled, app::PromptAnswer_Save, Choose, true, true},
        {app::PendingAction_OpenPath, TitledGone, app::PromptAnswer_Save, NoBrowser, false, false},
        {app::PendingAction_Quit, Untitled, app::PromptAnswer_Cancel, NoBrowser, false, false},
        {app::PendingAction_Quit, Titled, app::PromptAnswer_DontSave, NoBrowser, true, false},
        {app::PendingAction_Quit, Titled, app::PromptAnswer_Save, NoBrowser, true, true},
        {app::PendingAction_Quit, Untitled, app::PromptAnswer_Save, Choose, true, true},
        {app::PendingAction_Quit, Untitled, app::PromptAnswer_Save, CancelChoice, false, false},
        {app::PendingAction_Quit, TitledGone, app::PromptAnswer_Save, NoBrowser, false, false},
        {app::PendingAction_Open, Titled, app::PromptAnswer_DontSave, NoBrowser, true, false},
        {app::PendingAction_Open, Untitled, app::PromptAnswer_Cancel, NoBrowser, false, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "case " << n++);
        AppHost h;
        const std::string other = h.dir / "other.varn";
        doctest::writeFile(other, SmallGraph);
        std::string saved = h.dir / "kept/graph.varn";
        if (c.setup != Untitled)
        {
            doctest::writeFile(saved, "");
            ASSERT_TRUE(h.app->saveTo(saved));
        }
        h.change();
        if (c.setup == TitledGone)
            std::filesystem::remove_all(h.dir / "kept");

        switch (c.action)
        {
        case app::PendingAction_New: h.app->requestNew(); break;
        case app::PendingAction_Open: h.app->requestOpen(); break;
        case app::PendingAction_OpenPath: h.app->requestOpenPath(other); break;
        case app::PendingAction_Quit: h.app->requestQuit(); break;
        default: break;
        }
        ASSERT_EQ(h.app->pendingAction(), c.action) << "unsaved changes: the question comes first";
        h.frame();
        EXPECT_FALSE(h.app->wantsQuit());
        ASSERT_TRUE(h.choices.empty());
        h.app->answerPrompt(c.answer);
        EXPECT_EQ(h.app->pendingAction(), app::PendingAction_None);
        if (c.setup == Untitled && c.answer == app::PromptAnswer_Save)
        {
            ASSERT_EQ(h.choices.size(), 1u);
            EXPECT_TRUE(h.choices[0].save);
            saved = h.dir / "chosen";  // typed without the extension
            if (c.browser == Choose)
                h.choices[0].chosen(saved);
            // else: cancelled, the choice is never made
            saved += ".varn";
            h.choices.clear();
        }
        h.frame(2);

        bool performed = false;
        switch (c.action)
        {
        case app::PendingAction_New: performed = h.editor.nodes().empty(); break;
        case app::PendingAction_OpenPath: performed = h.doc().path() == other && h.count("Contrast") == 1; break;
        case app::PendingAction_Quit: performed = h.app->wantsQuit(); break;
        case app::PendingAction_Open: performed = h.choices.size() == 1 && !h.choices[0].save; break;
        default: break;
        }
        EXPECT_EQ(performed, c.performed);
        if (!c.performed)
        {
            EXPECT_EQ(h.count("Output") + h.count("Preview"), 1u) << "the change is still there";
            EXPECT_TRUE(h.doc().modified());
        }
        const bool savedWithChanges = std::filesystem::exists(saved) &&
                                      doctest::readFile(saved).find("\"preview\"") != std::string::npos;
        EXPECT_EQ(savedWithChanges, c.savedWithChanges);
        // A save that failed says why, in the error dialog.
        EXPECT_EQ(!h.app->errors().empty(), c.setup == TitledGone && c.answer == app::PromptAnswer_Save);
    }
}

TEST(ApplicationPrompt, NoQuestionWithoutChangesAndOneQuestionAtATime)
{
    AppHost h;
    h.frame();
    h.app->requestQuit();
    EXPECT_EQ(h.app->pendingAction(), app::PendingAction_None);
    EXPECT_TRUE(h.app->wantsQuit());

    AppHost g;
    g.change();
    g.app->requestNew();
    g.app->requestQuit();  // the close box while New asks: New's question stays
    EXPECT_EQ(g.app->pendingAction(), app::PendingAction_New);
    // The question is a modal popup; Escape is Cancel, Enter is Save.
    g.frame(2);
    g.key(ImGuiKey_Escape);
    EXPECT_EQ(g.app->pendingAction(), app::PendingAction_None);
    EXPECT_EQ(g.count("Output"), 1u);
    g.app->requestNew();
    g.frame(2);
    g.key(ImGuiKey_Enter);
    ASSERT_EQ(g.choices.size(), 1u) << "Save on an untitled graph asks where";
    g.choices[0].chosen(g.dir / "x.varn");
    g.frame();
    EXPECT_TRUE(g.editor.nodes().empty());
    EXPECT_TRUE(std::filesystem::exists(g.dir / "x.varn"));
}

TEST(ApplicationPrompt, EnterOnTheQuestionAsksForANameAndWritesNothingUnchosen)
{
    // Enter is the default button, "Save"; for a graph never saved that is the save browser, and
    // the Enter that answered must not go on to choose the name the browser suggests.
    for (const app::PendingAction action : {app::PendingAction_New, app::PendingAction_Open, app::PendingAction_Quit})
    {
        SCOPED_TRACE(testing::Message() << "action " << action);
        AppHost h;
        h.realBrowser();
        const std::string untitled = h.dir / "Untitled.varn";
        doctest::writeFile(untitled, "someone else's graph");
        h.change();
        if (action == app::PendingAction_New)
            h.app->requestNew();
        else if (action == app::PendingAction_Open)
            h.app->requestOpen();
        else
            h.app->requestQuit();
        h.frame(2);
        // Held long enough for the key to repeat in the name field.
        h.host.keyDown(ImGuiKey_Enter);
        h.frame(40);
        h.host.keyUp(ImGuiKey_Enter);
        h.frame(2);
        EXPECT_EQ(h.app->pendingAction(), app::PendingAction_None);
        EXPECT_TRUE(h.app->graphBrowser().isOpen()) << "the browser asks for a name";
        EXPECT_EQ(h.app->graphBrowser().fileName(), "Untitled.varn");
        EXPECT_EQ(doctest::readFile(untitled), "someone else's graph");
        for (const std::string& name : doctest::entries(h.dir.path))
            EXPECT_TRUE(name == "Untitled.varn" || name == "state") << name << " written";
        EXPECT_FALSE(h.app->wantsQuit());
        EXPECT_TRUE(h.doc().modified());

        // A second Enter is the person's own: the suggested name exists, so it asks first.
        h.key(ImGuiKey_Enter);
        h.frame();
        ASSERT_TRUE(h.app->replaceQuestion().isOpen());
        EXPECT_EQ(h.app->replaceQuestion().path(), untitled);
        h.key(ImGuiKey_Escape);  // Cancel
        EXPECT_FALSE(h.app->replaceQuestion().isOpen());
        EXPECT_EQ(doctest::readFile(untitled), "someone else's graph");
        EXPECT_FALSE(h.app->wantsQuit());
        EXPECT_TRUE(h.doc().modified());
    }
}

TEST(ApplicationPrompt, SaveAsOntoAnotherExistingGraphAsksOnce)
{
    AppHost h;
    const std::string other = h.dir / "other.varn";
    doctest::writeFile(other, SmallGraph);
    h.change();
    // Cancel leaves the file and goes no further; Replace writes it, and what waited goes on.
    bool cleared = false;
    h.app->saveAs([&] { cleared = true; });
    ASSERT_EQ(h.choices.size(), 1u);
    h.choices[0].chosen(other);
    ASSERT_TRUE(h.app->replaceQuestion().isOpen());
    h.frame(2);
    h.shortcut(ImGuiKey_N);
    EXPECT_EQ(h.app->pendingAction(), app::PendingAction_None) << "no shortcut acts while it asks";
    h.app->replaceQuestion().answer(false);
    EXPECT_EQ(doctest::readFile(other), SmallGraph);
    EXPECT_FALSE(cleared);
    EXPECT_TRUE(h.doc().path().empty());

    h.app->saveAs([&] { cleared = true; });
    h.choices[1].chosen(h.dir / "other");  // the extension is added, and the question is still asked
    ASSERT_TRUE(h.app->replaceQuestion().isOpen());
    EXPECT_EQ(h.app->replaceQuestion().path(), other);
    h.frame();
    h.app->replaceQuestion().answer(true);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(h.doc().path(), other);
    EXPECT_NE(doctest::readFile(other).find("\"preview\""), std::string::npos);

    // Its own file, and a new name, are written without a question.
    h.change();
    h.app->saveAs();
    h.choices[2].chosen(other);
    EXPECT_FALSE(h.app->replaceQuestion().isOpen());
    EXPECT_FALSE(h.doc().modified());
    h.app->saveAs();
    h.choices[3].chosen(h.dir / "new.varn");
    EXPECT_FALSE(h.app->replaceQuestion().isOpen());
    EXPECT_TRUE(std::filesystem::exists(h.dir / "new.varn"));
}

//-----------------------------------------------------------------------------
// Shortcuts
//-----------------------------------------------------------------------------

TEST(ApplicationShortcuts, EditAndFileShortcutsActOnTheDocument)
{
    AppHost h;
    h.frame();
    auto* a = h.doc().addNode("brightness", ImVec2(10, 10));
    h.doc().addNode("contrast", ImVec2(300, 10));
    h.frame(2);
    a->setSelected(true);
    h.frame();
    h.doc().deleteSelection();
    h.frame(2);
    ASSERT_EQ(h.editor.nodes().size(), 1u);

    h.shortcut(ImGuiKey_Z);
    EXPECT_EQ(h.editor.nodes().size(), 2u) << "Ctrl+Z undoes the delete";
    h.shortcut(ImGuiKey_Z, true);
    EXPECT_EQ(h.editor.nodes().size(), 1u) << "Ctrl+Shift+Z redoes it";
    h.shortcut(ImGuiKey_Z);
    h.shortcut(ImGuiKey_Y);
    EXPECT_EQ(h.editor.nodes().size(), 1u) << "Ctrl+Y redoes too";
    h.shortcut(ImGuiKey_Z);
    ASSERT_EQ(h.editor.nodes().size(), 2u);

    h.shortcut(ImGuiKey_A);
    size_t selected = 0;
    for (const auto& e : h.editor.nodes())
        selected += e.second->selected();
    EXPECT_EQ(selected, 2u) << "Ctrl+A";
    h.shortcut(ImGuiKey_C);
    const std::string copied = ImGui::GetClipboardText();
    EXPECT_NE(copied.find("\"brightness\""), std::string::npos) << copied;
    h.shortcut(ImGuiKey_V);
    EXPECT_EQ(h.editor.nodes().size(), 4u) << "Ctrl+V";
    h.shortcut(ImGuiKey_D);
    EXPECT_EQ(h.editor.nodes().size(), 6u) << "Ctrl+D duplicates the pasted, selected pair";
    h.shortcut(ImGuiKey_X);
    EXPECT_EQ(h.editor.nodes().size(), 4u) << "Ctrl+X";
    h.shortcut(ImGuiKey_V);
    EXPECT_EQ(h.editor.nodes().size(), 6u) << "what was cut pastes back";

    // Ctrl+S on an untitled graph asks where; Ctrl+Shift+S always does; Ctrl+O asks what.
    h.shortcut(ImGuiKey_S);
    ASSERT_EQ(h.choices.size(), 1u);
    EXPECT_TRUE(h.choices[0].save);
    h.choices[0].chosen(h.dir / "g.varn");
    h.frame();
    EXPECT_EQ(h.doc().path(), h.dir / "g.varn");
    EXPECT_FALSE(h.doc().modified());
    h.change();
    h.shortcut(ImGuiKey_S);
    EXPECT_EQ(h.choices.size(), 1u) << "a titled graph saves in place";
    EXPECT_FALSE(h.doc().modified());
    h.shortcut(ImGuiKey_S, true);
    ASSERT_EQ(h.choices.size(), 2u);
    h.shortcut(ImGuiKey_O);
    ASSERT_EQ(h.choices.size(), 3u);
    EXPECT_FALSE(h.choices[2].save);
    h.choices[2].chosen(h.dir / "g.varn");
    h.frame();

    // Ctrl+N and Ctrl+Q ask first while changed.
    h.change();
    h.shortcut(ImGuiKey_N);
    EXPECT_EQ(h.app->pendingAction(), app::PendingAction_New);
    h.app->answerPrompt(app::PromptAnswer_Cancel);
    h.shortcut(ImGuiKey_Q);
    EXPECT_EQ(h.app->pendingAction(), app::PendingAction_Quit);
    EXPECT_FALSE(h.app->wantsQuit());
}

TEST(ApplicationShortcuts, NoShortcutWhileATextFieldHasTheKeyboard)
{
    AppHost h;
    h.frame();
    auto* b = static_cast<SimpleBrightness*>(h.doc().addNode("brightness", ImVec2(10, 10)));
    auto* other = h.doc().addNode("contrast", ImVec2(300, 10));
    h.frame(3);
    h.typeIntoSlider(*b);
    const size_t before = h.editor.nodes().size();
    const bool undoable = h.doc().canUndo();
    h.shortcut(ImGuiKey_Z);
    h.shortcut(ImGuiKey_A);
    h.shortcut(ImGuiKey_D);
    h.shortcut(ImGuiKey_N);
    EXPECT_EQ(h.editor.nodes().size(), before);
    EXPECT_EQ(h.doc().canUndo(), undoable);
    EXPECT_FALSE(other->selected()) << "Ctrl+A selected all nodes";
    EXPECT_EQ(h.app->pendingAction(), app::PendingAction_None);
    // Enter leaves the field; then the shortcuts work again.
    h.key(ImGuiKey_Enter);
    h.frame(2);
    h.shortcut(ImGuiKey_Z);
    EXPECT_EQ(h.editor.nodes().size(), before - 1) << "Ctrl+Z after the field closed undoes the last add";
}

//-----------------------------------------------------------------------------
// Recent files and recovery, as the application uses them
//-----------------------------------------------------------------------------

TEST(ApplicationFiles, OpenAndSaveAreRememberedAndAFailedOpenChangesNothing)
{
    AppHost h;
    const std::string a = h.dir / "a.varn", b = h.dir / "b.varn";
    doctest::writeFile(a, SmallGraph);
    h.frame();
    ASSERT_TRUE(h.app->openNow(a));
    h.frame();
    h.change();
    ASSERT_TRUE(h.app->saveTo(b));
    EXPECT_EQ(h.app->recentFiles().paths, (std::vector<std::string>{b, a}));

    // Another run reads the same list.
    app::RecentFiles list;
    list.file = h.config().recentFile;
    ASSERT_TRUE(list.load());
    EXPECT_EQ(list.paths, (std::vector<std::string>{b, a}));

    // A broken graph: one clear message naming the file, the open graph exactly as it was.
    const std::string broken = h.dir / "broken.varn";
    doctest::writeFile(broken, "{ \"format\": \"varn-node-graph\", ");
    const size_t nodes = h.editor.nodes().size();
    EXPECT_FALSE(h.app->openNow(broken));
    ASSERT_EQ(h.app->errors().size(), 1u);
    EXPECT_NE(h.app->errors()[0].find("broken.varn"), std::string::npos) << h.app->errors()[0];
    EXPECT_EQ(h.editor.nodes().size(), nodes);
    EXPECT_EQ(h.doc().path(), b);
    EXPECT_EQ(h.app->recentFiles().paths.front(), b) << "a file that did not open is not remembered";
    h.frame(2);
    h.key(ImGuiKey_Enter);  // OK
    EXPECT_TRUE(h.app->errors().empty());
}

TEST(ApplicationFiles, RecoveryCopyIsWrittenWhileChangedRemovedOnCleanQuitAndOfferedAtNextStart)
{
    std::string copy;  // the copy the first run leaves
    {
        AppHost h;
        const std::string recovery = h.app->recovery().file();
        EXPECT_FALSE(h.app->recoveryQuestionOpen());
        h.frame();
        h.doc().addNode("contrast", ImVec2(40, 40));
        h.frame(2);
        EXPECT_TRUE(std::filesystem::exists(recovery)) << "the first change is copied at once";
        EXPECT_GT(h.app->secondsUntilTimer(h.now), 29.0);
        h.doc().addNode("exposure", ImVec2(40, 140));
        h.frame(2);
        EXPECT_EQ(doctest::readFile(recovery).find("\"exposure\""), std::string::npos) << "not before 30 s";
        h.now += 30.0;
        h.frame();
        EXPECT_NE(doctest::readFile(recovery).find("\"exposure\""), std::string::npos);
        h.doc().addNode("preview", ImVec2(40, 240));
        h.frame(2);
        // SIGTERM: the latest change is copied at once, no question, the program ends.
        h.app->terminate();
        EXPECT_TRUE(h.app->wantsQuit());
        copy = doctest::readFile(recovery);
        EXPECT_NE(copy.find("\"preview\""), std::string::npos);
    }
    // The next start offers it (a copy whose window is gone); this window's own changes go to a
    // copy of its own meanwhile.
    auto restart = [&](bool restore) {
        const std::string earlier = "state/varn-node/recovery-1-100.varn";
        AppHost h([&](TempFolder& dir) { doctest::writeFile(dir / earlier, copy); });
        EXPECT_TRUE(h.app->recoveryQuestionOpen());
        h.frame(2);
        h.doc().addNode("brightness", ImVec2(500, 500));
        h.now += 60.0;
        h.frame(2);
        EXPECT_EQ(doctest::readFile(h.dir / earlier), copy);
        EXPECT_NE(doctest::readFile(h.app->recovery().file()).find("\"brightness\""), std::string::npos);
        h.app->answerRecovery(restore);
        EXPECT_FALSE(h.app->recoveryQuestionOpen());
        const bool gone = !std::filesystem::exists(h.dir / earlier);
        h.frame(2);
        return std::make_tuple(h.count("Contrast"), h.count("Brightness") + h.count("Simple Brightness"),
                               h.doc().modified(), gone, doctest::readFile(h.app->recovery().file()));
    };
    // Restore: the earlier graph comes back in place of this one, unsaved, its copy now this
    // window's, which is kept up to date from now on.
    const auto restored = restart(true);
    EXPECT_EQ(std::get<0>(restored), 1u);
    EXPECT_EQ(std::get<1>(restored), 0u);
    EXPECT_TRUE(std::get<2>(restored));
    EXPECT_TRUE(std::get<3>(restored));
    EXPECT_NE(std::get<4>(restored).find("\"preview\""), std::string::npos);
    // Discard: the earlier copy goes at once; this run's own change stays in its own copy.
    const auto discarded = restart(false);
    EXPECT_EQ(std::get<0>(discarded), 0u);
    EXPECT_EQ(std::get<1>(discarded), 1u);
    EXPECT_TRUE(std::get<3>(discarded));
    EXPECT_EQ(std::get<4>(discarded).find("\"preview\""), std::string::npos);
    EXPECT_NE(std::get<4>(discarded).find("\"brightness\""), std::string::npos);

    // A clean quit removes the copy this run wrote.
    AppHost h;
    h.frame();
    h.doc().addNode("contrast", ImVec2(40, 40));
    h.frame(2);
    ASSERT_TRUE(std::filesystem::exists(h.app->recovery().file()));
    h.app->requestQuit();
    h.app->answerPrompt(app::PromptAnswer_DontSave);
    EXPECT_TRUE(h.app->wantsQuit());
    EXPECT_FALSE(std::filesystem::exists(h.app->recovery().file()));
}

TEST(ApplicationFiles, RecoveryGoesOnAfterAFailedRestoreAndSeveralCopiesAreAskedAboutInTurn)
{
    const std::string folder = "state/varn-node/";
    const std::string broken = folder + "recovery-1-100.varn", titled = folder + "recovery-2-200.varn";
    AppHost h([&](TempFolder& dir) {
        doctest::writeFile(dir / broken, "{ \"format\": \"varn-node-graph\", \"version\": 1e400 }");
        std::string graph = SmallGraph;
        graph.insert(graph.rfind('}'), ", \"recovery-of\": \"/work/look.varn\"");
        doctest::writeFile(dir / titled, graph);
        fs::last_write_time(dir / broken, fs::last_write_time(dir / titled) - std::chrono::hours(1));
    });
    ASSERT_TRUE(h.app->recoveryQuestionOpen());
    ASSERT_EQ(h.app->recovery().earlier().size(), 2u);
    EXPECT_EQ(h.app->recovery().earlier()[0].file, h.dir / broken);
    const std::string first = h.app->recoveryQuestionText();
    EXPECT_EQ(first.rfind("Untitled, copied 20", 0), 0u) << first;
    EXPECT_NE(first.find("(1 more after this one)"), std::string::npos) << first;
    h.frame(2);
    // A copy that cannot be read is reported and kept; the next one is asked about.
    h.app->answerRecovery(true);
    ASSERT_EQ(h.app->errors().size(), 1u);
    EXPECT_NE(h.app->errors()[0].find("outside the range of a double"), std::string::npos) << h.app->errors()[0];
    EXPECT_TRUE(std::filesystem::exists(h.dir / broken));
    ASSERT_TRUE(h.app->recoveryQuestionOpen());
    EXPECT_EQ(h.app->recovery().earlier()[0].file, h.dir / titled);
    h.app->dismissError();
    EXPECT_EQ(h.app->recoveryQuestionText().rfind("look.varn, copied 20", 0), 0u) << h.app->recoveryQuestionText();
    h.frame(2);  // the question names the graph the copy holds
    EXPECT_EQ(h.count("Contrast"), 0u);
    h.app->answerRecovery(true);
    EXPECT_FALSE(h.app->recoveryQuestionOpen());
    EXPECT_EQ(h.count("Contrast"), 1u);
    EXPECT_EQ(h.doc().path(), "/work/look.varn");
    EXPECT_FALSE(std::filesystem::exists(h.dir / titled));
    // This window's own copy is written, and goes on being written after the failure.
    EXPECT_NE(doctest::readFile(h.app->recovery().file()).find("\"contrast\""), std::string::npos);
    h.doc().addNode("exposure", ImVec2(40, 140));
    h.now += 31.0;
    h.frame(2);
    EXPECT_NE(doctest::readFile(h.app->recovery().file()).find("\"exposure\""), std::string::npos);
}

//-----------------------------------------------------------------------------
// Dropped files and the command line
//-----------------------------------------------------------------------------

TEST(ApplicationDrops, ImagesBecomeLoadImageNodesAtTheMouseOrReplaceTheFileOfTheNodeUnderIt)
{
    AppHost h;
    h.frame(2);
    const ImVec2 mouse = h.toScreen(ImVec2(200, 100));
    const std::string notImage = h.dir / "notes.txt";
    doctest::writeFile(notImage, "not an image");
    h.app->dropFiles({h.dir / "one.png", notImage}, mouse, true);
    h.frame(3);
    std::vector<LoadImage*> loads;
    for (const auto& e : h.editor.nodes())
        if (auto* l = dynamic_cast<LoadImage*>(e.second.get()))
            loads.push_back(l);
    ASSERT_EQ(loads.size(), 2u);
    std::sort(loads.begin(), loads.end(), [](LoadImage* a, LoadImage* b) { return a->pos().y < b->pos().y; });
    EXPECT_EQ(loads[0]->path(), h.dir / "one.png");
    EXPECT_EQ(loads[1]->path(), notImage);
    EXPECT_NEAR(loads[0]->pos().x, 200.0f, 10.0f);
    EXPECT_NEAR(loads[0]->pos().y, 100.0f, 10.0f);
    EXPECT_EQ(loads[1]->pos().x, loads[0]->pos().x);
    expectNoOverlap(h.editor);
    // The file that is not an image says why.
    EXPECT_EQ(loads[1]->state(), LoadImage::State::Failed);
    EXPECT_FALSE(loads[1]->reason().empty());

    // One file dropped on a Load Image node replaces that node's file.
    h.frame(2);
    const ImVec2 on = h.toScreen(loads[0]->pos() + ImVec2(10, 5));
    h.app->dropFiles({h.dir / "two.png"}, on, true);
    h.frame(2);
    EXPECT_EQ(h.count("Load Image"), 2u);
    EXPECT_EQ(loads[0]->path(), h.dir / "two.png");
    // ... as one undoable step.
    ASSERT_TRUE(h.doc().undo());
    EXPECT_EQ(loads[0]->path(), h.dir / "one.png");

    // Without a known mouse position, new nodes go where "Add" puts them.
    h.app->dropFiles({h.dir / "three.png"}, ImVec2(0, 0), false);
    h.frame();
    EXPECT_EQ(h.count("Load Image"), 3u);
}

TEST(ApplicationDrops, ADroppedGraphOpensAfterTheQuestion)
{
    AppHost h;
    const std::string g = h.dir / "g.varn";
    doctest::writeFile(g, SmallGraph);
    h.change();
    h.app->dropFiles({g}, ImVec2(50, 50), true);
    EXPECT_EQ(h.app->pendingAction(), app::PendingAction_OpenPath);
    h.app->answerPrompt(app::PromptAnswer_DontSave);
    h.frame();
    EXPECT_EQ(h.doc().path(), g);
    EXPECT_EQ(h.count("Contrast"), 1u);

    // A graph dropped while a question is open is refused with a message, not lost silently.
    h.change();
    h.app->requestNew();
    h.app->dropFiles({g}, ImVec2(50, 50), true);
    EXPECT_EQ(h.app->pendingAction(), app::PendingAction_New);
    ASSERT_EQ(h.app->errors().size(), 1u);
    EXPECT_NE(h.app->errors()[0].find("g.varn"), std::string::npos);
    h.app->answerPrompt(app::PromptAnswer_Cancel);
    h.app->dismissError();

    h.app->dropFiles({g, h.dir / "h.varn"}, ImVec2(50, 50), true);
    EXPECT_EQ(h.app->errors().size(), 1u) << "two graphs at once are refused, with a message";
    EXPECT_EQ(h.doc().path(), g);
}

TEST(ApplicationCommandLine, TheGraphOpensAndImagesLineUpAtTheTopLeft)
{
    AppHost h;
    const std::string g = h.dir / "g.varn";
    doctest::writeFile(g, SmallGraph);
    app::CommandLine cmd;
    cmd.graph = g;
    cmd.images = {h.dir / "a.png", h.dir / "b.png", h.dir / "c.png", h.dir / "d.png", h.dir / "e.png"};
    h.frame();
    h.app->openCommandLine(cmd);
    h.frame(3);
    EXPECT_EQ(h.count("Contrast"), 1u);
    std::vector<LoadImage*> loads;
    for (const auto& e : h.editor.nodes())
        if (auto* l = dynamic_cast<LoadImage*>(e.second.get()))
            loads.push_back(l);
    ASSERT_EQ(loads.size(), 5u);
    std::sort(loads.begin(), loads.end(), [](LoadImage* a, LoadImage* b) { return a->pos().y < b->pos().y; });
    // In command-line order, one column from the top left, full heights apart.
    EXPECT_EQ(loads[0]->pos().x, 10.0f);
    EXPECT_EQ(loads[0]->pos().y, 10.0f);
    for (size_t i = 0; i < loads.size(); ++i)
    {
        EXPECT_EQ(loads[i]->path(), cmd.images[i]);
        EXPECT_EQ(loads[i]->pos().x, 10.0f);
    }
    expectNoOverlap(h.editor);
    EXPECT_EQ(h.app->windowTitle(), "*g.varn — Varn Node");

    // A graph that cannot be opened is reported; the images still come.
    AppHost k;
    cmd.graph = k.dir / "missing.varn";
    cmd.images = {k.dir / "a.png"};
    k.frame();
    k.app->openCommandLine(cmd);
    k.frame();
    EXPECT_EQ(k.app->errors().size(), 1u);
    EXPECT_EQ(k.count("Load Image"), 1u);
}

//-----------------------------------------------------------------------------
// Menus
//-----------------------------------------------------------------------------

// A right-click at a grid point, then a click on the menu's first item, "Load image".
namespace
{
void addFromRightClick(AppHost& h, ImVec2 grid)
{
    const ImVec2 at = h.toScreen(grid);
    h.host.mouseMove(at);
    h.frame();
    h.host.mouseDown(ImGuiMouseButton_Right);
    h.frame();
    h.host.mouseUp(ImGuiMouseButton_Right);
    h.frame(2);
    const float line = ImGui::GetFontSize() * h.editor.context().scale();
    h.host.mouseMove(at + ImVec2(20, line));
    h.frame(2);
    h.host.mouseDown();
    h.frame();
    h.host.mouseUp();
    h.frame(3);
}
} // namespace

TEST(ApplicationMenus, RightClickOnFreeCanvasAddsAtTheMouse)
{
    AppHost h;
    h.frame(2);
    addFromRightClick(h, ImVec2(400, 300));
    ASSERT_EQ(h.count("Load Image"), 1u);
    for (const auto& e : h.editor.nodes())
    {
        EXPECT_NEAR(e.second->pos().x, 400.0f, 10.0f);
        EXPECT_NEAR(e.second->pos().y, 300.0f, 10.0f);
    }
}

TEST(ApplicationCanvas, TheEmptyCanvasShowsAHintThatTakesNoClick)
{
    AppHost h;
    h.frame(2);
    EXPECT_STREQ(app::Application::emptyCanvasHint(),
                 "Drop images here \u00B7 Right-click or Tab to add a node \u00B7 File \u2192 Open\u2026 for a saved graph");
    const ImVec4 r = h.app->hintRect();
    ASSERT_GT(r.z, r.x);
    ASSERT_GT(r.w, r.y);
    // Centred on the canvas (the viewport below the menu bar).
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    EXPECT_NEAR((r.x + r.z) * 0.5f, vp->WorkPos.x + vp->WorkSize.x * 0.5f, 1.0f);
    EXPECT_NEAR((r.y + r.w) * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f, 1.0f);
    // Drawn: glyph quads in the quiet text colour lie inside the rectangle.
    const ImU32 quiet = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    int inside = 0;
    for (const ImDrawList* list : h.host.drawData()->CmdLists)
        for (const ImDrawVert& v : list->VtxBuffer)
            inside += v.col == quiet && v.pos.x >= r.x && v.pos.x <= r.z && v.pos.y >= r.y && v.pos.y <= r.w;
    EXPECT_GT(inside, 4 * 40);

    // A right-click on the hint is a right-click on the canvas: the node comes, the hint goes.
    const NodeGraph::ContainedContext& c = h.editor.context();
    const ImVec2 middle((r.x + r.z) * 0.5f, (r.y + r.w) * 0.5f);
    addFromRightClick(h, ImVec2((middle.x - c.origin().x) / c.scale() - c.scroll().x,
                                (middle.y - c.origin().y) / c.scale() - c.scroll().y));
    ASSERT_EQ(h.count("Load Image"), 1u);
    EXPECT_EQ(h.app->hintRect().z, 0.0f);
    // Back with the empty graph.
    ASSERT_TRUE(h.doc().undo());
    h.frame();
    EXPECT_GT(h.app->hintRect().z, h.app->hintRect().x);
}

TEST(ApplicationPlacement, ANodeAddedBesideAnotherTakesTheNearestFreeSpotRightOrBelow)
{
    AppHost h;
    h.frame(2);
    NodeGraph::BaseNode* first = h.doc().addNode("contrast", ImVec2(200, 150));
    h.frame(2);
    const app::GridRect body = app::nodeBody(*first);
    // Asked for just left of and above its body: it would cover it.
    const ImVec2 want(body.min.x - 60.0f, body.min.y - 30.0f);
    addFromRightClick(h, want);
    ASSERT_EQ(h.count("Load Image"), 1u);
    expectNoOverlap(h.editor);
    for (const auto& e : h.editor.nodes())
        if (e.second.get() != first)
        {
            EXPECT_GE(e.second->pos().x, want.x - 10.0f);
            EXPECT_GE(e.second->pos().y, want.y - 10.0f);
            // Nearest: the next spot down or right, not somewhere far off.
            EXPECT_LT(e.second->pos().x - want.x + e.second->pos().y - want.y, body.max.y - body.min.y + 200.0f);
        }
    EXPECT_EQ(harness::liveLinks(h.editor), 0) << "nothing was selected: no link";

    // The first node from the menu bar on an empty graph at rest still goes to (10, 10).
    AppHost k;
    k.frame(2);
    EXPECT_EQ(app::FreeSpots(k.editor).find(app::placeNewNode(k.editor), app::visibleCanvas(k.editor)).x, 10.0f);
    EXPECT_EQ(app::FreeSpots(k.editor).find(app::placeNewNode(k.editor), app::visibleCanvas(k.editor)).y, 10.0f);
}


TEST(ApplicationMenus, OpenImageAddsTheChosenFileAsALoadImageNodeInTheView)
{
    AppHost h;
    h.frame(2);
    h.change();  // unsaved changes: no question, the graph stays
    const std::string a = h.dir / "a.png", b = h.dir / "b.png";
    doctest::writeFile(a, "not really a png");
    doctest::writeFile(b, "not really a png");
    for (const std::string& chosen : {a, b})
    {
        h.shortcut(ImGuiKey_I);
        EXPECT_EQ(h.app->pendingAction(), app::PendingAction_None);
        ASSERT_TRUE(app::imageDialogBrowser().isOpen());
        app::imageDialogBrowser().activate(chosen);
        h.frame(3);
        EXPECT_FALSE(app::imageDialogBrowser().isOpen());
    }
    std::vector<LoadImage*> loads;
    for (const auto& e : h.editor.nodes())
        if (auto* l = dynamic_cast<LoadImage*>(e.second.get()))
            loads.push_back(l);
    ASSERT_EQ(loads.size(), 2u);
    const app::GridRect view = app::visibleCanvas(h.editor);
    for (LoadImage* l : loads)
    {
        const app::GridRect body = app::nodeBody(*l);
        EXPECT_TRUE(l->pos().x >= view.min.x && l->pos().y >= view.min.y && body.max.x <= view.max.x &&
                    body.max.y <= view.max.y)
            << l->path();
    }
    EXPECT_NE(loads[0]->path(), loads[1]->path());
    expectNoOverlap(h.editor);
    EXPECT_EQ(h.count("Output") + h.count("Preview"), 1u);

    // Cancelled: nothing added.
    h.shortcut(ImGuiKey_I);
    app::imageDialogBrowser().cancel();
    h.frame(2);
    EXPECT_EQ(h.count("Load Image"), 2u);
}

TEST(ApplicationMenus, TheGraphBrowserChoosesOrCancelsWhatWaitsOnIt)
{
    AppHost h;
    h.app = nullptr;
    h.app = std::make_unique<app::Application>(h.editor, h.config());  // its own browser this time
    h.frame();
    h.change();
    // "Save" on an untitled graph opens the browser in save mode; cancelling it leaves all as it was.
    h.app->requestNew();
    h.app->answerPrompt(app::PromptAnswer_Save);
    h.frame(2);
    FileBrowser& browser = h.app->graphBrowser();
    ASSERT_TRUE(browser.isOpen());
    browser.cancel();
    h.frame(2);
    EXPECT_FALSE(browser.isOpen());
    EXPECT_EQ(h.count("Output"), 1u);
    EXPECT_TRUE(h.doc().modified());
    // Again, now naming a file: saved there with the extension added, then New goes on.
    h.app->requestNew();
    h.app->answerPrompt(app::PromptAnswer_Save);
    h.frame(2);
    ASSERT_TRUE(browser.isOpen());
    browser.navigate(h.dir.path);
    browser.activate("named");
    h.frame(2);
    EXPECT_TRUE(std::filesystem::exists(h.dir / "named.varn"));
    EXPECT_TRUE(h.editor.nodes().empty());
    EXPECT_EQ(h.app->recentFiles().paths.front(), h.dir / "named.varn");
    // Open… lists graph files and opens the chosen one.
    h.app->requestOpen();
    h.frame(2);
    ASSERT_TRUE(browser.isOpen());
    bool listed = false;
    for (const FolderEntry& e : browser.listing().entries)
        listed = listed || e.name == "named.varn";
    EXPECT_TRUE(listed);
    browser.activate(h.dir / "named.varn");
    h.frame(2);
    EXPECT_EQ(h.doc().path(), h.dir / "named.varn");
    EXPECT_EQ(h.count("Output"), 1u);
}

//-----------------------------------------------------------------------------
// The search popup
//-----------------------------------------------------------------------------

namespace
{
// Holds a modifier (or none) while key goes down and up, a frame each, with the mouse at `at`.
void keyAt(AppHost& h, ImVec2 at, ImGuiKey key, ImGuiKey mod = ImGuiKey_None)
{
    h.host.mouseMove(at);
    h.frame();
    if (mod != ImGuiKey_None)
        h.host.keyDown(mod == ImGuiMod_Shift ? ImGuiKey_LeftShift : mod), h.host.keyDown(mod);
    h.frame();
    h.key(key);
    if (mod != ImGuiKey_None)
        h.host.keyUp(mod == ImGuiMod_Shift ? ImGuiKey_LeftShift : mod), h.host.keyUp(mod);
    h.frame();
}
} // namespace

TEST(ApplicationCanvas, MOverTheCanvasTogglesTheMinimapUnlessAFieldIsTypedInto)
{
    AppHost h;
    auto* b = h.doc().addNode("brightness", ImVec2(10, 10));
    h.frame(3);
    // On from the start.
    ASSERT_TRUE(h.editor.minimapEnabled());
    h.host.mouseMove(h.toScreen(ImVec2(600, 400)));
    h.frame();
    h.key(ImGuiKey_M);
    EXPECT_FALSE(h.editor.minimapEnabled());
    h.key(ImGuiKey_M);
    EXPECT_TRUE(h.editor.minimapEnabled());
    // With a modifier it is not the minimap's key.
    h.shortcut(ImGuiKey_M);
    EXPECT_TRUE(h.editor.minimapEnabled());

    // An M typed into a slider's field or into the search is text.
    h.typeIntoSlider(*b);
    ASSERT_TRUE(h.editor.wantsTextInput());
    h.key(ImGuiKey_M);
    EXPECT_TRUE(h.editor.minimapEnabled());
    h.key(ImGuiKey_Escape);
    h.host.mouseMove(h.toScreen(ImVec2(600, 400)));
    h.frame(2);
    keyAt(h, h.toScreen(ImVec2(600, 400)), ImGuiKey_Tab);
    ASSERT_TRUE(h.app->search().isOpen());
    h.key(ImGuiKey_M);
    EXPECT_TRUE(h.editor.minimapEnabled());
    h.key(ImGuiKey_Escape);
    h.frame(2);
    ASSERT_FALSE(h.app->search().isOpen());

    // Off the canvas (the mouse over the menu bar) it does nothing.
    h.host.mouseMove(ImVec2(400, 5));
    h.frame(2);
    h.key(ImGuiKey_M);
    EXPECT_TRUE(h.editor.minimapEnabled());
}

TEST(ApplicationSearch, TabSpaceAndShiftAOpenItAtTheMouseAndEnterPlacesTheNodeThere)
{
    const struct
    {
        ImGuiKey key, mod;
        const char* typed;
        const char* title;
    } cases[] = {
        {ImGuiKey_Tab, ImGuiKey_None, "contr", "Contrast"},
        {ImGuiKey_Space, ImGuiKey_None, "sb", "Simple Brightness"},
        {ImGuiKey_A, ImGuiMod_Shift, "prev", "Output"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        AppHost h;
        h.frame(2);
        const ImVec2 at = h.toScreen(ImVec2(300, 200));
        keyAt(h, at, c.key, c.mod);
        ASSERT_TRUE(h.app->search().isOpen());
        EXPECT_TRUE(h.editor.nodes().empty());
        h.host.text(c.typed);
        h.frame(2);
        ASSERT_FALSE(h.app->search().matches().empty());
        h.key(ImGuiKey_Enter);
        h.frame();
        EXPECT_FALSE(h.app->search().isOpen());
        ASSERT_EQ(h.editor.nodes().size(), 1u);
        const NodeGraph::BaseNode& node = *h.editor.nodes().begin()->second;
        EXPECT_EQ(node.title(), c.title);
        EXPECT_NEAR(node.pos().x, 300.0f, 10.0f);
        EXPECT_NEAR(node.pos().y, 200.0f, 10.0f);
        EXPECT_EQ(h.doc().undoSteps(), 1);
    }
}

namespace
{
// Tab at grid (500, 500), "exposure", Enter: one Exposure node on the canvas.
void searchExposureAt500(AppHost& h)
{
    keyAt(h, h.toScreen(ImVec2(500, 500)), ImGuiKey_Tab);
    ASSERT_TRUE(h.app->search().isOpen());
    h.host.text("exposure");
    h.frame(2);
    h.key(ImGuiKey_Enter);
    h.frame(2);
    ASSERT_EQ(h.count("Exposure"), 1u);
}
} // namespace

TEST(ApplicationSearch, WithOneNodeSelectedTheChoiceGoesToItsRightLinkedFromIt)
{
    AppHost h;
    h.frame(2);
    NodeGraph::BaseNode* load = h.doc().addNode("load-image", ImVec2(40, 40));
    h.doc().addNode("contrast", ImVec2(40, 400));
    h.frame(3);
    load->setSelected(true);
    h.frame();
    const int steps = h.doc().undoSteps();
    ASSERT_NO_FATAL_FAILURE(searchExposureAt500(h));
    // Tab went to the search, not into a slider of the canvas.
    EXPECT_FALSE(h.editor.wantsTextInput());
    NodeGraph::BaseNode* added = nullptr;
    for (const auto& e : h.editor.nodes())
        if (e.second->title() == "Exposure")
            added = e.second.get();
    EXPECT_GT(added->pos().x, app::nodeBody(*load).max.x);
    EXPECT_NEAR(added->pos().y, load->pos().y, 1.0f);
    ASSERT_EQ(harness::liveLinks(h.editor), 1);
    {
        const std::shared_ptr<NodeGraph::Link> link = harness::in(*added)->getLink().lock();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->left(), harness::out(*load));
    }
    expectNoOverlap(h.editor);
    EXPECT_EQ(h.doc().undoSteps(), steps + 1);
    ASSERT_TRUE(h.doc().undo());
    h.frame();
    EXPECT_EQ(h.count("Exposure"), 0u);
    EXPECT_EQ(harness::liveLinks(h.editor), 0);

    // Two selected: at the mouse, no link. (Undo remade the nodes.)
    for (const auto& e : h.editor.nodes())
        e.second->setSelected(true);
    h.frame();
    ASSERT_NO_FATAL_FAILURE(searchExposureAt500(h));
    EXPECT_EQ(harness::liveLinks(h.editor), 0);
    for (const auto& e : h.editor.nodes())
    {
        if (e.second->title() == "Exposure")
        {
            EXPECT_NEAR(e.second->pos().x, 500.0f, 10.0f);
        }
    }
}

TEST(ApplicationSearch, ArrowsChooseAndEscapeClosesWithoutAChange)
{
    AppHost h;
    h.frame(2);
    const ImVec2 at = h.toScreen(ImVec2(300, 200));
    keyAt(h, at, ImGuiKey_Tab);
    ASSERT_TRUE(h.app->search().isOpen());
    h.host.text("e");  // "Exposure" and the labels with an "e" in them
    h.frame(2);
    const std::vector<const nodes::Kind*> matches = h.app->search().matches();
    ASSERT_GE(matches.size(), 2u);
    h.key(ImGuiKey_DownArrow);
    EXPECT_EQ(h.app->search().highlighted(), 1);
    h.key(ImGuiKey_Enter);
    h.frame();
    ASSERT_EQ(h.editor.nodes().size(), 1u);
    EXPECT_EQ(nodes::kindOf(*h.editor.nodes().begin()->second), matches[1]);

    keyAt(h, at + ImVec2(0, 200), ImGuiKey_Space);
    ASSERT_TRUE(h.app->search().isOpen());
    h.host.text("contrast");
    h.frame();
    h.key(ImGuiKey_Escape);
    h.frame();
    EXPECT_FALSE(h.app->search().isOpen());
    EXPECT_EQ(h.editor.nodes().size(), 1u);
    EXPECT_EQ(h.doc().undoSteps(), 1);
}

TEST(ApplicationSearch, ALinkDroppedOnEmptyCanvasOffersWhatTakesItAndLinksTheChoice)
{
    AppHost h;
    h.frame(2);
    NodeGraph::BaseNode* load = h.doc().addNode("load-image", ImVec2(40, 40));
    h.frame(3);
    const auto screenOf = [&](ImVec2 canvas) {
        const NodeGraph::ContainedContext& c = h.editor.context();
        return c.origin() + canvas * c.scale();
    };
    const auto dragOut = [&](NodeGraph::Pin* pin, ImVec2 to) {
        const ImVec2 from = screenOf(pin->pinPoint());
        h.host.mouseMove(from);
        h.frame();
        h.host.mouseDown();
        h.frame();
        for (int i = 1; i <= 6; ++i)
        {
            h.host.mouseMove(from + (to - from) * (float(i) / 6.0f));
            h.frame();
        }
        h.host.mouseUp();
        h.frame(2);
    };
    const int steps = h.doc().undoSteps();

    // Escape: as it was.
    dragOut(load->outs()[0].get(), h.toScreen(ImVec2(400, 300)));
    ASSERT_TRUE(h.app->search().isOpen());
    for (const nodes::Kind* k : h.app->search().matches())
        EXPECT_FALSE(k->decl->inputs.empty()) << k->id << " takes no input";
    EXPECT_EQ(h.app->search().matches().size(),
              (size_t)std::count_if(nodes::allKinds().begin(), nodes::allKinds().end(),
                                    [](const nodes::Kind& k) { return !k.decl->inputs.empty(); }));
    h.key(ImGuiKey_Escape);
    h.frame();
    EXPECT_FALSE(h.app->search().isOpen());
    EXPECT_EQ(h.editor.nodes().size(), 1u);
    EXPECT_EQ(harness::liveLinks(h.editor), 0);
    EXPECT_EQ(h.doc().undoSteps(), steps);

    // A choice: placed at the release point, linked, one step.
    dragOut(load->outs()[0].get(), h.toScreen(ImVec2(400, 300)));
    ASSERT_TRUE(h.app->search().isOpen());
    h.host.text("contrast");
    h.frame();
    h.key(ImGuiKey_Enter);
    h.frame(2);
    ASSERT_EQ(h.count("Contrast"), 1u);
    NodeGraph::BaseNode* added = nullptr;
    for (const auto& e : h.editor.nodes())
        if (e.second.get() != load)
            added = e.second.get();
    EXPECT_NEAR(added->pos().x, 400.0f, 10.0f);
    EXPECT_NEAR(added->pos().y, 300.0f, 10.0f);
    ASSERT_EQ(harness::liveLinks(h.editor), 1);
    EXPECT_EQ(added->ins()[0]->getLink().lock()->left(), load->outs()[0].get());
    EXPECT_EQ(h.doc().undoSteps(), steps + 1);
    h.doc().undo();
    h.frame();
    EXPECT_EQ(h.editor.nodes().size(), 1u);
    EXPECT_EQ(harness::liveLinks(h.editor), 0);

    // From an input that has a link: the kinds with an output, the new one feeding it instead.
    NodeGraph::BaseNode* preview = h.doc().addNode("preview", ImVec2(600, 40));
    h.frame(3);
    ASSERT_TRUE(h.editor.link(load->outs()[0].get(), preview->ins()[0].get()));
    h.frame(2);
    dragOut(preview->ins()[0].get(), h.toScreen(ImVec2(450, 300)));
    ASSERT_TRUE(h.app->search().isOpen());
    for (const nodes::Kind* k : h.app->search().matches())
        EXPECT_FALSE(k->decl->outputs.empty()) << k->id << " gives no output";
    h.host.text("contrast");
    h.frame();
    h.key(ImGuiKey_Enter);
    h.frame(2);
    ASSERT_EQ(h.count("Contrast"), 1u);
    ASSERT_EQ(harness::liveLinks(h.editor), 1);
    const NodeGraph::BaseNode* feeding = preview->ins()[0]->getLink().lock()->left()->parent();
    EXPECT_EQ(feeding->title(), "Contrast");
}
