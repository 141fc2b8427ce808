#!/usr/bin/env python3
"""End-to-end scenarios for graphs as documents and the ways files come in: Save As… and Open
Recent, undo after a delete, the recovery copy after SIGTERM, the command line, dropped files,
and --render without a display.

    scenarios_documents.py NAME APP OUTDIR
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from varn_e2e import CANVAS_BG, HEADER, check, near, read_png  # noqa: E402
import scenarios  # noqa: E402
from scenarios import (  # noqa: E402
    ADJUST_AT, FIX_H, FIX_W, LOAD_AT, PREVIEW_AT, STRIPES, App, brightness, contrast, expect_exit, find_picture,
    make_fixture, shown, stripes_are)
from scenarios_images import choose_in_browser  # noqa: E402

TITLE_SUFFIX = " — Varn Node"
CANVAS_AT = (8, 27)  # the canvas's screen corner in the 1280 x 720 window, checked after each start


def title_is(s, want, label):
    deadline = time.time() + 5
    name = None
    while time.time() < deadline:
        name = s.window_name()
        if name == want:
            return
        s.frame()
    check(False, "%s: window title %r, want %r" % (label, name, want))


def graph_text(nodes, links):
    return json.dumps({"format": "varn-node-graph", "version": 1, "view": {"zoom": 1.0, "scroll": [0.0, 0.0]},
                       "nodes": nodes, "links": links}, indent=2)


def load_nodes(s, sc):
    return sorted(s.nodes(sc, "load", min_pixels=30), key=lambda n: n.header.y0)


def fresh_state(out):
    """No recovery copy and no recent files from an earlier start in this scenario."""
    for d in ("config", "state"):
        shutil.rmtree(os.path.join(out, d), ignore_errors=True)


def recovery_files(out):
    """The recovery copies in the test's state folder, one per window that left one."""
    folder = os.path.join(out, "state", "varn-node")
    if not os.path.isdir(folder):
        return []
    return sorted(f for f in os.listdir(folder) if f.startswith("recovery-") and f.endswith(".varn"))


# Scenarios -----------------------------------------------------------------------------------------

def save_as_recent(s, out):
    """File > Save As… names the graph in the browser and the title follows; File > New empties
    the canvas; File > Open Recent brings the graph back."""
    path = os.path.join(out, "graph.varn")
    if os.path.exists(path):
        os.remove(path)  # left by an earlier run: Save As would ask before replacing it
    s.launch()
    app = App(s)
    title_is(s, "Untitled" + TITLE_SUFFIX, "start")
    sc, nodes = app.add_at((("Contrast", "adjust", ADJUST_AT), ("Preview", "preview", PREVIEW_AT)))
    title_is(s, "*Untitled" + TITLE_SUFFIX, "changed")

    s.file("Save As…")
    choose_in_browser(s, "graph", "save-as")  # the name field; the extension is added
    app.park()
    title_is(s, "graph.varn" + TITLE_SUFFIX, "saved")
    check(os.path.exists(path), "Save As wrote no %s" % path)
    saved = json.load(open(path))
    check(saved["format"] == "varn-node-graph" and sorted(n["kind"] for n in saved["nodes"]) == ["contrast", "preview"],
          "the saved graph: %r" % saved)
    recent = json.load(open(os.path.join(out, "config", "varn-node", "recent.json")))
    check(recent["files"] == [path], "recent files: %r" % recent)

    s.file("New")  # saved: no question
    app.park()
    sc = s.settle("new")
    check(not [n for k in HEADER for n in s.nodes(sc, k, min_pixels=30)], "File > New left nodes on the canvas")
    title_is(s, "Untitled" + TITLE_SUFFIX, "new")

    s.recent(0)
    app.park()
    sc = s.settle("reopened")
    app.one(sc, "adjust", ADJUST_AT)
    app.one(sc, "preview", PREVIEW_AT)
    title_is(s, "graph.varn" + TITLE_SUFFIX, "reopened")
    # Nothing unsaved: the close box ends the program without a question.
    s.request_close()
    expect_exit(s.wait_exit(), "window close")


def browser_shows(sc):
    return sc.count((41, 74, 122), 2) > 200 or sc.count((21, 21, 21), 2) > 20000


def question_after_browser(s):
    """Waits for a question that takes the browser's place: until the browser's list has gone,
    its own buttons would be taken for the question's."""
    s.wait_for("question", lambda sc: sc.count((21, 21, 21), 2) < 20000 and s.buttons(sc))


