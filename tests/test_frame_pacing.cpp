// When the frame loop draws and when it sleeps: the predicate, the pacer's waits and timers, and
// the activity read from a real editor (a held slider, a held button, an easing zoom, a job).
#include <gtest/gtest.h>

#include <imgui.h>
#include "imgui_access.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/FramePacing.h"
#include "core/BackgroundWork.h"
#include "harness.h"
#include "nodes/Contrast.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;
using namespace app;

using app::FrameActivity;
using app::FramePacer;

TEST(FramePacing, AnythingInMotionWantsFramesAndStillnessOnlyTheSettlingOnes)
{
    struct Case
    {
        const char* what;
        FrameActivity a;
        bool wanted;  // long after the last event
    };
    FrameActivity zoom, drag, work, held, active, text, textHeld;
    zoom.animating = true;
    drag.interacting = true;
    work.pendingWork = 2;
    held.inputHeld = true;
    active.itemActive = true;
    text.itemActive = text.textInput = true;
    textHeld = text;
    textHeld.inputHeld = true;
    const Case cases[] = {{"still", FrameActivity{}, false},
                          {"zoom easing", zoom, true},
                          {"node drag, link drag or pan", drag, true},
                          {"background job", work, true},
                          {"key or button held", held, true},
                          {"slider held", active, true},
                          {"text field with the keyboard", text, false},
                          {"key held in a text field", textHeld, true}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(app::framesWanted(c.a, 1000), c.wanted) << c.what;
        EXPECT_TRUE(app::framesWanted(c.a, 0)) << c.what << ": the frame right after an event";
    }

    // A still frame gets the settling frames after an event, and no more.
    EXPECT_TRUE(app::framesWanted(FrameActivity{}, app::kSettleFrames - 1));
    EXPECT_FALSE(app::framesWanted(FrameActivity{}, app::kSettleFrames));
}

// The loop's sequence: settling frames after an event, then one late round for delayed hover
// effects, then a wait without end; a text field's blink wakes it for single frames.
TEST(FramePacing, PacerSettlesThenSleepsUntilTheNextEvent)
{
    FramePacer p;
    const FrameActivity still;
    double t = 100.0;
    p.event(t);
    for (int i = 0; i < app::kSettleFrames; ++i)
    {
        EXPECT_EQ(p.waitMs(t), 0) << "settling frame " << i;
        p.frameDrawn(still);
    }
    EXPECT_EQ(p.waitMs(t + FramePacer::kSettleSeconds * 0.9), 0) << "frames for a while after an event too";
    const int late = p.waitMs(t + FramePacer::kSettleSeconds);
    EXPECT_GE(late, 490);
    EXPECT_LE(late, 500);
    EXPECT_GT(p.waitMs(t + 0.5), 0);
    EXPECT_LE(p.waitMs(t + 0.5), 100);

    t += FramePacer::kLateSettleSeconds;
    p.timerExpired(t);
    for (int i = 0; i < app::kSettleFrames; ++i)
    {
        EXPECT_EQ(p.waitMs(t), 0) << "late frame " << i;
        p.frameDrawn(still);
    }
    EXPECT_EQ(p.waitMs(t), -1) << "nothing left to wait for but events";
    EXPECT_EQ(p.waitMs(t + 3600.0), -1);

    // A text field holds the keyboard: blink timer, one frame per expiry.
    FrameActivity typing;
    typing.itemActive = typing.textInput = true;
    p.event(t);
    for (int i = 0; i < app::kSettleFrames; ++i)
        p.frameDrawn(typing);
    t += FramePacer::kSettleSeconds;
    EXPECT_EQ(p.waitMs(t), FramePacer::kBlinkMs);
    t += FramePacer::kBlinkMs / 1000.0;
    p.timerExpired(t);
    EXPECT_EQ(p.waitMs(t), 0);
    p.frameDrawn(typing);
    EXPECT_EQ(p.waitMs(t), FramePacer::kBlinkMs);

    // Motion never waits, and its last step is drawn: the settling frames follow its end.
    FrameActivity zoom;
    zoom.animating = true;
    for (int i = 0; i < 50; ++i)
    {
        p.frameDrawn(zoom);
        EXPECT_EQ(p.waitMs(t + 10.0), 0);
    }
    // The frame that ended the motion, then the rest of the settling ones.
    p.frameDrawn(still);
    for (int i = 1; i < app::kSettleFrames; ++i)
    {
        EXPECT_EQ(p.waitMs(t + 10.0), 0) << "after motion, frame " << i;
        p.frameDrawn(still);
    }
    EXPECT_EQ(p.waitMs(t + 10.0), 1) << "only the overdue late round of the typing event is left";

    // The caller's own timer ends the wait as well, and gets one frame.
    p.timerExpired(t + 10.0);
    for (int i = 0; i < app::kSettleFrames; ++i)
        p.frameDrawn(still);
    EXPECT_EQ(p.waitMs(t + 10.0), -1);
    EXPECT_EQ(p.waitMs(t + 10.0, 2.5), 2500);
    EXPECT_EQ(p.waitMs(t + 10.0, 0.0), 1) << "a timer that is due now still waits for no event long";
    p.timerExpired(t + 12.5);
    EXPECT_EQ(p.waitMs(t + 12.5), 0);
    p.frameDrawn(still);
    EXPECT_EQ(p.waitMs(t + 12.5), -1);

    // The toolkit's settings file waits to be written: a frame comes when it is due.
    FrameActivity saving;
    saving.settingsSaveIn = 4.0f;
    p.frameDrawn(saving, t + 20.0);
    EXPECT_EQ(p.waitMs(t + 21.0), 3000);
    p.timerExpired(t + 24.0);
    EXPECT_EQ(p.waitMs(t + 24.0), 0);
    p.frameDrawn(still, t + 24.0);
    EXPECT_EQ(p.waitMs(t + 24.0), -1);
}

