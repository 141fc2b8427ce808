#!/usr/bin/env python3
"""End-to-end scenarios for the main window: its place comes back where and as large as it was when
the program ended (a place on no display is not used), and file names in other scripts show in
its title and in the nodes.

    scenarios_window.py NAME APP OUTDIR
"""

import json
import os
import re
import shutil
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from varn_e2e import SCREEN_H, SCREEN_W, check  # noqa: E402
import scenarios  # noqa: E402
from scenarios import TEXT, App, expect_exit, text_extent  # noqa: E402


def geometry(s):
    """The main window's (x, y, width, height) as the X server has it."""
    out = s.xdo("getwindowgeometry", s.window_id())
    pos = re.search(r"Position: (-?\d+),(-?\d+)", out)
    size = re.search(r"Geometry: (\d+)x(\d+)", out)
    check(pos and size, "no geometry in %r" % out)
    return (int(pos.group(1)), int(pos.group(2)), int(size.group(1)), int(size.group(2)))


def wait_geometry(s, want, timeout=5.0):
    deadline = time.time() + timeout
    while True:
        got = geometry(s)
        if got == want or time.time() > deadline:
            return got
        time.sleep(0.05)


def window_place(s, out):
    """Moved and resized, ended by SIGTERM, started again: the same place; then a place beyond every
    display: centred at the size it had."""
    ini = os.path.join(out, "imgui.ini")
    s.launch()
    w = s.window_id()
    s.xdo("windowmove", w, 40, 30)
    s.xdo("windowsize", w, 1000, 600)
    got = wait_geometry(s, (40, 30, 1000, 600))
    check(got == (40, 30, 1000, 600), "the window did not move: %r" % (got,))
    s.settle("moved")
    expect_exit(s.stop(), "SIGTERM after the move")
    text = open(ini).read()
    check("[VarnNode][MainWindow]\nPos=40,30\nSize=1000,600\nMaximized=0\n" in text,
          "imgui.ini lacks the window's place:\n" + text)

    s.launch()
    got = geometry(s)
    check(got == (40, 30, 1000, 600), "the place was not restored: %r" % (got,))
    expect_exit(s.stop(), "SIGTERM after the restore")

    # A display that is gone: the size is kept, the position is not.
    with open(ini, "w") as f:
        f.write(text.replace("Pos=40,30", "Pos=%d,%d" % (SCREEN_W + 2000, 50)))
    s.launch()
    got = geometry(s)
    want = ((SCREEN_W - 1000) // 2, (SCREEN_H - 600) // 2, 1000, 600)
    check(got == want, "a place off the display: %r, want centred %r" % (got, want))
    expect_exit(s.stop(), "SIGTERM after the centred start")


def cjk_names(s, out):
    """A graph named in Japanese whose Load Image reads a file named in Japanese and Korean: the
    title names the graph as it is, and the node writes the file name with full-width glyphs (a
    box, a question mark or a missing font would write it narrower)."""
    image = "\u5199\u771f_\uc0ac\uc9c4.png"  # 写真_사진.png
    graph = os.path.join(out, "\u590f\u306e\u5199\u771f.varn")  # 夏の写真.varn
    shutil.copyfile(s.image, os.path.join(out, image))
    with open(graph, "w", encoding="utf-8") as f:
        json.dump({"format": "varn-node-graph", "version": 1,
                   "nodes": [{"id": 1, "kind": "load-image", "pos": [10, 10], "params": {"path": image}}],
                   "links": []}, f, ensure_ascii=False)
    sc = s.launch(args=[graph])
    name = s.window_name()
    check(name == "\u590f\u306e\u5199\u771f.varn \u2014 Varn Node", "window title %r" % name)
    app = App(s)
    load = app.one(sc, "load")
    h = load.header
    words = text_extent(sc, TEXT, (h.x0, h.y1 + 18, h.x1, h.y1 + 36), word_gap=10)
    check(words, "no file name under the status line")
    # Four full-width glyphs, "_" and ".png": about 90 px; as boxes about 70, as "?" about 63.
    width = words[-1][1] - words[0][0] + 1
    check(width >= 82, "the file name is %d px wide, want the full-width glyphs' 82 or more" % width)
    sc.save(os.path.join(out, "names.png"))
    expect_exit(s.stop(), "SIGTERM after the names")


SCENARIOS = {
    "window_place": window_place,
    "cjk_names": cjk_names,
}
MEMORY = ()


if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS, MEMORY))
