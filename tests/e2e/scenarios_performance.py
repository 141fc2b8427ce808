#!/usr/bin/env python3
"""End-to-end scenarios of the idle frame loop: an application left alone presents no frames,
reacts to the first input after a long idle, and draws correctly after its window is resized or
exposed while it slept.

    scenarios_performance.py NAME APP OUTDIR
"""

import ctypes
import os
import struct
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402
from scenarios import App, expect_exit  # noqa: E402
from varn_e2e import CANVAS_BG, MENU_BAR, MENU_BAR_H, SCREEN_H, SCREEN_W, check  # noqa: E402

LONG_IDLE = 20.0  # seconds without input before the first one


def frames_during(s, seconds):
    """Frames the application presents in the next `seconds` (Damage events on its window)."""
    p = s.pointer
    event = ctypes.create_string_buffer(192)
    since = p.x11.XNextRequest(p.dpy)
    p.x11.XSync(p.dpy, 0)
    seen = 0
    end = time.time() + seconds
    while time.time() < end:
        if not p.x11.XPending(p.dpy):
            check(s.alive(), "the application ended with status %s" % s.proc.poll())
            time.sleep(0.01)
            continue
        p.x11.XNextEvent(p.dpy, event)
        kind, serial = struct.unpack_from("iL", event.raw, 0)
        more = struct.unpack_from("i", event.raw, 52)[0]
        if kind == p.damage_event and serial >= since and not more:
            seen += 1
    return seen


SETTLE = 2.0  # the frames that settle the last input end within 0.6 s; a busy machine gets more


def idle_then_wait(s, seconds):
    """Sleeps `seconds` with no input, checking that no frame is presented after the first
    SETTLE seconds but one: Dear ImGui saves changed window settings 5 s after the change (the
    window's first layout, say), and that takes a frame."""
    time.sleep(SETTLE)
    n = frames_during(s, seconds - SETTLE)
    check(n <= 1, "the idle application presented %d frames in %.0f s" % (n, seconds - SETTLE))


def idle_wake(s, out):
    """Twenty seconds without input: no frames; then the first click opens the menu and a node
    comes, and the preview of a pipeline still follows its slider."""
    s.launch()
    app = App(s)
    idle_then_wait(s, LONG_IDLE)
    t0 = time.time()
    s.add("Load image")
    s.wait_for("node-after-idle", lambda sc: s.nodes(sc, "load"), timeout=5)
    print("first input after %.0f s idle: a node on screen %.2f s later" % (LONG_IDLE, time.time() - t0))

    # Idle again with a node on the canvas, then the whole pipeline reacts.
    idle_then_wait(s, 5.0)
    app.place({"load": scenarios.LOAD_AT})
    sc, nodes = app.add_at(app.THREE[1:])
    load = app.one(sc, "load", scenarios.LOAD_AT)
    adj, outn = nodes["adjust"], nodes["preview"]
    app.link(load.out_socket(), adj.in_socket(), "linked-source")
    sc = app.link(app.one(s.grab(), "preview", scenarios.PREVIEW_AT).in_socket(),
                  app.one(s.grab(), "adjust", scenarios.ADJUST_AT).out_socket(), "linked-preview")
    load, adj, outn = app.nodes3(sc)
    first = scenarios.shown(scenarios.STRIPES[0])
    sc, pic = s.wait_for("picture", lambda sc: scenarios.find_picture(sc, outn, first,
                                                                      (scenarios.FIX_W, scenarios.FIX_H)))
    idle_then_wait(s, 4.0)
    frame = scenarios.slider_frame(sc, adj)
    scenarios.type_value(s, app, frame, "255", "white")
    sc, res = s.wait_for("preview-white",
                         lambda sc: scenarios.stripes_are(sc, pic, scenarios.brightness(255))[0])
    idle_then_wait(s, 3.0)
    expect_exit(s.stop(), "SIGTERM after idling")


def canvas_fills(s, w, h):
    """The window, w x h at the screen's corner, shows the menu bar across and the canvas up to the
    margins it had at full size; nothing of it lies beyond."""
    full = s.canvas
    right, bottom = full.x1 - (SCREEN_W - w), full.y1 - (SCREEN_H - h)

    def ok(sc):
        box = sc.bbox(CANVAS_BG, 0, (0, MENU_BAR_H, SCREEN_W - 1, SCREEN_H - 1))
        return (box is not None and abs(box.x1 - right) <= 1 and abs(box.y1 - bottom) <= 1
                and abs(box.x0 - full.x0) <= 1 and sc.px(w - 30, 8) == MENU_BAR)
    return ok


def idle_resize(s, out):
    """Resized and exposed while asleep, the window is drawn whole at its new size."""
    s.launch()
    wid = s.window_id()
    for w, h, label in ((900, 500, "smaller"), (1280, 720, "full")):
        idle_then_wait(s, 3.0)
        s.xdo("windowsize", wid, w, h)
        s.wait_for("resized-" + label, canvas_fills(s, w, h), timeout=5)
    idle_then_wait(s, 3.0)
    # Unmapped and mapped again, the window's content is lost; the exposure has it drawn anew.
    s.xdo("windowunmap", wid)
    s.wait_for("unmapped", lambda sc: sc.px(640, 400) != CANVAS_BG, timeout=5)
    s.xdo("windowmap", wid)
    s.wait_for("exposed", canvas_fills(s, 1280, 720), timeout=5)
    expect_exit(s.stop(), "SIGTERM after a resize")


SCENARIOS = {
    "idle_wake": idle_wake,
    "idle_resize": idle_resize,
}
# Run again by the sanitizer pass (scenarios.MEMORY says why).
MEMORY = ()


if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS, MEMORY))
