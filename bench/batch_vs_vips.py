#!/usr/bin/env python3
"""A folder of 100 photo-like 12-megapixel JPEGs through Simple Brightness, Contrast and Exposure
into JPEGs (quality 92), by `varn-node --render` over the folder with its default --jobs, and by
libvips' `vips` command under `xargs -P $(nproc)`, one file per process, in the same run, paired
(the three take turns, ROUNDS times). Peak memory is the largest sum, over the process tree, of
each process's proportional set size (Pss: shared pages counted once), sampled every 10 ms.

vips runs the same work two ways, both reported:
  maplut   one `vips maplut IN OUT.jpg[Q=92] lut.v` per file: decode, one table lookup, encode.
           The table is varn-node's own three formulas, taken by rendering a 256 x 1 ramp with
           the same graph, so the pixels are identical.
  linear   three `vips linear --uchar` steps per file (brightness, contrast and exposure are each
           a x + b), with uncompressed .v files between them.

    batch_vs_vips.py VARN_NODE WORKDIR RESULT.json

VARN_BATCH_FILES and VARN_BATCH_ROUNDS set the files (100) and rounds (3); VARN_BATCH_ONLY a
comma-separated choice of the commands below (varn, vips_maplut, vips_linear).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

FILES = int(os.environ.get("VARN_BATCH_FILES", "100"))
ROUNDS = int(os.environ.get("VARN_BATCH_ROUNDS", "3"))
W, H = 4000, 3000
BRIGHTNESS, CONTRAST, EXPOSURE = 20, 35, -15


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, **kw)


def make_photos(work):
    """Smooth colour fields with fine texture, so that each JPEG is of a usual size (a few MB)."""
    photos = os.path.join(work, "photos")
    if os.path.isdir(photos) and len(os.listdir(photos)) == FILES:
        return photos
    shutil.rmtree(photos, ignore_errors=True)
    os.makedirs(photos)
    base = os.path.join(work, "base.v")
    t = os.path.join(work, "t")
    sh(f"vips perlin {t}1.v {W} {H} --cell-size 700 --seed 1 && vips perlin {t}2.v {W} {H} --cell-size 500 --seed 2"
       f" && vips perlin {t}3.v {W} {H} --cell-size 300 --seed 3 && vips gaussnoise {t}n.v {W} {H} --sigma 9 --mean 0"
       f" && vips bandjoin '{t}1.v {t}2.v {t}3.v' {t}c.v && vips linear {t}c.v {t}s.v 110 128"
       f" && vips add {t}s.v {t}n.v {t}a.v && vips cast {t}a.v {base} uchar")
    names = " ".join(f"{i:03d}" for i in range(1, FILES + 1))
    sh(f"printf '%s\\n' {names} | xargs -P {len(os.sched_getaffinity(0))} -I@ sh -c "
       f"'vips linear {base} {photos}/IMG_@.jpg[Q=90] 1 $((1@ % 17)) --uchar'")
    for f in os.listdir(work):
        if f.startswith("t") and f.endswith(".v"):
            os.remove(os.path.join(work, f))
    return photos


def graph(save):
    return json.dumps({"format": "varn-node-graph", "version": 1, "nodes": [
        {"id": 1, "kind": "load-image", "pos": [0, 0], "params": {"path": "ramp.png"}},
        {"id": 2, "kind": "brightness", "pos": [250, 0], "params": {"value": BRIGHTNESS}},
        {"id": 3, "kind": "contrast", "pos": [500, 0], "params": {"value": CONTRAST}},
        {"id": 4, "kind": "exposure", "pos": [750, 0], "params": {"value": EXPOSURE}},
        {"id": 5, "kind": "save-image", "pos": [1000, 0], "params": {"path": save, "quality": 92}}],
        "links": [{"from": [1, "Image"], "to": [2, "Image"]}, {"from": [2, "Image Out"], "to": [3, "Image"]},
                  {"from": [3, "Image Out"], "to": [4, "Image"]}, {"from": [4, "Image Out"], "to": [5, "Image"]}]})


def make_lut(app, work):
    """The graph's own table: a 256 x 1 ramp rendered through it, as a one-band vips image."""
    ramp = os.path.join(work, "ramp.png")
    sh(f"vips black {work}/zero.v 256 1 && vips xyz {work}/xy.v 256 1 && vips extract_band {work}/xy.v {work}/x.v 0"
       f" && vips cast {work}/x.v {ramp} uchar")
    with open(os.path.join(work, "lut.varn"), "w") as f:
        f.write(graph("lut.png"))
    sh(f"'{app}' --render lut.varn >/dev/null", cwd=work)
    sh(f"vips extract_band {work}/lut.png {work}/lut.v 0")
    return os.path.join(work, "lut.v")


