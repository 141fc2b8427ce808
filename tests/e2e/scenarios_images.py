#!/usr/bin/env python3
"""End-to-end scenarios for one's own images: choosing a file in the browser, saving the result,
the Viewer.

    scenarios_images.py NAME APP OUTDIR
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import varn_e2e  # noqa: E402
from varn_e2e import BODY, SCREEN_H, SCREEN_W, Failure, check, color_near, read_png  # noqa: E402
import scenarios  # noqa: E402
from scenarios import (  # noqa: E402
    ADJUST_AT, LOAD_AT, PREVIEW_AT, STRIPES, FIX_W, FIX_H, App, brightness, expect_exit, picture_box,
    shown, slider_frame, type_value)

# The Add menu's item for Save Image comes after the five of the first version.
if "Save image" not in varn_e2e.MENU_ITEMS:
    varn_e2e.MENU_ITEMS.append("Save image")
varn_e2e.Session.KEYSYMS.update({"/": "slash", "_": "underscore"})

# The dark theme's button over a node body, enabled and disabled (drawn at 60 % alpha).
BUTTON = (59, 98, 145)
# A button over a popup's background (the dark theme's popup is nearly opaque, (20, 20, 20)).
POPUP_BUTTON = tuple(int(round(0.4 * b + 0.6 * 20)) for b in (66, 150, 250))
DOCS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs"))


def buttons(s, sc, node):
    """The node's buttons, left to right (enabled or not), as boxes."""
    body = node.body()
    region = (body.x0, body.y0, body.x1, body.y1)
    found = sc.boxes(BUTTON, 4, region, min_pixels=60)
    dim = tuple(int(round(0.6 * b + 0.4 * o)) for b, o in zip(BUTTON, BODY))  # disabled: 60 % alpha
    found += sc.boxes(dim, 3, region, min_pixels=60)
    return sorted(found, key=lambda b: b.x0)


def choose_in_browser(s, text, label):
    """The browser has the keyboard (its field takes focus when it opens): type, then Enter."""
    s.wait_for(label + "-browser", lambda sc: sc.count((41, 74, 122), 2) > 200 or sc.count((21, 21, 21), 2) > 20000)
    time.sleep(0.1)
    s.type(text)
    s.key("Return")


