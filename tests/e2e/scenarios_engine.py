#!/usr/bin/env python3
"""End-to-end scenarios of the engine: a slider dragged on a large image keeps the window drawing,
judged from the application's own frame log (VARN_FRAME_LOG).

    scenarios_engine.py NAME APP OUTDIR
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402
from scenarios import App, expect_exit  # noqa: E402
from varn_e2e import check, write_png  # noqa: E402

SCALE = 24  # the fixture's stripes at 6144 x 3072: a preview of it comes from a reduced copy


def big_fixture(path):
    w, h = scenarios.FIX_W * SCALE, scenarios.FIX_H * SCALE
    row = b"".join(bytes(scenarios.STRIPES[x * len(scenarios.STRIPES) // w]) for x in range(w))
    write_png(path, w, h, row * h, channels=4)


def frames_between(log, t0, t1):
    """Lengths in ms of the frames the application started between t0 and t1 (its own clock)."""
    out = []
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and t0 <= float(parts[0]) <= t1:
                out.append(float(parts[1]))
    return out


def last_frame_start(log):
    with open(log) as f:
        lines = [l.split() for l in f if len(l.split()) == 2]
    return float(lines[-1][0]) if lines else 0.0


def large_slider_drag(s, out):
    """Load Image of a 6144 x 3072 picture -> Simple Brightness -> Preview: dragging the slider
    from one end to the other draws a frame for the drag's moves as they come, and the preview
    follows to white."""
    image = os.path.join(out, "big.png")
    big_fixture(image)
    log = os.path.join(out, "frames.log")
    s.launch(image=image, env={"VARN_FRAME_LOG": log})
    app = App(s)
    sc, (load, adj, outn) = app.pipeline()
    sc, pic = s.wait_for("picture", lambda sc: scenarios.find_picture(
        sc, outn, scenarios.shown(scenarios.STRIPES[0]), (scenarios.FIX_W, scenarios.FIX_H)), timeout=30)
    frame = scenarios.slider_frame(sc, adj)
    check(frame is not None, "no slider on the adjustment")

    steps = 40
    before = last_frame_start(log)
    s.drag(frame.x0 + 2, frame.cy, frame.x1 + 40, frame.cy, steps=steps)
    app.park()
    sc, ok = s.wait_for("preview-white",
                        lambda sc: scenarios.stripes_are(sc, pic, scenarios.brightness(255))[0], timeout=30)
    after = last_frame_start(log)
    during = frames_between(log, before, after)
    during.sort()
    print("frames during the drag: %d, median %.1f ms, longest %.1f ms" % (
        len(during), during[len(during) // 2] if during else 0, during[-1] if during else 0))
    # Every move of the drag is drawn: the window did not wait for the image's full size.
    check(len(during) >= steps // 2, "only %d frames for %d moves of the drag" % (len(during), steps))
    expect_exit(s.stop(), "SIGTERM after the drag")


SCENARIOS = {
    "large_slider_drag": large_slider_drag,
}

if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS))
