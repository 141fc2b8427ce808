#!/usr/bin/env python3
"""End-to-end scenarios of `varn-node --render`: a saved graph rendered with no display at all,
its written file checked by its pixels against the formulas.

    scenarios_render.py NAME APP OUTDIR
"""

import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402
from scenarios import STRIPES, FIX_W, FIX_H, brightness, contrast, exposure  # noqa: E402
from varn_e2e import check, read_png  # noqa: E402


def graph(nodes, links):
    return json.dumps({"format": "varn-node-graph", "version": 1, "nodes": nodes, "links": links}, indent=2)


def node(i, kind, params, x=0):
    return {"id": i, "kind": kind, "pos": [x, 10], "params": params}


def run(s, *args):
    """The application with the render arguments, with no display in its environment at all."""
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    p = subprocess.run([s.app, "--render"] + list(args), env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def render_pixels(s, out):
    """Three adjustments into a PNG through a graph whose paths are relative to its folder; then
    the same graph with --input and --output by id, into a second file."""
    work = os.path.join(out, "work")
    os.makedirs(os.path.join(work, "results"), exist_ok=True)
    for f in os.listdir(os.path.join(work, "results")):
        os.remove(os.path.join(work, "results", f))
    b, c, e = 30, -70, 90
    text = graph(
        [node(1, "load-image", {"path": "../fixture.png"}),
         node(2, "brightness", {"value": b}, 250),
         node(3, "contrast", {"value": c}, 500),
         node(4, "exposure", {"value": e}, 750),
         node(5, "save-image", {"path": "results/out.png", "quality": 92}, 1000),
         node(6, "preview", {}, 1000)],
        [{"from": [1, "Image"], "to": [2, "Image"]}, {"from": [2, "Image Out"], "to": [3, "Image"]},
         {"from": [3, "Image Out"], "to": [4, "Image"]}, {"from": [4, "Image Out"], "to": [5, "Image"]},
         {"from": [4, "Image Out"], "to": [6, "Image"]}])
    path = os.path.join(work, "pipeline.varn")
    with open(path, "w") as f:
        f.write(text)

    status, stdout, stderr = run(s, path)
    check(status == 0, "render exited %d: %s" % (status, stderr))
    written = os.path.join(work, "results", "out.png")
    check(stdout.splitlines() == [written], "one line per written file, got %r" % stdout)
    w, h, channels, px = read_png(written)
    check((w, h, channels) == (FIX_W, FIX_H, 4), "size %dx%dx%d" % (w, h, channels))
    row = px[(FIX_H // 2) * w * 4:(FIX_H // 2 + 1) * w * 4]
    f = lambda x: exposure(e)(contrast(c)(brightness(b)(x)))  # noqa: E731
    for i, stripe in enumerate(STRIPES):
        x = (2 * i + 1) * FIX_W // (2 * len(STRIPES))
        got = tuple(row[x * 4:x * 4 + 4])
        want = tuple(f(v) for v in stripe[:3]) + (stripe[3],)
        check(got == want, "stripe %d: %r, the formulas give %r" % (i, got, want))

    # Inputs and outputs replaced by id and bare; the graph file itself is untouched.
    other = os.path.join(out, "other.png")
    status, stdout, stderr = run(s, path, "--input", "1=" + s.image, "--output", other)
    check(status == 0, "render with replacements exited %d: %s" % (status, stderr))
    check(stdout.splitlines() == [other], "printed %r" % stdout)
    check(read_png(other)[:2] == (FIX_W, FIX_H), "the replaced output has the input's size")
    check(open(path).read() == text, "the graph file was changed")


def render_refusals(s, out):
    """Bad arguments exit 2, a graph that cannot be rendered 1, each with its reason."""
    work = os.path.join(out, "refusals")
    os.makedirs(work, exist_ok=True)

    def write(name, nodes, links=()):
        p = os.path.join(work, name)
        with open(p, "w") as f:
            f.write(graph(nodes, list(links)))
        return p

    two = write("two.varn", [node(1, "load-image", {"path": s.image}), node(2, "load-image", {"path": s.image}),
                             node(3, "save-image", {"path": os.path.join(work, "x.png"), "quality": 92})],
                [{"from": [1, "Image"], "to": [3, "Image"]}])
    missing = write("missing.varn", [node(1, "load-image", {"path": os.path.join(work, "nope.png")}),
                                     node(2, "save-image", {"path": os.path.join(work, "y.png"), "quality": 92})],
                    [{"from": [1, "Image"], "to": [2, "Image"]}])
    nosave = write("nosave.varn", [node(1, "load-image", {"path": s.image})])
    unknown = write("unknown.varn", [node(1, "warp-drive", {}),
                                     node(2, "save-image", {"path": os.path.join(work, "z.png"), "quality": 92})])
    broken = os.path.join(work, "broken.varn")
    with open(broken, "w") as f:
        f.write('{ "format": "varn-node-graph", "version": 1, "nodes": [ }')
    cases = [
        ([], 2, "no graph"),
        ([two, "--frobnicate"], 2, "unknown option"),
        ([two, "--input"], 2, "needs a path"),
        ([two, "--input", s.image], 2, "nodes 1, 2"),
        ([two, "--input", "3=" + s.image], 2, "node 3 is not a Load Image node"),
        ([missing], 1, "nope.png"),
        ([nosave], 1, "no Save Image node"),
        ([unknown], 1, "warp-drive"),
        ([broken], 1, "line 1, column"),
        ([os.path.join(work, "absent.varn")], 1, "absent.varn"),
    ]
    for args, want, words in cases:
        status, stdout, stderr = run(s, *args)
        check(status == want, "%r exited %d, not %d: %s" % (args, status, want, stderr))
        check(words in stderr, "%r: %r not in the message %r" % (args, words, stderr))
        check(stdout == "", "%r printed %r" % (args, stdout))
    check(not os.path.exists(os.path.join(work, "y.png")), "a file was written for a graph missing its input")


SCENARIOS = {
    "render_pixels": render_pixels,
    "render_refusals": render_refusals,
}

if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS))
