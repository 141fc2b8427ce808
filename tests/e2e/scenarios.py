#!/usr/bin/env python3
"""End-to-end scenarios: the real varn-node in an X server of its own, driven by X input and
judged by what it draws.

    scenarios.py NAME APP OUTDIR

Every screenshot taken is kept in OUTDIR, numbered and labelled, so a failure can be looked at.
"""

import os
import struct
import sys
import time
import types

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from varn_e2e import (  # noqa: E402
    BODY, CANVAS_BG, HEADER, MENU_BAR, MENU_BAR_H, NEW_NODE_AT, PAD_RIGHT, PIN, SCREEN_H, SCREEN_W,
    SOCKET_SPACING, Box, FileWrites, Failure, Session, check, color_near, near, write_png)

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.normpath(os.path.join(HERE, "..", "..", "assets", "sample.jpg"))

# The fixture: four flat stripes, the last half transparent so that its alpha shows against the
# node body behind the preview.
STRIPES = [(200, 60, 40, 255), (40, 170, 90, 255), (50, 80, 210, 255), (230, 200, 60, 128)]
FIX_W, FIX_H = 256, 128

HEADER_KINDS = tuple(HEADER)  # load, adjust, preview

# Grid positions for a three-node pipeline: source, adjustment, preview.
LOAD_AT, ADJUST_AT, PREVIEW_AT = (40, 200), (300, 200), (620, 200)
PARK = (1200, 650)  # canvas point that no layout here ever covers

# The dark theme's slider over a node body: its frame and its grab.
SLIDER_FRAME = (47, 69, 100)
SLIDER_GRAB = (61, 133, 224)
TEXT = (255, 255, 255)
TITLE = (233, 241, 244)
GRID_MAJOR = (65, 71, 74)
HINT = (128, 128, 128)  # the dark theme's disabled text, in which the empty canvas's hint is written
DOCS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs"))


