// When the application draws: every frame while something moves, none while nothing does. The
// frame loop asks before each frame how long it may wait for an event (SDL_WaitEventTimeout), so
// an idle window costs no CPU and any input, or a background job that finishes (which posts an
// event through core::setWakeHandler), wakes it at once.
#pragma once

namespace NodeGraph
{
class NodeEditor;
}

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] What moved in a frame
//-----------------------------------------------------------------------------

struct FrameActivity
{
    bool animating = false;   // the view moves by itself (zoom smoothing, framing): NodeEditor::animating
    bool interacting = false; // a node drag, a link drag or a pan is under way: NodeEditor::interacting
    int pendingWork = 0;      // background jobs started and not yet taken (core::pendingWork)
    bool itemActive = false;  // a widget is held (a slider dragged, a button pressed), in any context
    bool textInput = false;   // a text field has the keyboard: its cursor blinks
    bool inputHeld = false;   // a key or mouse button is down: key repeat and drags run on frames
    float settingsSaveIn = -1.0f;  // seconds until the toolkit writes its settings file, if it waits to
};

// Reads the activity after a frame from the host context (current), the editor's canvas context
// and the image core.
FrameActivity frameActivity(const NodeGraph::NodeEditor& editor);

// Frames drawn after the last event however still everything is: the toolkit needs a frame or two
// to settle hover states and windows that appear.
constexpr int kSettleFrames = 3;

// Something moves by itself: the next frame differs from this one without any event.
bool inMotion(const FrameActivity& activity);

// True while the next frame must be drawn without waiting for an event: something is in motion,
// or fewer than kSettleFrames frames were drawn since the last event (or since motion ended).
bool framesWanted(const FrameActivity& activity, int framesSinceEvent);

//-----------------------------------------------------------------------------
// [SECTION] FramePacer
//-----------------------------------------------------------------------------

// The frame loop's bookkeeping. Per iteration: waitMs() -> wait for an event that long (none when
// 0, without limit when negative); then event() for each event polled, or timerExpired() when the
// wait ran out; then the frame; then frameDrawn(). Times are in seconds, from any steady clock.
// A timer that ends gets one frame (a cursor blink, the caller's timer), or the settling frames
// when it is the late round after an event.
class FramePacer
{
public:
    // Delayed hover effects (tooltips wait up to 0.4 s for a still mouse) get frames once more
    // this long after the last event.
    static constexpr double kLateSettleSeconds = 0.6;
    // A blinking text cursor is redrawn this often while nothing else moves.
    static constexpr int kBlinkMs = 200;
    // After an event, frames keep coming for at least this long as well as kSettleFrames: a
    // program that sends input and then waits for the frames that saw it (the end-to-end suite)
    // finds them even when it is itself delayed for a few frames.
    static constexpr double kSettleSeconds = 0.1;

    // secondsUntilTimer: a timer of the caller's own (Application::secondsUntilTimer), negative
    // for none; the wait ends by then too.
    int waitMs(double now, double secondsUntilTimer = -1.0) const;
    void event(double now);
    void timerExpired(double now);
    // now: the time of the frame, for the toolkit's own timer (settingsSaveIn); negative if unknown.
    void frameDrawn(const FrameActivity& activity, double now = -1.0);

    int framesSinceEvent() const { return m_framesSinceEvent; }

private:
    FrameActivity m_last;
    int m_framesSinceEvent = 0;  // the first frames count as after an event
    double m_lastEvent = -1.0e9;
    double m_lastFrame = -1.0;
    bool m_lateSettleDone = true;
};

} // namespace app
