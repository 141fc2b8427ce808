#!/usr/bin/env python3
"""End-to-end scenarios of the Viewer as a place to judge a picture: the histogram (H), before and
after (B), White Balance's Pick, the crop rectangle's drag, and the Curves node's editor; each
change to the graph is one undo step. Each starts from a graph file on the command line, so the
layout is known; Ctrl+S writes the graph back, and the file says what the parameters became.

    scenarios_viewer.py NAME APP OUTDIR
"""

import json
import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402
import varn_e2e  # noqa: E402
from scenarios import App, expect_exit, picture_box  # noqa: E402
from varn_e2e import SCREEN_H, SCREEN_W, Box, Failure, check, color_near, write_png  # noqa: E402

DOCS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs"))

# Four opaque stripes whose sixteen R, G, B and luminance values are all different, so that each
# column of the histogram belongs to one channel.
STRIPES = [(200, 61, 41), (42, 171, 91), (52, 81, 211), (231, 201, 63)]
IMG_W, IMG_H = 64, 32

PANEL = (12, 14, 20)  # the histogram's ground
PANEL_MARGIN, PANEL_H = 6, 100
BUTTON = (59, 98, 145)  # a button over a node body
# Where the Viewer window opens the first time (Dear ImGui's first place, the size it asks for).
VIEWER = (64, 100, 854, 650)


# The Crop's header (the Transform category's colour).
varn_e2e.HEADER.setdefault("transform", (60, 160, 150))


def luma(c):
    # Rec. 709 in exact integer parts, rounded half up, as the program counts it.
    return (2126 * c[0] + 7152 * c[1] + 722 * c[2] + 5000) // 10000


def over(top, alpha, ground):
    return tuple(int(round(t * alpha / 255.0 + g * (1 - alpha / 255.0))) for t, g in zip(top, ground))


# What a column of the panel looks like, by the channel whose bar it is.
COLUMN = {
    "r": over((255, 60, 60), 150, PANEL),
    "g": over((60, 230, 60), 150, PANEL),
    "b": over((70, 110, 255), 150, PANEL),
    "y": (150, 150, 150),
}