def open_save(s, out):
    """Open... in the browser chooses the picture, Save As... names the result, Save writes it;
    the written file holds the picture with the brightness formula applied."""
    missing = os.path.join(out, "not-there.png")
    s.launch(image=missing)
    app = App(s)
    # One at a time, each moved out of the way before the next: the menu's rows lie over the
    # new-node corner, where a taller node's buttons would take the click, and a taller node
    # there would hide the header of the one being dragged.
    for item, kind, at in (("Save image", "preview", PREVIEW_AT), ("Load image", "load", LOAD_AT),
                           ("Simple Brightness", "adjust", ADJUST_AT)):
        s.add(item)
        sc, _ = app.place({kind: at}, "placed-" + kind)
    load, adj, save = app.nodes3(sc)
    sc = app.link(load.out_socket(), adj.in_socket(), "linked-source")
    adj, save = app.one(sc, "adjust", ADJUST_AT), app.one(sc, "preview", PREVIEW_AT)
    sc = app.link(adj.out_socket(), save.in_socket(), "linked-save")
    b = 40
    type_value(s, app, slider_frame(sc, app.one(sc, "adjust", ADJUST_AT)), str(b), "brightness")

    sc = s.settle("before-open")
    load = app.one(sc, "load", LOAD_AT)
    open_button = buttons(s, sc, load)
    check(len(open_button) == 1, "want the one Open button in Load Image, see %r" % open_button)
    s.click(open_button[0].cx, open_button[0].cy)
    fixture = os.path.join(out, "fixture.png")
    choose_in_browser(s, fixture, "open")
    app.park()
    time.sleep(0.3)
    sc = s.settle("opened")
    check(s.alive(), "the application ended after choosing a file")

    save = app.one(sc, "preview", PREVIEW_AT)
    bs = buttons(s, sc, save)
    check(len(bs) == 2, "want Save As and Save in Save Image, see %r" % bs)
    # Save As writes at once: a file left by an earlier run would be asked about first.
    result = os.path.join(out, "result.png")
    if os.path.exists(result):
        os.remove(result)
    s.click(bs[0].cx, bs[0].cy)
    choose_in_browser(s, "result.png", "save-as")
    app.park()
    sc = s.settle("named")
    bs = buttons(s, sc, app.one(sc, "preview", PREVIEW_AT))
    check(len(bs) == 2, "want Save As and Save after naming, see %r" % bs)
    check(color_near(sc.px(bs[1].cx, bs[1].y0 + 2), BUTTON, 6), "Save is not enabled with an input and a name")
    # Save As wrote the file as soon as the name was chosen; Save writes it again.
    deadline = time.time() + 5
    while not os.path.exists(result) and time.time() < deadline:
        s.frame()
    check(os.path.exists(result), "Save As wrote no %s" % result)
    os.remove(result)
    s.click(bs[1].cx, bs[1].cy)
    app.park()
    deadline = time.time() + 5
    while not os.path.exists(result) and time.time() < deadline:
        s.frame()
    check(os.path.exists(result), "Save wrote no %s" % result)
    check(not [f for f in os.listdir(out) if f.startswith(".varn-tmp")], "a temporary file was left behind")

    w, h, c, px = read_png(result)
    check((w, h, c) == (FIX_W, FIX_H, 4), "saved %dx%d with %d channels, want %dx%dx4" % (w, h, c, FIX_W, FIX_H))
    f = brightness(b)
    bad = 0
    for y in (0, h // 2, h - 1):
        for x in range(w):
            want = STRIPES[x * len(STRIPES) // FIX_W]
            got = px[(y * w + x) * 4:(y * w + x) * 4 + 4]
            if tuple(got) != tuple(f(v) for v in want[:3]) + (want[3],):
                bad += 1
    check(bad == 0, "%d saved pixels differ from the brightness formula" % bad)
    sc = s.settle("saved")
    shot = sc
    shot.save(os.path.join(out, "images.png"))
    if os.environ.get("VARN_E2E_DOCS"):
        shot.save(os.path.join(DOCS, "images.png"))

    # Saving over a file that is there already asks first, as soon as it is chosen; until the
    # answer the file stays.
    kept = os.path.join(out, "kept.png")
    with open(kept, "wb") as f:
        f.write(b"not to be lost")
    save = app.one(sc, "preview", PREVIEW_AT)
    bs = buttons(s, sc, save)
    s.click(bs[0].cx, bs[0].cy)
    choose_in_browser(s, "kept.png", "save-as-kept")
    app.park()
    # The question's two buttons lie below the Save button, over the popup's background.
    region = (save.header.x0 - 40, bs[1].y1 + 4, save.header.x1 + 300, bs[1].y1 + 120)
    sc, asked = s.wait_for("asked", lambda sc: (lambda b: b if len(b) >= 2 else None)(
        sorted(sc.boxes(POPUP_BUTTON, 4, region, min_pixels=60), key=lambda b: b.x0)))
    with open(kept, "rb") as f:
        check(f.read() == b"not to be lost", "the file was replaced before the answer")
    s.click(asked[0].cx, asked[0].cy)  # "Replace"
    app.park()
    deadline = time.time() + 5
    while time.time() < deadline and open(kept, "rb").read(4) != b"\x89PNG":
        s.frame()
    w2, h2, c2, px2 = read_png(kept)
    check((w2, h2, px2) == (w, h, px), "the replaced file does not hold the same result")
    check("Failed to open " + missing in s.stderr_text(), "the missing first file was not reported")
    expect_exit(s.stop(), "SIGTERM after saving")


def viewer(s, out):
    """A double-click on the Preview's picture opens the Viewer with the image fitted, much larger
    than in the node; Escape closes it."""
    s.launch()
    app = App(s)
    for item, kind, at in (("Preview", "preview", PREVIEW_AT), ("Load image", "load", LOAD_AT)):
        s.add(item)
        sc, _ = app.place({kind: at}, "placed-" + kind)
    load, outn = app.one(sc, "load", LOAD_AT), app.one(sc, "preview", PREVIEW_AT)
    sc = app.link(load.out_socket(), outn.in_socket(), "linked")
    first = shown(STRIPES[0])
    sc, pic = s.wait_for("picture", lambda sc: picture_box(sc, app.one(sc, "preview", PREVIEW_AT)))
    in_node = sc.count(first, 3)
    check(in_node > 1000, "the first stripe covers only %d pixels in the node" % in_node)

    s.double_click(pic.cx, pic.cy)
    app.park()
    sc, _ = s.wait_for("viewer", lambda sc: sc.count(STRIPES[0][:3], 3) > 4 * in_node or None,
                       why=lambda sc: "the first stripe covers %d pixels, want the Viewer's larger picture"
                       % sc.count(STRIPES[0][:3], 3))
    sc.save(os.path.join(out, "viewer.png"))
    # Escape, with the pointer over the Viewer (it has the focus since it opened).
    s.move(SCREEN_W // 2, SCREEN_H // 2)
    s.key("Escape")
    app.park()
    s.wait_for("closed", lambda sc: sc.count(STRIPES[0][:3], 3) < 2 * in_node or None)
    expect_exit(s.stop(), "SIGTERM after the Viewer")


SCENARIOS = {
    "open_save": open_save,
    "viewer": viewer,
}
# Run again by the sanitizer pass (scenarios.MEMORY says why). Not the viewer: viewer_histogram
# opens the Viewer on a decoded picture as well, and counts it.
MEMORY = ("open_save",)


if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS, MEMORY))
