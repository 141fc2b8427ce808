#!/usr/bin/env python3
"""End-to-end scenarios of working on the canvas: the minimap, and a node dropped into a link.

    scenarios_canvas.py NAME APP OUTDIR
"""

import json
import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from varn_e2e import HEADER, SCREEN_H, SCREEN_W, check  # noqa: E402
import scenarios  # noqa: E402
from scenarios import ADJUST_AT, LOAD_AT, PREVIEW_AT, App, expect_exit  # noqa: E402

DOCS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs"))

# The glow under a link a dragged node would go into.
INSERT_GLOW = (255, 190, 60)


def write_graph(path, nodes, links):
    with open(path, "w") as f:
        json.dump({"format": "varn-node-graph", "version": 1, "view": {"zoom": 1.0, "scroll": [0.0, 0.0]},
                   "nodes": nodes, "links": links}, f, indent=2)


def read_graph(path):
    with open(path) as f:
        return json.load(f)


def map_rects(sc, box, kind):
    """The rectangles of one header colour inside the minimap, left to right."""
    region = (box.x0, box.y0, box.x1, box.y1)
    return sorted(sc.boxes(HEADER[kind], 0, region, min_pixels=2), key=lambda b: (b.x0, b.y0))


def wait_file_changes(s, path, before, label):
    deadline = time.time() + 10
    while time.time() < deadline:
        if os.path.exists(path) and os.path.getmtime(path) != before:
            return read_graph(path)
        s.frame()
        time.sleep(0.05)
    check(False, "%s: %s was not written" % (label, path))


def links_by_kind(g):
    kinds = {n["id"]: n["kind"] for n in g["nodes"]}
    return sorted((kinds[l["from"][0]], l["from"][1], kinds[l["to"][0]], l["to"][1]) for l in g["links"])


def minimap(s, out):
    """A graph wider than the window shows the minimap in the bottom-right corner with each node in
    its header colour; a click on a node's rectangle there brings that node to the middle of the
    view. M and View > Minimap hide and show it; framing the whole graph (F) hides it, since all of
    the graph is then in view."""
    graph = os.path.join(out, "wide.varn")
    write_graph(graph, [
        {"id": 1, "kind": "load-image", "pos": list(LOAD_AT), "params": {"path": s.image}},
        {"id": 2, "kind": "brightness", "pos": list(ADJUST_AT), "params": {"value": 40}},
        {"id": 3, "kind": "preview", "pos": list(PREVIEW_AT), "params": {}},
        {"id": 4, "kind": "exposure", "pos": [2200, 1300], "params": {"value": 20}},
    ], [
        {"from": [1, "Image"], "to": [2, "Image"]},
        {"from": [2, "Image Out"], "to": [3, "Image"]},
    ])
    s.launch(args=[graph])
    app = App(s)
    app.park()
    sc, box = s.wait_for("minimap", s.minimap, timeout=10)
    check(box.x1 > SCREEN_W - 30 and box.y1 > SCREEN_H - 30, "the minimap is not in the bottom-right corner: %r" % box)
    loads, greens, previews = (map_rects(sc, box, k) for k in ("load", "adjust", "preview"))
    check(len(loads) == 1 and len(previews) == 1 and len(greens) == 2,
          "want one load, one preview and two adjustment rectangles in the map, see %r %r %r" % (loads, previews, greens))
    check(loads[0].x1 < greens[0].x0 and greens[0].x1 < previews[0].x0 < greens[1].x0,
          "the map's rectangles are not in the graph's order: %r %r %r" % (loads, greens, previews))
    sc.save(os.path.join(out, "minimap.png"))
    if os.environ.get("VARN_E2E_DOCS"):
        sc.save(os.path.join(DOCS, "minimap.png"))

    # A click on the far Exposure node's rectangle centres the view on it.
    far = greens[1]
    s.click(far.cx, far.cy)
    app.park()
    cx, cy = (s.canvas.x0 + s.canvas.x1) / 2.0, (s.canvas.y0 + s.canvas.y1) / 2.0

    def centred(sc):
        return [n for n in s.nodes(sc, "adjust") if abs(n.header.cx - cx) < 20 and n.header.y0 < cy < n.header.y0 + 150]
    sc, _ = s.wait_for("centred", centred, why=lambda sc: "adjustment headers %r, centre (%d, %d)" % (
        s.nodes(sc, "adjust"), cx, cy))
    check(not s.nodes(sc, "load"), "the Load Image node is still in view after the move")
    check(s.minimap(sc) is not None, "the minimap went away while the graph is still wider than the view")

    # M over the canvas hides it, M again shows it; so does View > Minimap.
    s.key("m")
    app.park()
    s.wait_for("m-hidden", lambda sc: s.minimap(sc) is None)
    s.key("m")
    app.park()
    s.wait_for("m-shown", s.minimap)
    s.open_menu("View")
    s.click(s.menu_x, scenarios.MENU_BAR_H + 14)
    app.park()
    s.wait_for("menu-hidden", lambda sc: s.minimap(sc) is None)
    s.open_menu("View")
    s.click(s.menu_x, scenarios.MENU_BAR_H + 14)
    app.park()
    s.wait_for("menu-shown", s.minimap)

    # Framed whole, the graph fits: no minimap.
    s.key("f")
    app.park()
    s.wait_for("framed", lambda sc: s.minimap(sc) is None and len(s.nodes(sc, "adjust", min_pixels=30)) == 2, timeout=10)
    expect_exit(s.stop(), "SIGTERM")


