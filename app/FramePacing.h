// When the application draws: every frame while something moves, none while nothing does. The
// frame loop asks before each frame how long it may wait for an event (SDL_WaitEventTimeout), so
// an idle window costs no CPU and any input, or a background job that finishes (which posts an
// event through imagecore::setWakeHandler), wakes it at once.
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
    bool zoomMoving = false;  // the canvas's zoom still easing toward its target
    int pendingWork = 0;      // background jobs started and not yet taken (imagecore::pendingWork)
    bool itemActive = false;  // a widget is held (a slider dragged, a button pressed), in any context
    bool textInput = false;   // a text field has the keyboard: its cursor blinks
    bool inputHeld = false;   // a key or mouse button is down: key repeat and drags run on frames
    int nodes = 0;            // nodes in the graph: a value travels one link per frame
};

// Reads the activity after a frame from the host context (current), the editor's canvas context
// and the image core.
FrameActivity frameActivity(const NodeGraph::NodeEditor& editor);

// Frames drawn after the last event however still everything is: the toolkit needs a frame or two
// to settle hover states, and a value needs one frame per link to reach the end of a chain
// (counted as one per node, at most kMaxPropagationFrames).
constexpr int kSettleFrames = 3;
constexpr int kMaxPropagationFrames = 60;
int settleFrames(const FrameActivity& activity);

// Something moves by itself: the next frame differs from this one without any event.
bool inMotion(const FrameActivity& activity);

// True while the next frame must be drawn without waiting for an event: something is in motion,
// or fewer than settleFrames() frames were drawn since the last event (or since motion ended).
bool framesWanted(const FrameActivity& activity, int framesSinceEvent);

//-----------------------------------------------------------------------------
// [SECTION] FramePacer
//-----------------------------------------------------------------------------

// The frame loop's bookkeeping. Per iteration: waitMs() -> wait for an event that long (none when
// 0, without limit when negative); then event() for each event polled, or timerExpired() when the
// wait ran out; then the frame; then frameDrawn(). Times are in seconds, from any steady clock.
class FramePacer
{
public:
    // Delayed hover effects (tooltips wait up to 0.4 s for a still mouse) get frames once more
    // this long after the last event.
    static constexpr double kLateSettleSeconds = 0.6;
    // A blinking text cursor is redrawn this often while nothing else moves.
    static constexpr int kBlinkMs = 200;

    int waitMs(double now) const;
    void event(double now);
    void timerExpired(double now);
    void frameDrawn(const FrameActivity& activity);

    int framesSinceEvent() const { return m_framesSinceEvent; }

private:
    FrameActivity m_last;
    int m_framesSinceEvent = 0;  // the first frames count as after an event
    double m_lastEvent = -1.0e9;
    bool m_lateSettleDone = true;
};

} // namespace app