def stripes_file(path, stripes=STRIPES):
    row = b"".join(bytes(stripes[x * len(stripes) // IMG_W]) for x in range(IMG_W))
    write_png(path, IMG_W, IMG_H, row * IMG_H)


def graph_file(path, nodes, links):
    with open(path, "w") as f:
        json.dump({"format": "varn-node-graph", "version": 1, "view": {"zoom": 1.0, "scroll": [0.0, 0.0]},
                   "nodes": [{"id": i, "kind": k, "pos": list(p), "params": prm} for i, k, p, prm in nodes],
                   "links": [{"from": [a, ap], "to": [b, bp]} for a, ap, b, bp in links]}, f, indent=2)


def params_of(path, node_id):
    with open(path) as f:
        g = json.load(f)
    return [n for n in g["nodes"] if n["id"] == node_id][0]["params"]


def three_node_graph(s, out, kind, params=None):
    """Load Image of the stripes -> kind -> Preview, opened from the command line."""
    image = os.path.join(out, "stripes.png")
    stripes_file(image)
    path = os.path.join(out, "look.varn")
    # Right of where the Viewer opens, so that the nodes stay in reach with it open.
    graph_file(path, [(1, "load-image", (880, 20), {"path": image}), (2, kind, (880, 160), params or {}),
                      (3, "preview", (880, 400), {})],
               [(1, "Image", 2, "Image"), (2, "Image Out", 3, "Image")])
    s.launch(args=[path])
    return path


def viewer_image(s, label, colors, min_pixels=4000, timeout=10):
    """The box of the Viewer's picture: where the given stripe colours cover a large area."""
    def find(sc):
        boxes = [sc.bbox(c, 2, VIEWER) for c in colors]
        if any(b is None or b.count < min_pixels / len(colors) for b in boxes):
            return None
        return Box(min(b.x0 for b in boxes), min(b.y0 for b in boxes), max(b.x1 for b in boxes),
                   max(b.y1 for b in boxes), sum(b.count for b in boxes))
    return s.wait_for(label, find, timeout=timeout,
                      why=lambda sc: "stripe pixels %r" % [sc.count(c, 2, VIEWER) for c in colors])


def double_click(s, x, y):
    """All four edges at once: the toolkit takes one a frame, so the two presses are two frames
    apart however long a frame takes on a loaded machine."""
    s.move(x, y)
    for down in (True, False, True, False):
        s.pointer.button(1, down)
    s.frame()
    s.frame()


def open_viewer(s, app, colors):
    """Double-click the Preview's picture; returns the Viewer's picture box once it shows (tried
    again should the double-click still have missed)."""
    sc, pic = s.wait_for("preview-picture", lambda sc: picture_box(sc, app.one(sc, "preview")), timeout=10)
    for attempt in range(3):
        double_click(s, pic.cx, pic.cy)
        app.park()
        try:
            return viewer_image(s, "viewer", colors, timeout=3 if attempt < 2 else 10)
        except Failure:
            if attempt == 2:
                raise


def save(s, path, label):
    """Ctrl+S onto the graph's own file; waits until it is written again."""
    before = os.stat(path).st_mtime_ns
    s.key("ctrl+s")
    deadline = time.time() + 5
    while os.stat(path).st_mtime_ns == before and time.time() < deadline:
        s.frame()
    check(os.stat(path).st_mtime_ns != before, "%s: Ctrl+S did not write %s" % (label, path))


def histogram(s, out):
    """H over the Viewer shows the histogram of the picture: one full-height column at each value
    of R, G, B and luminance the four stripes hold, in that channel's colour, and nothing
    elsewhere; H again hides it. The screenshot is the README's."""
    image = os.path.join(out, "stripes.png")
    stripes_file(image)
    path = os.path.join(out, "look.varn")
    graph_file(path, [(1, "load-image", (20, 200), {"path": image}), (2, "preview", (400, 200), {})],
               [(1, "Image", 2, "Image")])
    s.launch(args=[path])
    app = App(s)
    sc, pic = open_viewer(s, app, STRIPES)
    s.move(pic.cx, pic.cy)
    s.key("h")
    region = (pic.x0, pic.y0 - 60, SCREEN_W - 1, pic.y1)
    sc, panel = s.wait_for("histogram", lambda sc: (lambda b: b if b and b.w >= 260 else None)(
        sc.bbox(PANEL, 0, region)))
    want = {}
    for c in STRIPES:
        want[c[0]], want[c[1]], want[c[2]], want[luma(c)] = "r", "g", "b", "y"
    left = panel.x1 - PANEL_MARGIN - 255
    bottom = panel.y1 - PANEL_MARGIN
    top = bottom - PANEL_H + 1
    wrong = []
    for v in range(256):
        for y in (top + 1, (top + bottom) // 2, bottom):
            got = sc.px(left + v, y)
            expect = COLUMN[want[v]] if v in want else PANEL
            if not color_near(got, expect, 3):
                wrong.append((v, y, got, expect))
    check(not wrong, "%d histogram pixels differ from the count, first %r" % (len(wrong), wrong[:4]))
    s.key("h")
    s.wait_for("hidden", lambda sc: sc.count(PANEL, 0, region) < 100)
    expect_exit(s.stop(), "SIGTERM after the histogram")
    if os.environ.get("VARN_E2E_DOCS"):
        docs_picture(s, out)


def docs_picture(s, out):
    """The README's picture: the project's sample photograph in the Viewer with its histogram."""
    path = os.path.join(out, "sample.varn")
    graph_file(path, [(1, "load-image", (880, 20), {"path": scenarios.SAMPLE}), (2, "preview", (880, 300), {})],
               [(1, "Image", 2, "Image")])
    s.launch(args=[path])
    app = App(s)
    sc, pic = s.wait_for("preview-picture", lambda sc: picture_box(sc, app.one(sc, "preview")), timeout=10)
    double_click(s, pic.cx, pic.cy)
    s.move(SCREEN_W // 3, SCREEN_H // 2)
    s.key("h")
    sc, _ = s.wait_for("histogram", lambda sc: (lambda b: b if b and b.w >= 260 else None)(
        sc.bbox(PANEL, 0, VIEWER)))
    sc = s.settle("docs")
    sc.save(os.path.join(DOCS, "viewer-histogram.png"))
    expect_exit(s.stop(), "SIGTERM after the README's picture")


def before_after(s, out):
    """Load Image -> Invert -> Preview: the Viewer shows the inverted stripes; B shows the Load
    Image's own pixels in the same place, B again the result."""
    three_node_graph(s, out, "invert")
    app = App(s)
    inverted = [tuple(255 - v for v in c) for c in STRIPES]
    sc, result = open_viewer(s, app, inverted)
    s.move(result.cx, result.cy)
    s.key("b")
    sc, before = viewer_image(s, "before", STRIPES)
    check(abs(before.x0 - result.x0) <= 1 and abs(before.x1 - result.x1) <= 1 and abs(before.y0 - result.y0) <= 1
          and abs(before.y1 - result.y1) <= 1, "before lies at %r, the result at %r" % (before, result))
    # Each stripe's pixels read back from the screen are the source's.
    qw = result.w / 4.0
    for i, c in enumerate(STRIPES):
        got = sc.px(result.x0 + qw * (i + 0.5), result.cy)
        check(color_near(got, c, 1), "stripe %d shows %r, the source holds %r" % (i, got, c))
    check(sc.count(inverted[0], 2, VIEWER) < 50, "the result still shows")
    s.key("b")
    viewer_image(s, "after", inverted)
    expect_exit(s.stop(), "SIGTERM after before/after")


def white_balance_pick(s, out):
    """White Balance's Pick, then a click on the blue stripe in the Viewer: the neutral colour is
    that pixel's (in the saved graph); one Ctrl+Z brings the default back."""
    path = three_node_graph(s, out, "white-balance")
    app = App(s)
    sc, pic = open_viewer(s, app, STRIPES)
    # The node's buttons lie in its body; Pick is the last one.
    sc = s.grab()
    nodes = [n for n in s.nodes(sc, "adjust")]
    check(len(nodes) == 1, "want the White Balance node, see %r" % nodes)
    body = nodes[0].body()
    found = sorted(sc.boxes(BUTTON, 4, (body.x0, body.y0, body.x1 + 60, body.y1), min_pixels=40),
                   key=lambda b: (b.y0, b.x0))
    check(found, "no Pick button in the White Balance node")
    pick = found[-1]
    s.click(pick.cx, pick.cy)
    app.park()
    # The blue stripe's middle.
    x, y = pic.x0 + pic.w * 5 / 8.0, pic.cy
    s.move(x, y)
    s.click(x, y)
    app.park()
    save(s, path, "picked")
    check(params_of(path, 2)["neutral"][:3] == list(STRIPES[2]),
          "the neutral colour is %r, want the blue stripe's %r" % (params_of(path, 2)["neutral"], STRIPES[2]))
    s.key("ctrl+z")
    save(s, path, "undone")
    check(params_of(path, 2)["neutral"][:3] == [128, 128, 128],
          "one undo left the neutral at %r" % params_of(path, 2)["neutral"])
    expect_exit(s.stop(), "SIGTERM after the pick")


def crop_drag(s, out):
    """With the Crop selected the Viewer shows its input with the rectangle; dragging the left edge
    inward sets x (in whole pixels), and one Ctrl+Z takes the whole drag back."""
    path = three_node_graph(s, out, "crop")
    app = App(s)
    sc, pic = open_viewer(s, app, STRIPES)
    crop = [n for n in s.nodes(sc, "transform")]
    check(len(crop) == 1, "want the Crop node, see %r" % crop)
    s.click(*crop[0].grab_point())
    app.park()
    sc = s.settle("selected")
    zoom = pic.w / float(IMG_W)
    # From the left edge a quarter of the way in, over many moves.
    x0, y = pic.x0 + 1, pic.cy
    s.drag(x0, y, x0 + pic.w / 4.0, y, steps=10)
    app.park()
    save(s, path, "dragged")
    p = params_of(path, 2)
    want = IMG_W // 4
    check(abs(p["x"] - want) <= 1 and p["y"] == 0, "after the drag the crop is %r, want x about %d (zoom %.2f)"
          % (p, want, zoom))
    check(p["width"] in (0, IMG_W - p["x"]) and p["height"] == 0, "the other edges moved: %r" % p)
    s.key("ctrl+z")
    save(s, path, "undone")
    check(params_of(path, 2)["x"] == 0, "one undo left the crop at %r" % params_of(path, 2))
    expect_exit(s.stop(), "SIGTERM after the crop drag")


def curve_drag(s, out):
    """The Curves node's editor: dragging the top-right end point down to the middle changes the
    master curve; one Ctrl+Z brings the straight line back."""
    path = three_node_graph(s, out, "curves")
    app = App(s)
    plot_bg = (28, 28, 28)
    sc, plot = s.wait_for("plot", lambda sc: (lambda b: b if b and b.w >= 100 else None)(
        sc.bbox(plot_bg, 0, (0, 40, SCREEN_W - 1, SCREEN_H - 1))))
    # The end point (255, 255) is the plot's top-right corner; down to the middle.
    s.drag(plot.x1, plot.y0, plot.x1, plot.cy, steps=8)
    app.park()
    save(s, path, "dragged")
    master = params_of(path, 2)["master"]
    # The plot is 128 units for 255: a pixel is two values, and the press lands within a pixel or
    # two of the corner.
    check(len(master) == 2 and master[0] == [0, 0] and 245 <= master[1][0] <= 255 and 100 <= master[1][1] <= 155,
          "the master curve is %r after the drag" % master)
    s.key("ctrl+z")
    save(s, path, "undone")
    check(params_of(path, 2).get("master", [[0, 0], [255, 255]]) == [[0, 0], [255, 255]],
          "one undo left the master curve at %r" % params_of(path, 2).get("master"))
    expect_exit(s.stop(), "SIGTERM after the curve drag")


SCENARIOS = {
    "viewer_histogram": histogram,
    "viewer_before_after": before_after,
    "white_balance_pick": white_balance_pick,
    "crop_drag": crop_drag,
    "curve_drag": curve_drag,
}
# Run again by the sanitizer pass (scenarios.MEMORY says why).
MEMORY = ("viewer_histogram",)


if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS, MEMORY))