def enter_and_replace(s, out):
    """Enter on the unsaved-changes question of an untitled graph opens the save browser and
    writes nothing; a name that exists asks "<name> already exists. Replace it?" first, for Save
    As… too: "Cancel" leaves the file, "Replace" writes it."""
    untitled = os.path.join(out, "Untitled.varn")
    other = os.path.join(out, "other.varn")
    for path in (untitled, other):
        with open(path, "w") as f:
            f.write("someone else's graph\n")
    s.launch()
    app = App(s)
    app.add_at((("Contrast", "adjust", ADJUST_AT),))
    title_is(s, "*Untitled" + TITLE_SUFFIX, "changed")
    s.key("ctrl+n")
    s.wait_for("question", s.buttons)
    s.key("Return")
    s.wait_for("save-browser", browser_shows)
    s.settle("browser-settled")
    check(open(untitled).read() == "someone else's graph\n", "Enter on the question replaced Untitled.varn")
    check(sorted(f for f in os.listdir(out) if f.endswith(".varn")) == ["Untitled.varn", "other.varn"],
          "Enter on the question wrote a graph: %r" % os.listdir(out))
    # Enter in the browser takes the suggested name, which exists: the question comes first.
    s.key("Return")
    question_after_browser(s)
    s.answer("Cancel", index=1)
    app.park()
    s.settle("replace-cancelled")
    check(open(untitled).read() == "someone else's graph\n", "Cancel on the question replaced Untitled.varn")
    check(s.alive(), "the program ended")
    title_is(s, "*Untitled" + TITLE_SUFFIX, "still unsaved")

    s.file("Save As…")
    choose_in_browser(s, "other", "save-as")
    question_after_browser(s)
    s.answer("Replace")
    app.park()
    title_is(s, "other.varn" + TITLE_SUFFIX, "replaced")
    saved = json.load(open(other))
    check([n["kind"] for n in saved["nodes"]] == ["contrast"], "Save As wrote %r" % saved)
    expect_exit(s.stop(), "SIGTERM")


def undo_delete(s, out):
    """Delete takes the selected node away, Ctrl+Z brings it back where it was, Ctrl+Shift+Z
    takes it away again, Ctrl+Z brings it back and Ctrl+Y redoes the delete."""
    s.launch()
    app = App(s)
    app.add_at((("Contrast", "adjust", ADJUST_AT), ("Preview", "preview", PREVIEW_AT)))
    sc = s.settle("placed")
    x, y = app.one(sc, "adjust", ADJUST_AT).grab_point()
    s.click(x, y)
    for key, there in (("Delete", False), ("ctrl+z", True), ("ctrl+shift+z", False), ("ctrl+z", True),
                       ("ctrl+y", False)):
        s.key(key)
        app.park()
        sc = s.settle(key.replace("+", "-"))
        if there:
            app.one(sc, "adjust", ADJUST_AT)
        else:
            seen = s.nodes(sc, "adjust", min_pixels=30)
            check(not seen, "after %s the Contrast node is still there: %r" % (key, seen))
        app.one(sc, "preview", PREVIEW_AT)
    expect_exit(s.stop(), "SIGTERM")