namespace
{
FrameActivity activityOf(harness::EditorHost& h)
{
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(h.host.context());
    const FrameActivity a = app::frameActivity(h.editor);
    ImGui::SetCurrentContext(previous);
    return a;
}
} // namespace

// What the editor's frames report: nothing while still; the canvas's held slider and the held
// mouse; the zoom easing after a wheel step until it arrives; a job of the image core.
TEST(FramePacing, ActivityComesFromTheEditorItsCanvasAndTheImageCore)
{
    harness::EditorHost h;
    auto node = h.editor.addNode<nodetest::Probe<Contrast>>(ImVec2(10, 10));
    h.step(3);
    FrameActivity a = activityOf(h);
    EXPECT_FALSE(a.animating || a.interacting || a.itemActive || a.textInput || a.inputHeld || a.pendingWork);
    EXPECT_FALSE(app::framesWanted(a, app::kSettleFrames));

    const ImVec2 slider = h.canvasToScreen(node->lastItem.GetCenter());
    h.move(slider);
    h.host.mouseDown();
    h.step();
    a = activityOf(h);
    EXPECT_TRUE(a.itemActive) << "the slider is held";
    EXPECT_TRUE(a.inputHeld);
    h.host.mouseUp();
    h.step();
    a = activityOf(h);
    EXPECT_FALSE(a.itemActive || a.inputHeld);

    h.move(ImVec2(600, 400));
    h.host.wheel(1.0f);
    h.step();
    a = activityOf(h);
    EXPECT_TRUE(a.animating);
    int frames = 0;
    while (activityOf(h).animating && frames < 200)
    {
        h.step();
        ++frames;
    }
    EXPECT_LT(frames, 200) << "the zoom never settles";
    EXPECT_FLOAT_EQ(h.editor.context().scale(), h.editor.context().scaleTarget());

    // A changed layout: the host's settings wait to be saved (here without a file: the shell
    // saves them when io.WantSaveIniSettings comes up), and a frame must come when they are due.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(h.host.context());
    ImGui::MarkIniSettingsDirty();
    ImGui::SetCurrentContext(previous);
    a = activityOf(h);
    EXPECT_GT(a.settingsSaveIn, 0.0f);
    EXPECT_LE(a.settingsSaveIn, h.host.context()->IO.IniSavingRate);
    int saveFrames = 0;
    while (!h.host.context()->IO.WantSaveIniSettings && saveFrames < 1000)
    {
        h.step();
        ++saveFrames;
    }
    EXPECT_TRUE(h.host.context()->IO.WantSaveIniSettings);
    h.host.context()->IO.WantSaveIniSettings = false;
    EXPECT_LT(activityOf(h).settingsSaveIn, 0.0f) << "saved: nothing waits";

    {
        core::PendingWork job;
        EXPECT_EQ(activityOf(h).pendingWork, 1);
        EXPECT_TRUE(app::framesWanted(activityOf(h), 1000));
    }
    EXPECT_EQ(activityOf(h).pendingWork, 0);
}

// A job that ends wakes the loop through the installed handler, from whichever thread it ends on.
TEST(FramePacing, AFinishedJobCallsTheWakeHandler)
{
    std::atomic<int> wakes{0};
    core::setWakeHandler([&] { wakes.fetch_add(1); });
    std::thread([] { core::PendingWork job; }).join();
    core::setWakeHandler(nullptr);
    EXPECT_EQ(wakes.load(), 1);
    { core::PendingWork job; }
    EXPECT_EQ(wakes.load(), 1) << "no handler, no call";
}
