#!/usr/bin/env python3
"""End-to-end scenarios of `varn-node --render` over many files: renders in child processes, the
progress line on a terminal, and one render per file spread by GNU parallel. No display: the
program runs with none in its environment.

    scenarios_batch.py NAME APP OUTDIR
"""

import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
import fcntl

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402
from scenarios import brightness  # noqa: E402
from varn_e2e import Failure, check, read_png, write_png  # noqa: E402

B = 40  # the graph's Simple Brightness


def no_display():
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    return env


def setup(out, names, broken=()):
    """A graph (Load Image 1 → Simple Brightness 2 → Save Image 3) and a folder of 4 x 3 pictures,
    the first sample of each telling which it is; `broken` ones are not images at all."""
    work = os.path.join(out, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "photos"))
    graph = {"format": "varn-node-graph", "version": 1,
             "nodes": [{"id": 1, "kind": "load-image", "pos": [0, 0], "params": {"path": "x.png"}},
                       {"id": 2, "kind": "brightness", "pos": [250, 0], "params": {"value": B}},
                       {"id": 3, "kind": "save-image", "pos": [500, 0], "params": {"path": "x-out.png", "quality": 92}}],
             "links": [{"from": [1, "Image"], "to": [2, "Image"]}, {"from": [2, "Image Out"], "to": [3, "Image"]}]}
    with open(os.path.join(work, "look.varn"), "w") as f:
        json.dump(graph, f)
    firsts = {}
    for i, name in enumerate(names):
        path = os.path.join(work, "photos", name)
        if name in broken:
            with open(path, "wb") as f:
                f.write(b"\xff\xd8\xff not really a JPEG")
            continue
        firsts[name] = 10 * i + 5
        write_png(path, 4, 3, bytes([firsts[name], 100, 150] * 12))
    return work, firsts


def check_outputs(folder, firsts, ext="png"):
    for name, first in firsts.items():
        path = os.path.join(folder, os.path.splitext(name)[0] + "." + ext)
        check(os.path.exists(path), "%s was not written" % path)
        px = read_png(path)[3]
        check(px[0] == brightness(B)(first), "%s: first sample %d, want %d" % (path, px[0], brightness(B)(first)))


def batch_jobs(s, out):
    """Renders in child processes (--jobs 4): every file written, in the folder's order on standard
    output, the broken one in the middle reported once, the summary last, status 1."""
    app = s.app
    names = ["p%02d.png" % i for i in range(1, 13)]
    work, firsts = setup(out, names, broken=("p06.png",))
    p = subprocess.run([app, "--render", "look.varn", "--input", "photos", "--output", "done/{name}.png", "--jobs", "4"],
                       cwd=work, env=no_display(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    stdout, stderr = p.stdout.decode(), p.stderr.decode()
    check(p.returncode == 1, "status %d: %s" % (p.returncode, stderr))
    want = ["done/%s" % n for n in names if n != "p06.png"]
    check(stdout.splitlines() == want, "standard output %r, want %r" % (stdout, want))
    check_outputs(os.path.join(work, "done"), firsts)
    lines = stderr.splitlines()
    check(len([l for l in lines if "p06.png" in l]) == 1 and len(lines) == 2, "standard error %r" % stderr)
    check(re.match(r"^11 written, 0 skipped, 1 failed in \d+\.\d s$", lines[-1]), "summary %r" % lines[-1])


def run_in_pty(app, args, cwd, stdout_too):
    """The program with standard error (and standard output when stdout_too) on a terminal 200
    columns wide; what the terminal got, and standard output when it went to a pipe."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
    p = subprocess.Popen([app, "--render"] + args, cwd=cwd, env=no_display(), stdin=subprocess.DEVNULL,
                         stdout=slave if stdout_too else subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 120)
        if not ready:
            p.kill()
            raise Failure("no output from the program for 120 s")
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the program ended and the terminal closed
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    piped = p.stdout.read().decode() if p.stdout else ""
    p.wait(timeout=60)
    return p.returncode, seen.decode(), piped


def batch_progress(s, out):
    """On a terminal: one line redrawn in place ("[ 3/12] p03.png → done/p03.png  0.4 s left"),
    failures above it, the summary at the end, and no path lines on the same terminal; with
    standard output in a pipe, the paths go there."""
    app = s.app
    names = ["p%02d.png" % i for i in range(1, 13)]
    work, firsts = setup(out, names, broken=("p04.png",))
    args = ["look.varn", "--input", "photos/*.png", "--output", "done/{name}.png", "--jobs", "1"]
    status, tty, _ = run_in_pty(app, args, work, stdout_too=True)
    check(status == 1, "status %d: %r" % (status, tty))
    check_outputs(os.path.join(work, "done"), firsts)
    text = tty.replace("\r\n", "\n")
    for i, name in enumerate(names, 1):
        if name == "p04.png":
            continue
        shown = "\r[%2d/12] %s \u2192 done/%s" % (i, name, name)
        check(shown in text, "no progress line %r in %r" % (shown, text))
    check(re.search(r"\r\[ 5/12\] p05\.png \u2192 done/p05\.png  \d+\.\d s left\x1b\[K", text), "no time left in %r" % text)
    check(re.search(r"\r\[12/12\] p12\.png \u2192 done/p12\.png\x1b\[K", text), "the last line has no time left: %r" % text)
    check(len(re.findall(r"varn-node --render: [^\n]*p04\.png", text)) == 1, "the failure once, in %r" % text)
    check(re.search(r"\r\x1b\[Kvarn-node --render: [^\r\n]*p04\.png[^\r\n]*\n\r\[ 4/12\] p04\.png", text),
          "the failure on a line of its own, the progress line drawn again below it: %r" % text)
    check(re.search(r"\r\x1b\[K11 written, 0 skipped, 1 failed in \d+\.\d s\n$", text), "summary at the end of %r" % text)
    check(not re.search(r"(^|\n)done/p", text), "a path line on the progress terminal: %r" % text)

    shutil.rmtree(os.path.join(work, "done"))
    status, tty, piped = run_in_pty(app, args, work, stdout_too=False)
    check(status == 1, "status %d: %r" % (status, tty))
    want = ["done/%s" % n for n in names if n != "p04.png"]
    check(piped.splitlines() == want, "standard output %r, want %r" % (piped, want))
    check("\r[12/12] p12.png" in tty, "no progress line with standard output in a pipe: %r" % tty)


def batch_parallel(s, out):
    """GNU parallel with the local host as its one login (-S :, through the local shell, no
    network): one --render per file, as the README spreads a batch over several hosts."""
    app = s.app
    names = ["a.png", "b.png", "c.png", "d.png"]
    work, firsts = setup(out, names)
    parallel = shutil.which("parallel")
    check(parallel is not None, "GNU parallel is not installed (scripts/setup installs it)")
    # {} is parallel's, {name} the program's own (parallel leaves it alone), whose folder it makes.
    p = subprocess.run([parallel, "--will-cite", "-S", ":", app, "--render", "look.varn",
                        "--input", "{}", "--output", "out/{name}.png", ":::"] + ["photos/" + n for n in names],
                       cwd=work, env=no_display(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    stdout = p.stdout.decode()
    check(p.returncode == 0, "parallel exited %d: %s" % (p.returncode, p.stderr.decode()))
    check(sorted(stdout.splitlines()) == ["out/%s" % n for n in names], "printed %r" % stdout)
    check_outputs(os.path.join(work, "out"), firsts)


SCENARIOS = {
    "batch_jobs": batch_jobs,
    "batch_progress": batch_progress,
    "batch_parallel": batch_parallel,
}


if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv, SCENARIOS, display=False))