def command_line(s, out):
    """`varn-node a.png b.png` opens two Load Image nodes in a column at the top left, apart by their heights;
    SIGTERM keeps them in the recovery copy, which the next start offers to restore; Quit then
    asks, and "Don't Save" ends the program and removes the copy; `varn-node g.varn` opens a graph."""
    fixture = os.path.join(out, "fixture.png")
    second = os.path.join(out, "second.png")
    make_fixture(second)
    fresh_state(out)
    s.launch(args=[fixture, second])
    app = App(s)
    app.park()
    sc = s.settle("two-images")
    loads = load_nodes(s, sc)
    check(len(loads) == 2, "want two Load Image nodes, see %r" % loads)
    # One column from the top left, each node below the whole body of the one before.
    check(near(loads[0].content_y(), app.oy + 10, 1.5), "%r is not at grid y 10" % loads[0])
    check(near(loads[1].content_x(), loads[0].content_x(), 1.5) and loads[1].content_y() > loads[0].content_y() + 40,
          "the second image is not below the first's body: %r" % loads)
    title_is(s, "*Untitled" + TITLE_SUFFIX, "images")
    check("Failed to open" not in s.stderr_text(), "an image failed: " + s.stderr_text())

    # SIGTERM: no question, status 0, the unsaved graph kept.
    expect_exit(s.stop(), "SIGTERM with unsaved changes")
    copies = recovery_files(out)
    check(len(copies) == 1 and copies[0].startswith("recovery-%d-" % s.proc.pid),
          "SIGTERM left %r, want the one copy of process %d" % (copies, s.proc.pid))
    s.launch(question=True)
    s.answer("Restore")
    s.ready()
    app = App(s)
    app.park()
    sc = s.settle("restored")
    check(len(load_nodes(s, sc)) == 2, "Restore did not bring back the two nodes: %r" % load_nodes(s, sc))
    title_is(s, "*Untitled" + TITLE_SUFFIX, "restored")
    s.key("ctrl+q")
    s.answer("Don't Save")
    expect_exit(s.wait_exit(), "Quit, Don't Save")
    check(not recovery_files(out), "a clean quit left a recovery copy: %r" % recovery_files(out))

    graph = os.path.join(out, "cmdline.varn")
    with open(graph, "w") as f:
        f.write(graph_text([{"id": 1, "kind": "contrast", "pos": list(ADJUST_AT), "params": {"value": 10}}], []))
    s.launch(args=[graph])
    app = App(s)
    app.park()
    sc = s.settle("graph")
    app.one(sc, "adjust", ADJUST_AT)
    title_is(s, "cmdline.varn" + TITLE_SUFFIX, "graph")
    expect_exit(s.stop(), "SIGTERM")

    # SIGHUP (the terminal closed) ends it as SIGTERM does: status 0, the unsaved graph kept.
    check(not recovery_files(out), "an unchanged graph left a recovery copy: %r" % recovery_files(out))
    s.launch(args=[fixture])
    App(s).park()
    title_is(s, "*Untitled" + TITLE_SUFFIX, "hangup")
    expect_exit(s.stop(signal.SIGHUP), "SIGHUP with unsaved changes")
    check(len(recovery_files(out)) == 1, "SIGHUP left %r, want one recovery copy" % recovery_files(out))

    # Arguments the program refuses never open a window.
    r = subprocess.run([s.app, "--no-such-option"], capture_output=True, text=True, env=s.env, timeout=10)
    check(r.returncode == 2 and r.stderr.startswith("varn-node: unknown option '--no-such-option'\nusage:"),
          "unknown option: status %d, stderr %r" % (r.returncode, r.stderr))
    r = subprocess.run([s.app, "--version"], capture_output=True, text=True, env=s.env, timeout=10)
    check(r.returncode == 0 and r.stdout == "varn-node 0.2.0\n", "--version: %d %r" % (r.returncode, r.stdout))


def dropped_files(s, out):
    """Files dropped on the empty canvas become Load Image nodes at the mouse, 20 units apart (a
    file that is no image too, saying why); one file dropped on a Load Image node replaces its
    file, and the picture reaches the preview. The drops come from the application's test hook,
    through the SDL events a real drop makes."""
    fixture = os.path.join(out, "fixture.png")
    notes = os.path.join(out, "notes.txt")
    with open(notes, "w") as f:
        f.write("not an image\n")
    drops = os.path.join(out, "drops.txt")
    with open(drops, "w") as f:
        f.write(fixture + "\n" + notes + "\n")
    fresh_state(out)
    at = (400, 300)  # grid (392, 273) with the canvas at rest
    s.pointer.motion(*at)
    s.launch(env={"VARN_NODE_TEST_DROPS": drops})
    app = App(s)
    check((app.ox, app.oy) == CANVAS_AT, "canvas corner %r, want %r" % ((app.ox, app.oy), CANVAS_AT))
    sc, loads = s.wait_for("dropped", lambda sc: (lambda l: l if len(l) == 2 else None)(load_nodes(s, sc)))
    gx, gy = at[0] - app.ox, at[1] - app.oy
    # The first at the drop point, the next in the same column below its whole body.
    check(near(loads[0].content_x(), app.ox + gx, 10) and near(loads[0].content_y(), app.oy + gy, 10),
          "%r is not at the drop point, grid (%d, %d)" % (loads[0], gx, gy))
    check(near(loads[1].content_x(), loads[0].content_x(), 1.5) and loads[1].content_y() > loads[0].content_y() + 40,
          "the second dropped node is not below the first's body: %r" % loads)
    deadline = time.time() + 5
    while "Failed to open " + notes not in s.stderr_text() and time.time() < deadline:
        s.frame()
    check("Failed to open " + notes in s.stderr_text(), "the dropped text file did not say why it failed")
    expect_exit(s.stop(), "SIGTERM")

    # A graph whose Load Image file is missing; the fixture dropped on that node's header.
    graph = os.path.join(out, "drop.varn")
    with open(graph, "w") as f:
        f.write(graph_text(
            [{"id": 1, "kind": "load-image", "pos": list(LOAD_AT), "params": {"path": os.path.join(out, "gone.png")}},
             {"id": 2, "kind": "preview", "pos": list(PREVIEW_AT), "params": {}}],
            [{"from": [1, "Image"], "to": [2, "Image"]}]))
    with open(drops, "w") as f:
        f.write(fixture + "\n")
    fresh_state(out)
    on = (CANVAS_AT[0] + LOAD_AT[0] + 30, CANVAS_AT[1] + LOAD_AT[1] + 2)  # the header band
    s.pointer.motion(*on)
    s.launch(args=[graph], env={"VARN_NODE_TEST_DROPS": drops})
    app = App(s)
    sc, pic = s.wait_for("picture", lambda sc: find_picture(sc, app.one(sc, "preview", PREVIEW_AT), shown(STRIPES[0]),
                                                             (FIX_W, FIX_H)))
    ok, got, want = stripes_are(sc, pic, lambda x: x)
    check(ok, "the dropped file's picture: %r, want %r" % (got, want))
    check(len(load_nodes(s, sc)) == 1, "the drop on the node made another node: %r" % load_nodes(s, sc))
    title_is(s, "*drop.varn" + TITLE_SUFFIX, "replaced")
    expect_exit(s.stop(), "SIGTERM")