def insert_on_link(s, out):
    """Simple Brightness dragged by its header onto the Load Image -> Preview link: the link glows
    while the node is over it; let go, the node sits in the link (Load Image -> Simple Brightness ->
    Preview, as the saved file says), and one Ctrl+Z brings back the single link and the node's
    place."""
    graph = os.path.join(out, "insert.varn")
    free_at = (300, 450)
    write_graph(graph, [
        {"id": 1, "kind": "load-image", "pos": list(LOAD_AT), "params": {"path": s.image}},
        {"id": 2, "kind": "preview", "pos": list(PREVIEW_AT), "params": {}},
        {"id": 3, "kind": "brightness", "pos": list(free_at), "params": {"value": 0}},
    ], [{"from": [1, "Image"], "to": [2, "Image"]}])
    s.launch(args=[graph])
    app = App(s)
    app.park()
    sc = s.settle("opened")
    load, preview, adj = app.one(sc, "load", LOAD_AT), app.one(sc, "preview", PREVIEW_AT), app.one(sc, "adjust", free_at)
    a, b = load.out_socket(), preview.in_socket()
    check(a is not None and b is not None, "sockets not found: %r %r" % (a, b))
    check(scenarios.link_drawn(sc, a, b), "no link between Load Image and Preview")
    mx, my = (a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0

    # Grab the header, bring the body across the link's middle, and hold there.
    gx, gy = adj.grab_point()
    tx, ty = mx - (adj.header.cx - gx), my - 30
    s.press(gx, gy)
    s.move_held(gx, gy, tx, ty, steps=10)
    s.wait_for("glow", lambda sc: sc.count(INSERT_GLOW, 8, (a[0], a[1] - 40, b[0], b[1] + 40)) > 20)
    s.release()
    app.park()
    sc = s.settle("inserted")

    before = os.path.getmtime(graph)
    s.key("ctrl+s")
    g = wait_file_changes(s, graph, before, "saved after the insertion")
    want = sorted([("load-image", "Image", "brightness", "Image"), ("brightness", "Image Out", "preview", "Image")])
    check(links_by_kind(g) == want, "links after the drop: %r, want %r" % (links_by_kind(g), want))
    check(sc.count(INSERT_GLOW, 8) == 0, "the glow stayed after the drop")

    # One undo step: the old link and the node's place are back.
    s.key("ctrl+z")
    app.park()
    s.settle("undone")
    before = os.path.getmtime(graph)
    s.key("ctrl+s")
    g = wait_file_changes(s, graph, before, "saved after the undo")
    want = [("load-image", "Image", "preview", "Image")]
    check(links_by_kind(g) == want, "links after one undo: %r, want %r" % (links_by_kind(g), want))
    pos = [n["pos"] for n in g["nodes"] if n["kind"] == "brightness"]
    check(pos == [list(free_at)], "Simple Brightness at %r after the undo, want %r" % (pos, free_at))
    expect_exit(s.stop(), "SIGTERM")


SCENARIOS = {
    "minimap": minimap,
    "insert_on_link": insert_on_link,
}

if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS))