def pss_of_tree(root):
    """Sum of Pss over root and its descendants, in bytes."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except (OSError, IndexError, ValueError):
            pass
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
                        break
        except OSError:
            pass
    return total


def timed(cmd, cwd):
    """Wall-clock seconds and peak Pss of the process tree of a shell command."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, shell=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = [0]

    def sample():
        while p.poll() is None:
            peak[0] = max(peak[0], pss_of_tree(p.pid))
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    err = p.stderr.read()
    p.wait()
    seconds = time.perf_counter() - t0
    sampler.join()
    if p.returncode != 0:
        raise RuntimeError(f"{cmd} exited {p.returncode}: {err.decode(errors='replace')[-2000:]}")
    return seconds, peak[0]


def main(argv):
    app, work, result = os.path.abspath(argv[1]), os.path.abspath(argv[2]), argv[3]
    os.makedirs(work, exist_ok=True)
    photos = make_photos(work)
    lut = make_lut(app, work)
    with open(os.path.join(work, "look.varn"), "w") as f:
        f.write(graph("unused.jpg"))
    a_c = 1 + CONTRAST / 255
    a_e = 1 + EXPOSURE / 255
    # What `nproc` says: the processors this process may run on (taskset), as varn-node's own
    # default --jobs counts them.
    n = len(os.sched_getaffinity(0))
    cmds = {
        "varn": f"'{app}' --render look.varn --input photos --output 'out-varn/{{name}}.jpg'",
        "vips_maplut": f"mkdir -p out-maplut && ls photos/*.jpg | xargs -P {n} -I@ sh -c "
                       f"'vips maplut @ out-maplut/$(basename @)[Q=92] {lut}'",
        "vips_linear": f"mkdir -p out-linear tmp && ls photos/*.jpg | xargs -P {n} -I@ sh -c "
                       f"'b=$(basename @ .jpg); vips linear --uchar -- @ tmp/$b.1.v 1 {BRIGHTNESS} && "
                       f"vips linear --uchar -- tmp/$b.1.v tmp/$b.2.v {a_c:.6f} {127.5 * (1 - a_c):.6f} && "
                       f"vips linear --uchar -- tmp/$b.2.v out-linear/$b.jpg[Q=92] {a_e:.6f} 0 && rm tmp/$b.1.v tmp/$b.2.v'",
    }
    only = os.environ.get("VARN_BATCH_ONLY")  # e.g. "varn,vips_maplut", to iterate faster
    if only:
        cmds = {k: v for k, v in cmds.items() if k in only.split(",")}
    runs = {k: [] for k in cmds}
    for r in range(ROUNDS):
        order = list(cmds) if r % 2 == 0 else list(reversed(list(cmds)))
        for name in order:
            for d in ("out-varn", "out-maplut", "out-linear", "tmp"):
                shutil.rmtree(os.path.join(work, d), ignore_errors=True)
            runs[name].append(timed(cmds[name], work))
            print(f"batch: {name} round {r + 1}: {runs[name][-1][0]:.2f} s, "
                  f"{runs[name][-1][1] / 2**20:.0f} MiB peak", file=sys.stderr)
    written = len(os.listdir(os.path.join(work, "out-linear"))) if os.path.isdir(os.path.join(work, "out-linear")) else 0
    out = {"files": FILES, "width": W, "height": H, "rounds": ROUNDS, "cores": n, "vips_outputs": written,
           "commands": cmds}
    for name, values in runs.items():
        out[name] = {"seconds": [v[0] for v in values], "peak_bytes": [v[1] for v in values],
                     "median_seconds": statistics.median(v[0] for v in values),
                     "max_peak_bytes": max(v[1] for v in values)}
    with open(result, "w") as f:
        json.dump(out, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