def render_headless(s, out):
    """--render with DISPLAY unset: a saved graph Load Image -> Simple Brightness -> Contrast ->
    Save Image writes its PNG, checked pixel by pixel against the formulas; --output by id and
    bare, --input bare; a missing graph and bad arguments fail with their statuses."""
    graph = os.path.join(out, "render.varn")
    with open(graph, "w") as f:
        f.write(graph_text(
            [{"id": 1, "kind": "load-image", "pos": [10, 10], "params": {"path": "fixture.png"}},
             {"id": 2, "kind": "brightness", "pos": [250, 10], "params": {"value": 40}},
             {"id": 3, "kind": "contrast", "pos": [450, 10], "params": {"value": 60}},
             {"id": 7, "kind": "save-image", "pos": [650, 10], "params": {"path": "rendered.png", "quality": 92}}],
            [{"from": [1, "Image"], "to": [2, "Image"]}, {"from": [2, "Image Out"], "to": [3, "Image"]},
             {"from": [3, "Image Out"], "to": [7, "Image"]}]))
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    def render(*args):
        return subprocess.run([s.app, "--render"] + list(args), capture_output=True, text=True, env=env,
                              cwd=out, timeout=60)

    def check_pixels(path):
        w, h, c, px = read_png(path)
        check((w, h, c) == (FIX_W, FIX_H, 4), "%s: %dx%d with %d channels" % (path, w, h, c))
        b, k = brightness(40), contrast(60)
        bad = [(x, y) for y in (0, h // 2, h - 1) for x in range(w)
               if tuple(px[(y * w + x) * 4:(y * w + x) * 4 + 4]) !=
               tuple(k(b(v)) for v in STRIPES[x * len(STRIPES) // FIX_W][:3]) + (STRIPES[x * len(STRIPES) // FIX_W][3],)]
        check(not bad, "%s: %d pixels differ from contrast(brightness(x)), first at %r" % (path, len(bad), bad[:1]))

    target = os.path.join(out, "rendered.png")
    for name in ("rendered.png", "by-id.png", "bare.png"):
        if os.path.exists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    r = render(graph)
    check(r.returncode == 0, "--render: status %d, stderr %r" % (r.returncode, r.stderr))
    check(r.stdout.splitlines() == [target], "--render printed %r, want the one written file" % r.stdout)
    check_pixels(target)

    r = render(graph, "--output", "7=by-id.png")
    check(r.returncode == 0 and os.path.exists(os.path.join(out, "by-id.png")), "--output ID=PATH: %r" % (r.stderr,))
    check_pixels(os.path.join(out, "by-id.png"))
    r = render(graph, "--input", os.path.join(out, "fixture.png"), "--output", "bare.png")
    check(r.returncode == 0 and os.path.exists(os.path.join(out, "bare.png")), "bare --input/--output: %r" % (r.stderr,))
    check_pixels(os.path.join(out, "bare.png"))

    r = render(os.path.join(out, "no-such.varn"))
    check(r.returncode == 1 and "no-such.varn" in r.stderr, "missing graph: %d %r" % (r.returncode, r.stderr))
    r = render()
    check(r.returncode == 2 and r.stderr, "no graph: %d %r" % (r.returncode, r.stderr))
    r = render(graph, "--output", "99=x.png")
    check(r.returncode != 0 and not os.path.exists(os.path.join(out, "x.png")), "an unknown id: %d %r" % (r.returncode, r.stderr))


SCENARIOS = {
    "save_as_recent": save_as_recent,
    "enter_and_replace": enter_and_replace,
    "undo_delete": undo_delete,
    "command_line": command_line,
    "dropped_files": dropped_files,
    "render_headless": render_headless,
}

# Run again by the sanitizer pass (scenarios.MEMORY says why).
MEMORY = ("undo_delete", "command_line", "dropped_files", "render_headless")


if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS, MEMORY))