def make_fixture(path):
    row = b"".join(bytes(STRIPES[x * len(STRIPES) // FIX_W]) for x in range(FIX_W))
    write_png(path, FIX_W, FIX_H, row * FIX_H, channels=4)


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def clamp8(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def brightness(b):
    return lambda x: clamp8(x + b)


def contrast(c):
    def f(x):
        t = f32(f32(f32(x / 255.0) * 255.0) - 127.5)
        return clamp8(f32(f32(t * f32(1.0 + f32(c / 255.0))) + 127.5))
    return f


def exposure(e):
    return lambda x: clamp8(f32(f32(f32(x / 255.0) * f32(1.0 + f32(e / 255.0))) * 255.0))


def shown(rgba, f=lambda x: x):
    """What a fixture stripe looks like in the preview: adjusted, then blended over the body."""
    a = rgba[3] / 255.0
    return tuple(int(round(f(c) * a + BODY[i] * (1 - a))) for i, c in enumerate(rgba[:3]))


def preview_size(w, h):
    """The preview's 256-unit picture size, with the single-precision ratio it is computed from."""
    if h < w:
        return 256, int(256.0 / f32(w / h))
    return int(f32(f32(w * 256.0) / h)), 256


def jpeg_size(path):
    with open(path, "rb") as f:
        data = f.read()
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise Failure("no frame header in %s" % path)


class App:
    """A session plus what the scenarios keep asking for: the canvas corner and the node layout."""

    def __init__(self, s):
        self.s = s
        self.ox, self.oy = s.canvas.x0, s.canvas.y0

    def at(self, g):
        """Screen point of grid point g at zoom 1 with the canvas not panned."""
        return (self.ox + g[0], self.oy + g[1])

    def park(self):
        self.s.move(*self.at(PARK))

    def deselect(self):
        self.s.click(*self.at(PARK))

    def one(self, sc, kind, where=None):
        """The one node of kind on screen, or the one whose content corner is at grid point where."""
        seen = self.s.nodes(sc, kind)
        ns = seen
        if where is not None:
            x, y = self.at(where)
            ns = [n for n in seen if near(n.content_x(), x, 1.5) and near(n.content_y(), y, 1.5)]
        check(len(ns) == 1, "want one %s node%s, see %r" % (
            kind, "" if where is None else " at grid %r, screen %r" % (where, self.at(where)), seen))
        return ns[0]

    def place(self, targets, label="placed"):
        """Drags the nodes lying on each other at the new-node position apart by their headers, each
        to the grid position its kind has in targets, released a little off the snap step."""
        s = self.s
        self.deselect()  # only the grabbed node may follow the mouse
        gx, gy = self.at((NEW_NODE_AT[0] - 4, NEW_NODE_AT[1] + 6))  # on every header band there
        left = dict(targets)
        while left:
            s.press(gx, gy)
            # Out into the open first, to see which node this is.
            s.move_held(gx, gy, gx + 60, gy + 60, steps=4)
            want = self.at((NEW_NODE_AT[0] + 60, NEW_NODE_AT[1] + 60))
            sc, moving = s.wait_for("grabbed", lambda sc: [
                n for k in HEADER_KINDS for n in s.nodes(sc, k)
                if near(n.content_x(), want[0], 2) and near(n.content_y(), want[1], 2)],
                why=lambda sc: "want a node at %r, see %r" % (want, [n for k in HEADER_KINDS for n in s.nodes(sc, k)]))
            check(len(moving) == 1, "one node should follow the mouse, see %r" % moving)
            kind = moving[0].kind
            check(kind in left, "grabbed a %s node, want one of %s" % (kind, sorted(left)))
            tx, ty = left.pop(kind)
            dx, dy = tx - NEW_NODE_AT[0] + 4, ty - NEW_NODE_AT[1] - 4
            s.move_held(gx + 60, gy + 60, gx + dx, gy + dy, steps=8)
            s.release()
        self.deselect()
        self.park()
        sc = s.settle(label)
        # Released 4 units off in x and y, each node must sit exactly on its target.
        return sc, {k: self.one(sc, k, t) for k, t in targets.items()}

    def link(self, a, b, label):
        """Drags a link from socket a to socket b."""
        self.s.drag(a[0], a[1], b[0], b[1], steps=10)
        self.deselect()
        return self.s.settle(label)

    THREE = (("Load image", "load", LOAD_AT), ("Simple Brightness", "adjust", ADJUST_AT), ("Preview", "preview", PREVIEW_AT))

    def add_three(self):
        for item, _, _ in self.THREE:
            self.s.add(item)

    def add_at(self, items, label="placed"):
        """For each (menu item, kind, grid target): "Add" puts the node at the new-node position,
        which the last one left free, and it is dragged to its target before the next is added.
        Returns the last screenshot and the nodes by kind (the last of each kind)."""
        for item, kind, target in items:
            self.s.add(item)
            sc, _ = self.place({kind: target}, label)
        return sc, {kind: self.one(sc, kind, target) for _, kind, target in items}

    def three_apart(self):
        """Load Image, Simple Brightness and Preview, dragged apart to their places in a row."""
        return self.add_at(self.THREE)

    def pipeline(self):
        """Load Image -> Simple Brightness -> Preview, laid out and linked."""
        sc, nodes = self.three_apart()
        load, adj, out = nodes["load"], nodes["adjust"], nodes["preview"]
        check(load.in_socket() is None, "Load Image shows an input socket")
        check(out.out_socket() is None, "Output shows an output socket")
        sc = self.link(load.out_socket(), adj.in_socket(), "linked-source")
        # From the input end this time: a link may be dragged either way.
        adj2, out2 = self.one(sc, "adjust", ADJUST_AT), self.one(sc, "preview", PREVIEW_AT)
        sc = self.link(out2.in_socket(), adj2.out_socket(), "linked-preview")
        return sc, self.nodes3(sc)

    def nodes3(self, sc):
        return (self.one(sc, "load", LOAD_AT), self.one(sc, "adjust", ADJUST_AT),
                self.one(sc, "preview", PREVIEW_AT))


def link_drawn(sc, a, b):
    """A link between sockets a and b: its curve passes halfway between them."""
    mx, my = (a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0
    region = (mx - 4, my - 4, mx + 4, my + 4)
    return len(sc.blended(region, CANVAS_BG, PIN, 0.5)) >= 2


def socket_connected(sc, sock):
    cx, cy, _ = sock
    return color_near(sc.px(round(cx), round(cy)), PIN, 30)


def find_picture(sc, node, first_color, size):
    """The preview picture: its first stripe, found by colour in the node's body."""
    body = node.body()
    boxes = sc.boxes(first_color, 3, (body.x0, body.y0, body.x1, body.y1), min_pixels=200)
    w, h = size
    ok = [b for b in boxes if near(b.w, w // len(STRIPES), 2) and near(b.h, h, 2)]
    if not ok:
        return None
    b = ok[0]
    return Box(b.x0, b.y0, b.x0 + w - 1, b.y0 + h - 1, 0)


def stripe_colors(sc, pic):
    """Median colour around the middle of each stripe."""
    out = []
    sw = pic.w / len(STRIPES)
    for i in range(len(STRIPES)):
        cx, cy = int(pic.x0 + sw * (i + 0.5)), int(pic.cy)
        block = sorted(sc.px(x, y) for x in range(cx - 3, cx + 4) for y in range(cy - 3, cy + 4))
        out.append(block[len(block) // 2])
    return out


def stripes_are(sc, pic, f):
    got = stripe_colors(sc, pic)
    want = [shown(c, f) for c in STRIPES]
    return all(color_near(g, w, 3) for g, w in zip(got, want)), got, want


def picture_gone(sc, node):
    """No picture in the Output node: its body is no taller than a pin row, and no stripe colour shows."""
    body = node.body()
    if body.h > 40:
        return False
    region = (node.header.x0, node.header.y1 + 1, node.header.x0 + 400, node.header.y1 + 200)
    return all(sc.count(shown(c), 3, region) < 20 for c in STRIPES)


def text_extent(sc, color, region, word_gap=6):
    """(first x, last x) of each word of text in region, from the columns holding text pixels."""
    cols = sorted({x for _, x0, x1 in sc.runs(color, 0, region) for x in range(x0, x1 + 1)})
    words = []
    for x in cols:
        if words and x - words[-1][1] < word_gap:
            words[-1][1] = x
        else:
            words.append([x, x])
    return words


def status_to_title(sc, load):
    """How much wider the Load Image node's status line is than its title ("Load Image")."""
    h = load.header
    title = text_extent(sc, TITLE, (h.x0, h.y0, h.x1, h.y1))
    row = text_extent(sc, TEXT, (h.x0, h.y1 + 1, h.x1, h.y1 + 20))
    check(len(title) == 2, "title should be two words, see %r" % title)
    check(len(row) >= 3, "status line and output label expected, see %r" % row)
    # The last word of the row is the output pin's label.
    return (row[-2][1] - row[0][0]) / float(title[-1][1] - title[0][0])


def expect_exit(status, what):
    check(status == 0, "%s: exit status %s, want 0" % (what, status))


# Scenarios -----------------------------------------------------------------------------------------

def start(s, out):
    """The shell: menu bar, grid, a window close, the settings file."""
    check(not os.path.exists(os.path.join(out, "imgui.ini")), "stale imgui.ini")
    sc = s.launch()
    app = App(s)
    geom = s.xdo("getwindowgeometry", s.window_id())
    check("Position: 0,0" in geom and "Geometry: 1280x720" in geom, "window geometry: %s" % geom)

    # The menu bar spans the window's top; "File", "Edit", "View" and "Add" are written at its left.
    bar = [sc.px(x, y) for y in range(1, 17) for x in range(190, SCREEN_W - 1, 7)]
    check(all(c == MENU_BAR for c in bar), "menu bar is not one colour across the window")
    labels = text_extent(sc, TEXT, (0, 0, 190, 17), word_gap=10)
    check(len(labels) == 4 and all(b - a >= 12 for a, b in labels),
          "want the labels \"File\", \"Edit\", \"View\" and \"Add\" in the menu bar: %r" % labels)

    # The canvas fills the window below the bar; grid lines every 10 units, major ones every 50,
    # all counted from the canvas corner.
    c = s.canvas
    check(c.x0 < 20 and c.y0 < 40 and c.x1 > SCREEN_W - 20 and c.y1 > SCREEN_H - 20, "canvas %r" % c)
    row = c.y0 + 5
    lines = [x for x in range(c.x0 + 1, c.x1) if sc.px(x, row) != CANVAS_BG]
    majors = [x for x in lines if color_near(sc.px(x, row), GRID_MAJOR, 2)]
    check(lines and all((x - app.ox) % 10 == 0 for x in lines), "minor lines off the 10-unit step: %r" % lines[:12])
    check(len(lines) >= (c.w // 10) - 2, "only %d grid lines across" % len(lines))
    check(majors == [x for x in lines if (x - app.ox) % 50 == 0], "major lines not every 50 units: %r" % majors[:8])
    check(color_near(sc.px(c.x0, row), GRID_MAJOR, 2) and color_near(sc.px(c.x0 + 5, c.y0), GRID_MAJOR, 2),
          "the first major lines, on the canvas's left and top edges, are not visible")
    col = c.x0 + 5
    hlines = [y for y in range(c.y0 + 1, c.y1) if sc.px(col, y) != CANVAS_BG]
    check(hlines and all((y - app.oy) % 10 == 0 for y in hlines), "horizontal lines: %r" % hlines[:12])

    # While the graph is empty one quiet line of text sits in the middle of the canvas.
    mid = (c.y0 + c.y1) // 2
    band = (c.x0 + 1, mid - 20, c.x1 - 1, mid + 20)
    hint = text_extent(sc, HINT, band, word_gap=40)
    check(len(hint) == 1 and hint[0][1] - hint[0][0] > 400 and abs(sum(hint[0]) / 2.0 - SCREEN_W / 2.0) < 12,
          "want the first-run hint as one centred line of text, see %r" % hint)
    sc.save(os.path.join(out, "first-run.png"))
    if os.environ.get("VARN_E2E_DOCS"):
        sc.save(os.path.join(DOCS, "first-run.png"))

    # A click on it is a click on the canvas: nothing opens, and the hint stays.
    s.click(SCREEN_W // 2, mid)
    sc = s.settle("hint-clicked")
    check(text_extent(sc, HINT, band, word_gap=40) == hint, "a click on the hint changed it")

    # A node on the canvas, so that the shutdown has something to tear down; the hint goes with it.
    s.add("Load image")
    sc, _ = s.wait_for("node", lambda sc: s.nodes(sc, "load"))
    check(not text_extent(sc, HINT, band, word_gap=40), "the hint still shows with a node on the canvas")

    # The close box, as a window manager reports it: with a node added, the program asks first;
    # "Cancel" keeps it running, "Don't Save" ends it. The settings file is written by the host
    # context only, and only when its text changed: at most once on the way out (not at all when
    # Dear ImGui's periodic save already wrote the same), whereas a canvas context sharing it
    # would write it as well.
    s.request_close()
    s.answer("Cancel")
    s.settle("cancelled")
    check(s.alive(), "Cancel ended the program")
    writes = FileWrites(out)
    s.request_close()
    s.answer("Don't Save")
    expect_exit(s.wait_exit(), "window close")
    state = os.path.join(out, "state", "varn-node")
    check(not os.path.isdir(state) or not [f for f in os.listdir(state) if f.endswith(".varn")],
          "a clean quit left the recovery copy behind")
    n = writes.count("imgui.ini")
    writes.close()
    ini = open(os.path.join(out, "imgui.ini")).read()
    check(n <= 1, "imgui.ini written %d times at shutdown, want once at most" % n)
    check("[Window][Main]" in ini, "imgui.ini lacks the host window:\n" + ini)
    check("viewport_container" not in ini, "the canvas's own context wrote imgui.ini:\n" + ini)


def check_apart(seen):
    """Whole nodes, header band and body, lie apart."""
    rects = [(n.header.x0, n.header.y0, n.header.x1, n.body().y1) for n in seen]
    for i in range(len(rects)):
        for j in range(i + 1, len(rects)):
            a, b = rects[i], rects[j]
            check(a[2] < b[0] or b[2] < a[0] or a[3] < b[1] or b[3] < a[1],
                  "%r and %r overlap" % (seen[i], seen[j]))


def add_and_drag(s, out):
    """Three menu choices give three nodes from (10, 10) on, none covering another's body; one at
    a time, dragged apart, they snap."""
    s.launch()
    app = App(s)
    app.add_three()
    app.park()
    sc = s.settle("three-added")
    seen = [n for k in HEADER_KINDS for n in s.nodes(sc, k, min_pixels=30)]
    check(len(seen) == 3, "want three nodes on screen after three menu choices, see %r" % seen)
    # The padding puts the band's left end just outside the canvas, so the canvas edge cuts it.
    check(any(n.header.x0 == app.ox and near(n.content_y(), app.oy + NEW_NODE_AT[1], 1.5)
              for n in seen), "no node at the new-node position: %r" % seen)
    check_apart(seen)
    s.shot("three-added")
    # The padding puts the band's left end just outside the canvas, so the canvas edge cuts it.
    check(min(n.header.x0 for n in seen) == app.ox, "no header band begins at the canvas edge: %r" % seen)
    # Select all, delete, and add them again one at a time, each dragged to its place.
    s.key("ctrl+a")
    s.key("Delete")
    app.park()
    sc = s.settle("deleted")
    check(not [n for k in HEADER_KINDS for n in s.nodes(sc, k, min_pixels=30)], "Ctrl+A, Delete left nodes")
    sc, nodes = app.three_apart()
    for k in HEADER_KINDS:
        check(len(s.nodes(sc, k)) == 1, "want exactly one %s node" % k)

    # A second drag of a node that is on its own; the others stay put.
    load = nodes["load"]
    x, y = load.grab_point()
    s.drag(x, y, x + 133, y + 87)  # lands on (173, 287): snaps to (170, 290)
    app.deselect()
    app.park()
    sc = s.settle("dragged-again")
    app.one(sc, "load", (LOAD_AT[0] + 130, LOAD_AT[1] + 90))
    app.one(sc, "adjust", ADJUST_AT)
    app.one(sc, "preview", PREVIEW_AT)
    expect_exit(s.stop(), "SIGTERM")


def link(s, out):
    """Links made by dragging socket to socket carry the fixture's picture to the preview."""
    s.launch()
    app = App(s)
    sc, nodes = app.three_apart()
    load, adj, outn = nodes["load"], nodes["adjust"], nodes["preview"]
    check(status_to_title(sc, load) < 1.3, "Load Image's status line is too long for \"File Loaded\"")

    # Sockets sit one spacing outside the labels, which start at the content edge.
    ins = adj.in_socket()
    check(ins and near(ins[0], adj.content_x() - SOCKET_SPACING, 1.5), "input socket %r" % (ins,))
    for n in (load, adj):
        sock = n.out_socket()
        check(sock and near(sock[0], n.header.x1 - (PAD_RIGHT - SOCKET_SPACING), 1.5),
              "output socket of %r: %r" % (n, sock))

    # Two inputs are never linked; neither are two outputs.
    sc = app.link(adj.in_socket(), outn.in_socket(), "input-to-input")
    check(not socket_connected(sc, app.one(sc, "adjust", ADJUST_AT).in_socket()), "input linked to an input")
    check(not socket_connected(sc, app.one(sc, "preview", PREVIEW_AT).in_socket()), "input linked to an input")
    sc = app.link(load.out_socket(), adj.out_socket(), "output-to-output")
    check(not socket_connected(sc, app.one(sc, "load", LOAD_AT).out_socket()), "output linked to an output")

    sc = app.link(load.out_socket(), adj.in_socket(), "linked-source")
    load, adj, outn = app.nodes3(sc)
    check(socket_connected(sc, load.out_socket()) and socket_connected(sc, adj.in_socket()),
          "sockets not drawn connected after the first link")
    check(link_drawn(sc, load.out_socket(), adj.in_socket()), "no curve between the linked sockets")
    check(picture_gone(sc, outn), "the preview shows something before it is linked")

    sc = app.link(outn.in_socket(), adj.out_socket(), "linked-preview")
    _, adj, outn = app.nodes3(sc)
    check(socket_connected(sc, outn.in_socket()) and socket_connected(sc, adj.out_socket()),
          "sockets not drawn connected after the second link")
    check(link_drawn(sc, adj.out_socket(), outn.in_socket()), "no curve to the preview")
    sc, pic = s.wait_for("picture", lambda sc: find_picture(sc, app.one(sc, "preview", PREVIEW_AT),
                                                             shown(STRIPES[0]), (FIX_W, FIX_H)))
    ok, got, want = stripes_are(sc, pic, lambda x: x)
    check(ok, "preview colours %r, want %r" % (got, want))

    # Dragging the same link again removes it.
    sc = app.link(adj.out_socket(), outn.in_socket(), "relinked")
    _, adj, outn = app.nodes3(sc)
    check(not socket_connected(sc, outn.in_socket()), "the repeated link did not go")
    s.wait_for("unlinked-blank", lambda sc: picture_gone(sc, app.one(sc, "preview", PREVIEW_AT)))
    expect_exit(s.stop(), "SIGTERM with a pipeline")


def slider_frame(sc, node):
    body = node.body()
    return sc.bbox(SLIDER_FRAME, 2, (body.x0, body.y0, body.x1, body.y1))


def type_value(s, app, frame, text, label):
    """Ctrl+click the slider, type a value, Enter."""
    region = (frame.x0, frame.y0, frame.x1, frame.y1)
    s.ctrl_click(frame.cx, frame.cy)
    s.wait_for("typing-" + label, lambda sc: sc.count(SLIDER_GRAB, 2, region) == 0)
    s.type(text)
    s.key("Return")
    app.park()
    s.wait_for("typed-" + label, lambda sc: sc.count(SLIDER_GRAB, 2, region) > 20)


def slider(s, out):
    """Values typed into the brightness slider reach the preview."""
    s.launch()
    app = App(s)
    sc, (load, adj, outn) = app.pipeline()
    sc, pic = s.wait_for("picture", lambda sc: find_picture(sc, outn, shown(STRIPES[0]), (FIX_W, FIX_H)))
    frame = slider_frame(sc, adj)
    check(frame is not None and near(frame.w, 100, 2), "slider frame %r, want 100 wide" % frame)
    # Typed values may lie beyond the slider's range.
    for value, label in ((255, "white"), (-255, "black"), (1000, "beyond"), (0, "original")):
        type_value(s, app, frame, str(value), label)
        sc, res = s.wait_for("preview-" + label, lambda sc: stripes_are(sc, pic, brightness(value))[0])
        _, got, want = stripes_are(sc, pic, brightness(value))
        check(res, "brightness %d: preview %r, want %r" % (value, got, want))
    expect_exit(s.stop(), "SIGTERM")


def delete(s, out):
    """Delete on the selected middle node takes it and its links away; the preview goes blank."""
    s.launch()
    app = App(s)
    sc, (load, adj, outn) = app.pipeline()
    s.wait_for("picture", lambda sc: find_picture(sc, outn, shown(STRIPES[0]), (FIX_W, FIX_H)))
    a, b = load.out_socket(), adj.in_socket()
    c, d = adj.out_socket(), outn.in_socket()
    s.click(*adj.grab_point())
    s.wait_for("selected", lambda sc: sc.count((170, 190, 205), 0, (adj.header.x0 - 3, adj.header.y0 - 3,
                                                                     adj.header.x1 + 3, adj.header.y0)) > 20)
    s.key("Delete")
    app.park()
    sc, _ = s.wait_for("deleted", lambda sc: not s.nodes(sc, "adjust") and picture_gone(sc, app.one(sc, "preview")))
    load, outn = app.one(sc, "load", LOAD_AT), app.one(sc, "preview", PREVIEW_AT)
    check(not socket_connected(sc, load.out_socket()), "Load Image's socket still drawn connected")
    check(not socket_connected(sc, outn.in_socket()), "Output's socket still drawn connected")
    check(not link_drawn(sc, a, b) and not link_drawn(sc, c, d), "a link of the deleted node is still drawn")
    expect_exit(s.stop(), "SIGTERM")


def grid_phase(sc, app):
    """Where the major grid lines cross a clear row and a clear column near the canvas's bottom
    right, as offsets modulo 50 from the canvas corner."""
    c = app.s.canvas
    best = max(range(c.y1 - 60, c.y1 - 5), key=lambda y: sc.count(CANVAS_BG, 0, (c.x0, y, c.x1, y)))
    xs = {(x - app.ox) % 50 for x in range(c.x1 - 300, c.x1)
          if color_near(sc.px(x, best), GRID_MAJOR, 2)}
    bestc = max(range(c.x1 - 60, c.x1 - 5), key=lambda x: sc.count(CANVAS_BG, 0, (x, c.y0 + 300, x, c.y1)))
    ys = {(y - app.oy) % 50 for y in range(c.y0 + 300, c.y1)
          if color_near(sc.px(bestc, y), GRID_MAJOR, 2)}
    return xs, ys


def zoom_pan(s, out):
    """The wheel zooms around the mouse, R resets, the middle button pans everything together."""
    s.launch()
    app = App(s)
    sc, nodes = app.three_apart()

    def layout(sc, scale=1.0):
        return {k: (app.one(sc, k).content_x(scale), app.one(sc, k).content_y(scale), app.one(sc, k).header.w)
                for k in HEADER_KINDS}

    def same_layout(a, b, shift=(0, 0), tol=1.5):
        return all(near(b[k][0], a[k][0] + shift[0], tol) and near(b[k][1], a[k][1] + shift[1], tol)
                   and near(b[k][2], a[k][2], 2) for k in HEADER_KINDS)

    base = layout(sc)
    # The wheel over the menu bar is not over the canvas.
    s.wheel(SCREEN_W // 2, MENU_BAR_H // 2, 3)
    app.park()
    sc = s.settle("wheel-over-menu")
    check(same_layout(base, layout(sc)), "the wheel over the menu bar zoomed: %r, was %r" % (layout(sc), base))

    mx, my = app.at((100, 420))  # empty canvas below Load Image; every node stays in view at 1.3
    s.wheel(mx, my, 3)
    sc = s.settle("zoomed")
    zoomed = layout(sc, 1.3)
    for k in HEADER_KINDS:
        x, y, w = base[k]
        zx, zy, zw = zoomed[k]
        check(near(zw, w * 1.3, 3), "%s header %d wide after three notches, want %.1f" % (k, zw, w * 1.3))
        check(near(zx, mx + (x - mx) * 1.3, 2.5) and near(zy, my + (y - my) * 1.3, 2.5),
              "%s node at (%.1f, %.1f), want it pushed away from the mouse to (%.1f, %.1f)"
              % (k, zx, zy, mx + (x - mx) * 1.3, my + (y - my) * 1.3))

    s.key("r")
    sc = s.settle("reset")
    check(same_layout(base, layout(sc)), "R did not bring the zoom back: %r, was %r" % (layout(sc), base))
    check(grid_phase(sc, app) == ({0}, {0}), "grid moved by the zoom round trip: %r" % (grid_phase(sc, app),))

    # Pan from empty canvas.
    s.drag(mx, my, mx + 83, my + 47, button=2)
    app.park()
    sc = s.settle("panned")
    check(same_layout(base, layout(sc), (83, 47)), "pan by (83, 47): %r, was %r" % (layout(sc), base))
    check(grid_phase(sc, app) == ({33}, {47 % 50}), "grid did not pan with the nodes: %r" % (grid_phase(sc, app),))

    # Pan from the middle of a node's header: the node stays with the others.
    x, y = app.one(sc, "adjust").header.cx, app.one(sc, "adjust").header.cy
    s.drag(x, y, x - 61, y + 35, button=2)
    app.park()
    sc = s.settle("panned-over-node")
    check(same_layout(base, layout(sc), (83 - 61, 47 + 35)),
          "middle drag over a node: %r, was %r" % (layout(sc), base))
    expect_exit(s.stop(), "SIGTERM")


def missing_image(s, out):
    """A missing image file: the status says so, the preview stays blank, standard error tells why."""
    path = os.path.join(out, "no-such-image.png")
    s.launch(image=path)
    app = App(s)
    sc, nodes = app.add_at((("Load image", "load", LOAD_AT), ("Preview", "preview", PREVIEW_AT)))
    load, outn = nodes["load"], nodes["preview"]
    sc = app.link(load.out_socket(), outn.in_socket(), "linked")
    load, outn = app.one(sc, "load", LOAD_AT), app.one(sc, "preview", PREVIEW_AT)
    check(socket_connected(sc, outn.in_socket()), "the link was not made")
    ratio = status_to_title(sc, load)
    check(ratio > 1.3, "status line only %.2f times the title: not \"No image loaded\"" % ratio)
    # Under the status: the file's name, the reason and the "Open…" button; no picture.
    check(40 < load.body().h < 90, "the Load Image node shows not just its status, file, reason and Open button"
          " (body %d px high)" % load.body().h)
    time.sleep(0.3)
    sc = s.shot("still-blank")
    check(picture_gone(sc, app.one(sc, "preview", PREVIEW_AT)), "the preview shows a picture")
    check(s.alive(), "the application ended")
    err = s.stderr_text().splitlines()
    fails = [i for i, line in enumerate(err) if line == "Failed to open " + path]
    check(len(fails) >= 2, "want \"Failed to open %s\" on standard error in every frame, got:\n%s"
          % (path, "\n".join(err[:6])))
    check(all(i > 0 and err[i - 1].strip() and not err[i - 1].startswith("Failed") for i in fails),
          "each failure line should follow the decoder's reason:\n" + "\n".join(err[:6]))
    expect_exit(s.stop(), "SIGTERM")


def flat_points(sc, pic, step=4):
    """Points of the picture whose neighbourhood is one colour: there the preview's filtering
    cannot mix neighbours, so adjusted colours follow the formulas exactly."""
    pts = []
    for y in range(pic.y0 + 2, pic.y1 - 1, step):
        for x in range(pic.x0 + 2, pic.x1 - 1, step):
            c = sc.px(x, y)
            if all(max(abs(a - b) for a, b in zip(c, sc.px(x + dx, y + dy))) <= 1
                   for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                pts.append((x, y, c))
    return pts


def worst(sc, pts, f):
    return max(max(abs(f(c) - g) for c, g in zip(col, sc.px(x, y))) for x, y, col in pts)


def picture_box(sc, node):
    """The picture in the Output node: the columns and rows of its body that are mostly not body."""
    body = node.body()
    x0, y0, x1, y1 = node.header.x0, body.y0, node.header.x1, body.y1
    cols = [x for x in range(x0, x1 + 1)
            if sum(not color_near(sc.px(x, y), BODY, 6) for y in range(y0, y1 + 1, 2)) * 2 > 60]
    rows = [y for y in range(y0, y1 + 1)
            if sum(not color_near(sc.px(x, y), BODY, 6) for x in range(x0, x1 + 1, 2)) * 2 > 60]
    if not cols or not rows:
        return None
    return Box(cols[0], rows[0], cols[-1], rows[-1], 0)


def pipeline(s, out):
    """Load Image -> Contrast -> Exposure -> Preview on the sample picture, sliders moved; the
    last screenshot is the project's picture."""
    s.launch(image=SAMPLE)
    app = App(s)
    load_at, contrast_at, exposure_at, preview_at = (30, 250), (280, 110), (560, 330), (880, 150)
    app.add_at((("Load image", "load", load_at), ("Contrast", "adjust", contrast_at)), "placed-contrast")
    sc, nodes = app.add_at((("Exposure", "adjust", exposure_at), ("Preview", "preview", preview_at)), "placed-exposure")
    load = app.one(sc, "load", load_at)
    con, exp = app.one(sc, "adjust", contrast_at), app.one(sc, "adjust", exposure_at)
    outn = nodes["preview"]
    for a, b, label in ((load.out_socket(), con.in_socket(), "linked-contrast"),
                        (con.out_socket(), exp.in_socket(), "linked-exposure"),
                        (exp.out_socket(), outn.in_socket(), "linked-preview")):
        sc = app.link(a, b, label)
        check(link_drawn(sc, a, b), "%s: no curve" % label)

    want_w, want_h = preview_size(*jpeg_size(SAMPLE))
    sc, pic = s.wait_for("picture", lambda sc: (lambda b: b if b and near(b.w, want_w, 1) and near(b.h, want_h, 1)
                                                else None)(picture_box(sc, app.one(sc, "preview", preview_at))))
    check(pic.w == want_w and pic.h == want_h, "picture %dx%d, want %dx%d" % (pic.w, pic.h, want_w, want_h))
    pts = flat_points(sc, pic)
    check(len(pts) >= 100, "only %d flat points in the sample picture" % len(pts))

    c = 40
    type_value(s, app, slider_frame(sc, con), str(c), "contrast")
    sc, _ = s.wait_for("contrast", lambda sc: worst(sc, pts, contrast(c)) <= 4)

    # Drag the exposure slider's grab a little to the right; the value is whatever the slider
    # makes of it, so find the gain that explains the picture and ask that it explains it well.
    frame = slider_frame(sc, exp)
    grab = sc.bbox(SLIDER_GRAB, 2, (frame.x0, frame.y0, frame.x1, frame.y1))
    s.drag(grab.cx, grab.cy, grab.cx + 8, grab.cy, steps=6)
    app.park()
    sc = s.settle("exposure")
    fits = sorted((worst(sc, pts, lambda x, e=e: exposure(e)(contrast(c)(x))), e) for e in range(1, 256))
    err, e = fits[0]
    check(err <= 4, "no exposure gain explains the picture (best %d, off by %d)" % (e, err))
    check(worst(sc, pts, contrast(c)) > 8, "the exposure drag changed nothing")
    print("exposure slider at %d after the drag (picture within %d levels)" % (e, err))

    app.deselect()
    app.park()
    time.sleep(0.2)
    s.grab().save(os.path.join(out, "screenshot.png"))
    expect_exit(s.stop(), "SIGTERM with four nodes and a texture")


def search(s, out):
    """Tab and Shift+A open the search at the mouse and Enter puts the node chosen there; a link
    let go on empty canvas opens it too, and the node chosen comes linked."""
    s.launch()
    app = App(s)
    for key, typed, kind, at in (("Tab", "contrast", "adjust", (300, 200)), ("shift+a", "load", "load", (40, 200))):
        s.move(*app.at(at))
        s.key(key)
        s.type(typed)
        s.key("Return")
        app.park()
        sc = s.settle("searched-" + kind)
        app.one(sc, kind, at)
    adj = app.one(sc, "adjust", (300, 200))
    sock = adj.out_socket()
    check(sock is not None, "Contrast shows no output socket")
    drop = app.at((640, 420))
    s.drag(sock[0], sock[1], drop[0], drop[1], steps=10)
    s.type("prev")
    if os.environ.get("VARN_E2E_DOCS"):
        s.settle("drag-to-connect").save(os.path.join(DOCS, "drag-to-connect.png"))
    s.key("Return")
    app.park()
    sc = s.settle("dropped-link")
    preview = app.one(sc, "preview", (640, 420))
    adj = app.one(sc, "adjust", (300, 200))
    check(socket_connected(sc, preview.in_socket()), "the node chosen for the dropped link is not linked")
    check(link_drawn(sc, adj.out_socket(), preview.in_socket()), "no curve from Contrast to the new Preview")
    expect_exit(s.stop(), "SIGTERM after the search")


SCENARIOS = {
    "start": start,
    "add_drag": add_and_drag,
    "link": link,
    "slider": slider,
    "delete": delete,
    "zoom_pan": zoom_pan,
    "missing_image": missing_image,
    "pipeline": pipeline,
    "search": search,
}


# Scenarios that exercise memory (decoding, adjusting, saving, removing, undoing, restoring): the
# sanitizer pass runs these again; the others judge input and pixels, which it would only slow.
# missing_image is not among them: open_save starts on a missing file too before it decodes one.
MEMORY = ("delete", "pipeline")


def main(argv, scenarios=None, memory=None, display=True):
    """Runs one scenario of `scenarios` (this file's by default); `--list` prints their names, one a
    line, for the build to register each as a test, `--list-memory` those of `memory` (this file's
    MEMORY by default). Other scenario files call this too; those of the command line alone
    (display=False) get a session without an X server or a window."""
    scenarios = SCENARIOS if scenarios is None else scenarios
    memory = MEMORY if memory is None else memory
    if len(argv) == 2 and argv[1] in ("--list", "--list-memory"):
        print("\n".join(n for n in scenarios if argv[1] == "--list" or n in memory))
        return 0
    if len(argv) != 4 or argv[1] not in scenarios:
        print("usage: %s {%s} APP OUTDIR" % (os.path.basename(argv[0]), ",".join(scenarios)), file=sys.stderr)
        return 2
    name, app, out = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    os.makedirs(out, exist_ok=True)
    fixture = os.path.join(out, "fixture.png")
    make_fixture(fixture)
    t0 = time.time()
    if display:
        s = Session(app, out, fixture)
    else:
        s = types.SimpleNamespace(app=app, image=fixture, proc=None, shots=0, close=lambda: None)
    try:
        scenarios[name](s, out)
    except Failure as e:
        print("FAIL %s: %s\n(screenshots in %s)" % (name, e, out))
        if s.proc is not None:
            print("standard error of the application:\n" + s.stderr_text()[-2000:])
        return 1
    finally:
        s.close()
    print("ok %s (%.1fs, %d screenshots in %s)" % (name, time.time() - t0, s.shots, out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
