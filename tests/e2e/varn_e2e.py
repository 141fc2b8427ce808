"""Drives the real varn-node in an X server of its own and looks at what it draws.

Pointer input goes through XTEST, keys through xdotool, screenshots are read from the root
window over the harness's own X connection. Everything the scenarios need to find on screen is
found by colour; the only geometry computed is what the application fixes: the menu bar, the grid
position of new nodes, node padding and socket spacing.
"""

import ctypes
import functools
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import zlib

SCREEN_W, SCREEN_H = 1280, 720
XVFB_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "xvfb.sh")

# Colours the application draws with (r, g, b).
CANVAS_BG = (33, 41, 45)
MENU_BAR = (36, 36, 36)
HEADER = {
    "load": (191, 134, 90),
    "adjust": (90, 191, 93),
    "preview": (71, 142, 173),
}
BODY = (55, 64, 75)
PIN = (87, 155, 185)
# The minimap's background, (20, 24, 27) at alpha 230 over the canvas.
MAP_BG = tuple(int(round(m * 230 / 255.0 + c * 25 / 255.0)) for m, c in zip((20, 24, 27), CANVAS_BG))

# Node geometry in grid units.
PAD_LEFT, PAD_TOP, PAD_RIGHT = 13.7, 6.0, 13.7
SOCKET_SPACING = 6.6
NEW_NODE_AT = (10, 10)
MENU_BAR_H = 19  # default font (13) plus twice the frame padding (3)
MENU_ITEMS = ["Load image", "Preview", "Simple Brightness", "Contrast", "Exposure", "Save image"]
MENUS = ["File", "Edit", "View", "Add"]  # the menu bar's menus, left to right
# The File menu's items that can be chosen, top to bottom (separators between them take no row).
FILE_ITEMS = ["New", "Open…", "Open Recent", "Open Image…", "Save", "Save As…", "Quit"]
MENU_TEXT = (255, 255, 255)

POLL = 0.05  # between screenshots while waiting for something to show


class Failure(AssertionError):
    pass


def _die_with_parent():
    # The X server and the application must not outlive a test that was killed.
    try:
        ctypes.CDLL("libc.so.6").prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def near(a, b, tol):
    return abs(a - b) <= tol


def color_near(c, ref, tol):
    return all(abs(int(x) - int(y)) <= tol for x, y in zip(c, ref))


def write_png(path, width, height, rgb, channels=3):
    """Minimal PNG writer (filter 0 on every row)."""
    stride = width * channels
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    color_type = 6 if channels == 4 else 2
    ihdr = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 1))
                + chunk(b"IEND", b""))


def read_png(path):
    """RGBA or RGB 8-bit PNG -> (width, height, channels, bytes), every filter type."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path)
    i, idat, w = 8, b"", 0
    while i < len(data):
        n, kind = struct.unpack(">I4s", data[i:i + 8])
        body = data[i + 8:i + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            check(depth == 8 and ctype in (2, 6), "PNG depth %d type %d" % (depth, ctype))
            c = 4 if ctype == 6 else 3
        elif kind == b"IDAT":
            idat += body
        i += 12 + n
    raw = zlib.decompress(idat)
    stride = w * c
    out = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - c] if x >= c else 0
            b = prev[x]
            cc = prev[x - c] if x >= c else 0
            if ft == 1:
                line[x] = (line[x] + a) & 255
            elif ft == 2:
                line[x] = (line[x] + b) & 255
            elif ft == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ft == 4:
                p = a + b - cc
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - cc)
                pr = a if pa <= pb and pa <= pc else b if pb <= pc else cc
                line[x] = (line[x] + pr) & 255
        out += line
        prev = line
    return w, h, c, bytes(out)


class FileWrites:
    """Counts the times files in a folder are closed after writing, from now on (inotify)."""

    IN_CLOSE_WRITE, IN_OPEN, IN_MOVED_TO = 0x8, 0x20, 0x80

    def __init__(self, folder):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        check(self.fd >= 0, "inotify_init1 failed")
        # Opens are watched too: the kernel merges identical events in a row, and two writes of a
        # file with nothing between them would read as one.
        check(self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_CLOSE_WRITE | self.IN_OPEN | self.IN_MOVED_TO) >= 0,
              "cannot watch %s" % folder)
        self.counts = {}

    def count(self, name):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            i = 0
            while i + 16 <= len(data):
                _, mask, _, n = struct.unpack_from("iIII", data, i)
                fname = data[i + 16:i + 16 + n].split(b"\0")[0].decode()
                # A file replaced atomically is written under a temporary name and moved there.
                if mask & (self.IN_CLOSE_WRITE | self.IN_MOVED_TO):
                    self.counts[fname] = self.counts.get(fname, 0) + 1
                i += 16 + n
        return self.counts.get(name, 0)

    def close(self):
        os.close(self.fd)


class XTest:
    """Pointer input as a device makes it (XTEST). xdotool's mousemove warps the pointer instead,
    which makes no raw input event, and SDL refreshes the pointer position it hands the toolkit
    (its global mouse state) only on raw events: the toolkit would keep a stale position."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xt = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xt.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_ulong]
        self.xt.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11.XNextRequest.restype = ctypes.c_ulong
        self.x11.XNextRequest.argtypes = [ctypes.c_void_p]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        check(self.dpy, "cannot open display %s" % display)

    def watch(self, window):
        """Counts the application's frames from now on: each one it presents draws its window,
        which the Damage extension reports."""
        xd = ctypes.CDLL("libXdamage.so.1")
        xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        xd.XDamageCreate.restype = ctypes.c_ulong
        xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x11.XNextRequest.restype = ctypes.c_ulong
        self.x11.XNextRequest.argtypes = [ctypes.c_void_p]
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        check(xd.XDamageQueryExtension(self.dpy, ctypes.byref(event_base), ctypes.byref(error_base)),
              "the X server has no Damage extension")
        self.damage_event = event_base.value  # XDamageNotify is the extension's first event
        # Raw rectangles: an event for every drawing, with no state to reset in between.
        self.damage = xd.XDamageCreate(self.dpy, window, 0)
        self.x11.XSync(self.dpy, 0)

    def frames(self, n=2, timeout=10.0, proc=None):
        """Waits until the application has presented n frames from now on. The first may have
        begun before the call; the second began after it, so it saw every input sent before."""
        event = ctypes.create_string_buffer(192)  # an XEvent
        since = self.x11.XNextRequest(self.dpy)
        # After pointer input sent from here, count from that request on: the application draws
        # only a few frames after an event, and some may be done before this call.
        if getattr(self, "_input_serial", None) is not None:
            since = min(since, self._input_serial)
            self._input_serial = None
        self.x11.XSync(self.dpy, 0)  # events made after this request carry its serial or a later one
        seen = 0
        deadline = time.time() + timeout
        while seen < n:
            if not self.x11.XPending(self.dpy):
                if proc is not None and proc.poll() is not None:
                    raise Failure("the application ended with status %s" % proc.returncode)
                check(time.time() < deadline, "the application presented no frame for %.0fs" % timeout)
                time.sleep(0.002)
                continue
            self.x11.XNextEvent(self.dpy, event)
            kind, serial = struct.unpack_from("iL", event.raw, 0)
            more = struct.unpack_from("i", event.raw, 52)[0]  # XDamageNotifyEvent.more
            if kind == self.damage_event and serial >= since and not more:
                seen += 1

    def presented(self):
        """Frames presented since the last call or wait, without waiting for any."""
        if getattr(self, "damage", None) is None:
            return 0
        event = ctypes.create_string_buffer(192)  # an XEvent
        self.x11.XSync(self.dpy, 0)
        n = 0
        while self.x11.XPending(self.dpy):
            self.x11.XNextEvent(self.dpy, event)
            kind = struct.unpack_from("i", event.raw, 0)[0]
            more = struct.unpack_from("i", event.raw, 52)[0]  # XDamageNotifyEvent.more
            if kind == self.damage_event and not more:
                n += 1
        return n

    def motion(self, x, y):
        """Moves the pointer; False when it is there already, which makes no event at all."""
        at = (int(round(x)), int(round(y)))
        moved = at != getattr(self, "_at", None)
        self._at = at
        self._input_serial = self.x11.XNextRequest(self.dpy)
        self.xt.XTestFakeMotionEvent(self.dpy, -1, at[0], at[1], 0)
        self.x11.XSync(self.dpy, 0)
        return moved

    def button(self, button, down):
        self._input_serial = self.x11.XNextRequest(self.dpy)
        self.xt.XTestFakeButtonEvent(self.dpy, button, 1 if down else 0, 0)
        self.x11.XSync(self.dpy, 0)

    def root_rgb(self, width, height):
        """The root window's pixels as 8-bit RGB rows, read over this connection: the same bytes
        ImageMagick's import writes, without starting a process for each screenshot."""
        if not hasattr(self, "_ximage"):
            class XImage(ctypes.Structure):
                _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                            ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                            ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                            ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                            ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                            ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                            ("blue_mask", ctypes.c_ulong)]
            self._ximage = XImage
            self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
            self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            self.x11.XGetImage.restype = ctypes.POINTER(XImage)
            self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            self.x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        root = self.x11.XDefaultRootWindow(self.dpy)
        image = self.x11.XGetImage(self.dpy, root, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        check(bool(image), "XGetImage of the root window failed")
        try:
            im = image.contents
            check(im.bits_per_pixel == 32 and im.byte_order == 0 and im.red_mask == 0xFF0000 and
                  im.green_mask == 0xFF00 and im.blue_mask == 0xFF,
                  "the screen is not 32-bit little-endian RGB (%d bits a pixel)" % im.bits_per_pixel)
            raw = ctypes.string_at(im.data, im.bytes_per_line * height)
            stride = im.bytes_per_line
        finally:
            self.x11.XDestroyImage(image)
        if stride != width * 4:
            raw = b"".join(raw[y * stride:y * stride + width * 4] for y in range(height))
        out = bytearray(width * height * 3)
        out[0::3], out[1::3], out[2::3] = raw[2::4], raw[1::4], raw[0::4]  # B G R X in memory
        return bytes(out)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def _grid_over_canvas(px):
    """A grid line's grey over the canvas background: every channel lifted by about as much."""
    d = [c - b for c, b in zip(px[:3], CANVAS_BG)]
    return 0 < d[0] <= 70 and max(d) - min(d) <= 6


def _mostly(flags):
    flags = list(flags)
    return bool(flags) and sum(flags) >= 0.8 * len(flags)


class Box:
    """Inclusive pixel bounds of a group of pixels."""

    def __init__(self, x0, y0, x1, y1, count):
        self.x0, self.y0, self.x1, self.y1, self.count = x0, y0, x1, y1, count

    @property
    def w(self):
        return self.x1 - self.x0 + 1

    @property
    def h(self):
        return self.y1 - self.y0 + 1

    @property
    def cx(self):
        return (self.x0 + self.x1) / 2.0

    @property
    def cy(self):
        return (self.y0 + self.y1) / 2.0

    def __repr__(self):
        return "Box(x %d..%d, y %d..%d, %d px)" % (self.x0, self.x1, self.y0, self.y1, self.count)


_MATCHED = re.compile(b"\x01+")


@functools.lru_cache(maxsize=None)
def _within(c, tol):
    """A translation table: 1 for the byte values within tol of c, 0 for the others."""
    lo, hi = max(0, min(255, c - tol)), max(0, min(255, c + tol))
    return bytes(int(lo <= v <= hi) for v in range(256))


class Screen:
    """One screenshot: 8-bit RGB, row by row."""

    def __init__(self, data, width=SCREEN_W, height=SCREEN_H):
        self.data, self.w, self.h = data, width, height
        self._planes = None  # the red, green and blue bytes, each on its own (runs)

    def px(self, x, y):
        i = (int(y) * self.w + int(x)) * 3
        return tuple(self.data[i:i + 3])

    def runs(self, color, tol=0, region=None):
        """Horizontal runs (y, x0, x1 inclusive) of pixels within tol of color on every channel."""
        x0r, y0r, x1r, y1r = region if region else (0, 0, self.w - 1, self.h - 1)
        x0r, y0r = max(0, int(x0r)), max(0, int(y0r))
        x1r, y1r = min(self.w - 1, int(x1r)), min(self.h - 1, int(y1r))
        if x0r > x1r or y0r > y1r:
            return []
        # One byte a pixel over the region's rows, 1 where every channel is within tol: each
        # channel's plane translated to 0 and 1, the three joined by a bitwise and.
        if self._planes is None:
            self._planes = [self.data[i::3] for i in range(3)]
        first, end = y0r * self.w, (y1r + 1) * self.w
        cr, cg, cb = color
        r, g, b = (int.from_bytes(plane[first:end].translate(_within(c, tol)), "little")
                   for plane, c in zip(self._planes, (cr, cg, cb)))
        mask = (r & g & b).to_bytes(end - first, "little")
        out = []
        if x0r == 0 and x1r == self.w - 1:
            # Whole rows: one search, each run cut where a row ends.
            for m in _MATCHED.finditer(mask):
                start, end = m.start(), m.end()
                while start < end:
                    y, x = divmod(start, self.w)
                    stop = min(end, (y + 1) * self.w)
                    out.append((y0r + y, x, x + stop - start - 1))
                    start = stop
            return out
        for y in range(y0r, y1r + 1):
            row = (y - y0r) * self.w
            for m in _MATCHED.finditer(mask, row + x0r, row + x1r + 1):
                out.append((y, m.start() - row, m.end() - row - 1))
        return out

    def count(self, color, tol=0, region=None):
        return sum(x1 - x0 + 1 for _, x0, x1 in self.runs(color, tol, region))

    def boxes(self, color, tol=0, region=None, min_pixels=1):
        """Connected groups (4-neighbourhood over runs) of matching pixels, largest first."""
        runs = self.runs(color, tol, region)
        parent = list(range(len(runs)))

        def find(i):
            while parent[i] != i:
                parent[i] = parent[parent[i]]
                i = parent[i]
            return i

        by_row = {}
        for i, r in enumerate(runs):
            by_row.setdefault(r[0], []).append(i)
        for i, (y, x0, x1) in enumerate(runs):
            for j in by_row.get(y - 1, []):
                _, a0, a1 = runs[j]
                if a0 <= x1 and x0 <= a1:
                    parent[find(i)] = find(j)
        groups = {}
        for i, (y, x0, x1) in enumerate(runs):
            g = groups.setdefault(find(i), [x0, y, x1, y, 0])
            g[0], g[1] = min(g[0], x0), min(g[1], y)
            g[2], g[3] = max(g[2], x1), max(g[3], y)
            g[4] += x1 - x0 + 1
        found = [Box(*g) for g in groups.values() if g[4] >= min_pixels]
        return sorted(found, key=lambda b: -b.count)

    def bbox(self, color, tol=0, region=None):
        runs = self.runs(color, tol, region)
        if not runs:
            return None
        return Box(min(r[1] for r in runs), min(r[0] for r in runs), max(r[2] for r in runs),
                   max(r[0] for r in runs), sum(r[2] - r[1] + 1 for r in runs))

    def blended(self, region, base, top, min_t=0.35, max_err=14):
        """Pixels of region that look like top drawn over base with some coverage (anti-aliased
        strokes): (x, y, coverage) for each."""
        x0, y0, x1, y1 = [int(v) for v in region]
        d = [t - b for t, b in zip(top, base)]
        dd = float(sum(v * v for v in d))
        out = []
        for y in range(max(0, y0), min(self.h - 1, y1) + 1):
            for x in range(max(0, x0), min(self.w - 1, x1) + 1):
                c = self.px(x, y)
                t = sum((c[i] - base[i]) * d[i] for i in range(3)) / dd
                if t < min_t or t > 1.05:
                    continue
                if max(abs(c[i] - (base[i] + t * d[i])) for i in range(3)) <= max_err:
                    out.append((x, y, t))
        return out

    def save(self, path):
        write_png(path, self.w, self.h, self.data)


class Node:
    """A node as seen on screen, from its header band."""

    def __init__(self, kind, header, screen):
        self.kind, self.header, self.screen = kind, header, screen

    def __repr__(self):
        return "%s node, header %r, content corner about (%.0f, %.0f)" % (
            self.kind, self.header, self.content_x(), self.content_y())

    def content_x(self, scale=1.0):
        """Screen x of the node's content corner. The band starts one padding to its left; its
        first full-colour pixel lies up to a pixel inside that, past the anti-aliased edge."""
        return self.header.x0 + PAD_LEFT * scale - 0.5

    def content_y(self, scale=1.0):
        return self.header.y0 + PAD_TOP * scale - 1

    def grab_point(self):
        """A point on the header band, clear of the rounded corners."""
        return (self.header.x0 + 8, self.header.y0 + self.header.h // 2)

    def body(self):
        """The body below the header band, followed down its left margin, where nothing is drawn."""
        x = self.header.x0 + 1
        y = self.header.y1 + 1
        # A socket's ring may cross the margin for a pixel or two; the body ends where it stays away.
        while y < self.screen.h - 13 and any(color_near(self.screen.px(x, y + i), BODY, 12) for i in range(1, 13)):
            y += 1
        return Box(self.header.x0, self.header.y1 + 1, self.header.x1, y, 0)

    def _socket(self, x_from, x_to, scale):
        region = (x_from, self.header.y1 + 1, x_to, self.header.y1 + int(30 * scale))
        pts = self.screen.blended(region, BODY, PIN)
        if len(pts) < 6:
            return None
        # The socket is the first ring (or disc) below the header.
        top = min(p[1] for p in pts)
        pts = [p for p in pts if p[1] <= top + 10 * scale]
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        box = Box(min(xs), min(ys), max(xs), max(ys), len(pts))
        return (box.cx, box.cy, box)

    def in_socket(self, scale=1.0):
        x = self.content_x(scale) - SOCKET_SPACING * scale
        return self._socket(int(x - 6 * scale), int(x + 6 * scale), scale)

    def out_socket(self, scale=1.0):
        return self._socket(int(self.header.x1 - 16 * scale), int(self.header.x1 + 2), scale)


class Session:
    """One X server, one application process, one output folder for the screenshots."""

    def __init__(self, app, outdir, image, env=None):
        self.app, self.outdir, self.image = app, outdir, image
        os.makedirs(outdir, exist_ok=True)
        for f in os.listdir(outdir):
            if re.match(r"\d\d+-.*\.png$", f) or f in ("screenshot.png", "imgui.ini", "stdout.txt", "stderr.txt"):
                os.remove(os.path.join(outdir, f))
        for d in ("config", "state"):
            shutil.rmtree(os.path.join(outdir, d), ignore_errors=True)
        self.shots = 0
        self.xvfb = None
        self.xvfb_log = None
        self.pointer = None
        self.proc = None
        self.extra_env = env or {}
        self.start_x()

    # X server and application -------------------------------------------------------------

    def start_x(self):
        # The project's one launcher: the server picks a free display itself (-displayfd) and
        # writes its number on standard output, so parallel tests never collide.
        self.xvfb_log = open(os.path.join(self.outdir, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(
            ["bash", XVFB_SH, "--serve"],
            env=dict(os.environ, VARN_XVFB_SCREEN="%dx%dx24" % (SCREEN_W, SCREEN_H)),
            stdout=subprocess.PIPE, stderr=self.xvfb_log, preexec_fn=_die_with_parent)
        r = self.xvfb.stdout.fileno()
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        self.xvfb.stdout.close()
        if not number.strip().isdigit():
            status = self.xvfb.poll()
            check(False, "Xvfb did not report a display (%s); its log:\n%s" %
                  ("exited with %s" % status if status is not None else "still running", self.x_log()))
        self.display = ":" + number.decode().strip()
        self.pointer = XTest(self.display)
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        # The recent-files list and the recovery copy stay in the test's folder: a test must
        # neither see another's nor leave its own in the home folder.
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.outdir, "config")
        self.env["XDG_STATE_HOME"] = os.path.join(self.outdir, "state")
        # Window titles hold "—": xdotool reads them only in a UTF-8 locale.
        self.env["LC_ALL"] = "C.UTF-8"

    def launch(self, image=None, args=(), env=None, question=False):
        """Starts the application with command-line args and extra environment variables. With
        question, the start shows a question first (the modal dims the canvas): this returns once
        its buttons show; call ready() after answering it."""
        env = dict(self.env, **self.extra_env, **(env or {}))
        env["VARN_NODE_IMAGE"] = image if image is not None else self.image
        self.stdout = open(os.path.join(self.outdir, "stdout.txt"), "wb")
        self.stderr = open(os.path.join(self.outdir, "stderr.txt"), "wb")
        self.proc = subprocess.Popen([self.app] + list(args), cwd=self.outdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.stdout, stderr=self.stderr, preexec_fn=_die_with_parent)
        if question:
            self.wait_for("started", self.buttons, timeout=20)
            self.pointer.watch(self.window_id())
            return None
        self.wait_for("started", lambda s: s.count(CANVAS_BG, 0, (0, 100, SCREEN_W - 1, 110)) > 500, timeout=20)
        self.pointer.watch(self.window_id())
        return self.ready()

    def ready(self):
        """Waits for a still screen and finds the canvas on it."""
        # The first frames lay out the window before the menu bar has claimed its height.
        s = self.settle("ready")
        self.canvas = self.find_canvas(s)
        return s

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Sends sig and returns the exit status."""
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("the application did not end within %ds of signal %d" % (timeout, sig))

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the application did not end within %ds" % timeout)

    def stderr_text(self):
        self.stderr.flush()
        with open(os.path.join(self.outdir, "stderr.txt"), "rb") as f:
            return f.read().decode(errors="replace")

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.pointer is not None:
            self.pointer.close()
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
            self.xvfb_log.close()

    def window_id(self):
        # By class: the title names the graph ("Untitled — Varn Node", "*name.varn — Varn Node"),
        # and xdotool's name search does not read titles beyond Latin-1.
        out = subprocess.run(["xdotool", "search", "--class", "^varn-node$"], env=self.env,
                             capture_output=True, text=True).stdout.split()
        check(out, "no window of class varn-node")
        return int(out[0])

    def window_name(self):
        return self.xdo("getwindowname", self.window_id()).strip()

    def request_close(self):
        """What a window manager does when the user clicks the close box: a WM_DELETE_WINDOW
        message to the window. There is no window manager in this X server, so send it here."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]  # XEvent is 24 longs

        window = self.window_id()
        dpy = x11.XOpenDisplay(self.display.encode())
        check(dpy, "cannot open display %s" % self.display)
        try:
            ev = ClientMessage()
            ev.type = 33  # ClientMessage
            ev.window = window
            ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            ev.format = 32
            ev.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            check(x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev)) != 0, "XSendEvent failed")
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    # Looking --------------------------------------------------------------------------------

    def check_x(self):
        """Fails loudly, with the server's log, once the X server has died."""
        if self.xvfb is not None and self.xvfb.poll() is not None:
            raise Failure("the X server on %s died (status %s); its log:\n%s" %
                          (self.display, self.xvfb.returncode, self.x_log()))

    def x_log(self):
        self.xvfb_log.flush()
        with open(os.path.join(self.outdir, "xvfb.log"), "rb") as f:
            return f.read().decode(errors="replace")[-2000:]

    def grab(self):
        self.check_x()
        return Screen(self.pointer.root_rgb(SCREEN_W, SCREEN_H))

    def shot(self, label):
        """A screenshot kept in the output folder under the next number and label."""
        s = self.grab()
        self.shots += 1
        s.save(os.path.join(self.outdir, "%02d-%s.png" % (self.shots, label)))
        return s

    def wait_for(self, label, pred, timeout=5.0, why=None):
        """Polls screenshots until pred(screen) is truthy; keeps the last one under label. On a
        timeout why(screen), if given, says what was seen instead."""
        deadline = time.time() + timeout
        while True:
            s = self.grab()
            if self.proc is not None and self.proc.poll() is not None:
                self.shots += 1
                s.save(os.path.join(self.outdir, "%02d-%s.png" % (self.shots, label)))
                raise Failure("%s: the application ended with status %s" % (label, self.proc.returncode))
            got = pred(s)
            if got or time.time() > deadline:
                self.shots += 1
                s.save(os.path.join(self.outdir, "%02d-%s.png" % (self.shots, label)))
                if not got:
                    seen = "; " + why(s) if why else ""
                    raise Failure("%s: not seen within %.1fs (see %02d-%s.png)%s" % (label, timeout, self.shots, label, seen))
                return s, got
            time.sleep(POLL)

    def settle(self, label, timeout=5.0):
        """Waits until two screenshots in a row are the same and the application presented no frame
        between them: animations and propagation done. On a slow machine two screenshots can fall
        between two frames, the later of which still changes the picture."""
        prev = [None]

        def same(s):
            drawn = self.pointer.presented() if self.pointer is not None else 0
            ok = prev[0] is not None and prev[0].data == s.data and drawn == 0
            prev[0] = s
            return ok

        return self.wait_for(label, same, timeout)[0]

    def find_canvas(self, s):
        """The canvas: the extent of its background colour."""
        box = s.bbox(CANVAS_BG, 0, (0, MENU_BAR_H, SCREEN_W - 1, SCREEN_H - 1))
        check(box is not None, "no canvas background on screen")
        # With the canvas unpanned, grid lines run along its left and top edges and cover the
        # background there.
        if _mostly(_grid_over_canvas(s.px(box.x0 - 1, y)) for y in range(box.y0 + 3, box.y1, 41)):
            box.x0 -= 1
        if _mostly(_grid_over_canvas(s.px(x, box.y0 - 1)) for x in range(box.x0 + 3, box.x1, 41)):
            box.y0 -= 1
        return box

    def minimap(self, s):
        """The minimap, when it shows: the box of its background in the bottom-right quarter."""
        box = s.bbox(MAP_BG, 3, (SCREEN_W // 2, SCREEN_H // 2, SCREEN_W - 1, SCREEN_H - 1))
        return box if box is not None and box.w >= 100 and box.h >= 60 else None

    def nodes(self, s, kind, min_pixels=150):
        """The nodes of a kind on the canvas (not their rectangles in the minimap), left to right."""
        found = s.boxes(HEADER[kind], 0, None, min_pixels)
        m = self.minimap(s)
        if m is not None:
            found = [b for b in found if not (b.x0 >= m.x0 and b.y0 >= m.y0 and b.x1 <= m.x1 and b.y1 <= m.y1)]
        return [Node(kind, b, s) for b in sorted(found, key=lambda b: (b.x0, b.y0))]

    # Input ------------------------------------------------------------------------------------

    def xdo(self, *args):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True, text=True)
        check(r.returncode == 0, "xdotool %s: %s" % (" ".join(map(str, args)), r.stderr))
        return r.stdout

    # Every step waits for the application's next whole frame rather than for a fixed time, so
    # that two steps never share a frame however slow frames get: the toolkit would otherwise see,
    # say, a jump of the pointer and a press in one frame, and start a drag with the jump in it.

    def frame(self):
        if self.proc is not None and self.proc.poll() is None:
            self.pointer.frames(2, proc=self.proc)

    def move(self, x, y):
        # The application draws only after events (it sleeps while nothing moves), so a move to
        # where the pointer is already has no frame to wait for.
        if self.pointer.motion(x, y):
            self.frame()

    def press(self, x, y, button=1):
        self.move(x, y)
        self.pointer.button(button, True)
        self.frame()

    def release(self, button=1):
        self.pointer.button(button, False)
        self.frame()

    def click(self, x, y, button=1):
        self.press(x, y, button)
        self.release(button)

    def double_click(self, x, y):
        """Two clicks well within the double-click time: the four edges are sent at once and the
        toolkit takes one a frame, so the two presses are two frames apart however long a frame
        takes on a loaded machine."""
        self.move(x, y)
        for down in (True, False, True, False):
            self.pointer.button(1, down)
        self.frame()
        self.frame()

    def ctrl_click(self, x, y):
        self.move(x, y)
        self.xdo("keydown", "Control_L")
        self.frame()
        self.click(x, y)
        self.xdo("keyup", "Control_L")
        self.frame()

    def move_held(self, x0, y0, x1, y1, steps=6):
        for i in range(1, steps + 1):
            t = i / steps
            self.pointer.motion(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t)
            self.frame()

    def drag(self, x0, y0, x1, y1, button=1, steps=8):
        self.press(x0, y0, button)
        self.move_held(x0, y0, x1, y1, steps)
        self.release(button)

    def wheel(self, x, y, notches):
        self.move(x, y)
        for _ in range(abs(notches)):
            self.click(x, y, 4 if notches > 0 else 5)

    def key(self, *names):
        # The application takes each key pressed with a modifier in a frame of its own (so that
        # Ctrl+Z is never read as a plain Z): a chord of k keys needs k frames after the one that
        # may have begun before it was sent.
        for n in names:
            self.xdo("key", n)
            if self.proc is not None and self.proc.poll() is None:
                self.pointer.frames(1 + len(n.split("+")), proc=self.proc)

    KEYSYMS = {"-": "minus", ".": "period", " ": "space"}

    def type(self, text):
        self.key(*[self.KEYSYMS.get(ch, ch) for ch in text])

    # Questions ---------------------------------------------------------------------------------

    # A dialog's button, not hovered: the theme's button (66, 150, 250) at 40 % over the popup's
    # opaque background (20, 20, 20).
    BUTTON = tuple(int(round(0.4 * b + 0.6 * 20)) for b in (66, 150, 250))
    PROMPT_BUTTONS = {"Save": 0, "Don't Save": 1, "Cancel": 2, "Restore": 0, "Discard": 1, "OK": 0, "Replace": 0}

    def buttons(self, s):
        """The dialog's row of buttons, left to right: the rows and columns that hold button colour
        (a label cuts a button into pieces), split where a gap wider than a label's lies."""
        # Questions are small and centred. The file browser, opaque too, has buttons of the same
        # colour at its foot, 200 px or more below the centre: kept out, so that a question asked
        # after the browser is not mistaken for the browser still showing.
        region = (200, 150, SCREEN_W - 200, SCREEN_H // 2 + 150)
        runs = s.runs(self.BUTTON, 0, region)
        rows = sorted({y for y, _, _ in runs})
        bands = []
        for y in rows:
            if bands and y - bands[-1][1] <= 2:
                bands[-1][1] = y
            else:
                bands.append([y, y])
        bands = [b for b in bands if 12 <= b[1] - b[0] + 1 <= 30]
        if not bands:
            return []
        y0, y1 = bands[-1]  # the buttons are the dialog's last row
        cols = sorted({x for y, a, b in runs if y0 <= y <= y1 for x in range(a, b + 1)})
        out = []
        for x in cols:
            if out and x - out[-1].x1 < 5:
                out[-1].x1 = x
            else:
                out.append(Box(x, y0, x, y1, 0))
        return [b for b in out if b.w >= 20]

    def answer(self, label, index=None):
        """Clicks a button of the dialog on screen by its label, found by colour and place (the
        unsaved-changes question: "Save", "Don't Save", "Cancel"); index overrides the label's
        place (the second button of a two-button question)."""
        s, found = self.wait_for("dialog", self.buttons)
        i = self.PROMPT_BUTTONS[label] if index is None else index
        check(i < len(found), "want a %r button, see %r" % (label, found))
        self.move(found[i].cx, found[i].cy)
        # The answer may end the program: no waiting for its frames once the button is down.
        self.pointer.button(1, True)
        time.sleep(0.05)
        self.pointer.button(1, False)
        time.sleep(0.2)
        try:
            if self.alive():
                self.frame()
                self.move(SCREEN_W - 40, SCREEN_H - 40)
        except Failure:
            # Ending takes longer than the pause on a busy machine: only a live program failed.
            if self.alive():
                raise

    # The menu bar -------------------------------------------------------------------------------

    MENU_HOVER = (57, 124, 204)  # the hovered item's highlight over the menu's background

    def menu_labels(self, s):
        """(first x, last x) of each label in the menu bar, left to right."""
        cols = sorted({x for _, x0, x1 in s.runs(MENU_TEXT, 0, (0, 2, SCREEN_W // 2, MENU_BAR_H - 3))
                       for x in range(x0, x1 + 1)})
        words = []
        for x in cols:
            if words and x - words[-1][1] < 8:
                words[-1][1] = x
            else:
                words.append([x, x])
        return words

    def open_menu(self, name):
        """Clicks the menu bar's menu `name`; returns the highlight band of its first row."""
        s = self.grab()
        labels = self.menu_labels(s)
        check(len(labels) == len(MENUS), "menu bar labels %r, want %s" % (labels, MENUS))
        x0, x1 = labels[MENUS.index(name)]
        self.click((x0 + x1) / 2.0, MENU_BAR_H // 2)
        # The first row lies just below the bar; its highlight shows where the rows are.
        self.menu_x = x0 + 20
        self.move(self.menu_x, MENU_BAR_H + 14)
        region = (x0 - 10, MENU_BAR_H, x0 + 300, 400)
        s, band = self.wait_for("menu-%s" % name.lower(), lambda s: s.bbox(self.MENU_HOVER, 2, region))
        check(band.h >= 13, "menu highlight only %d px high" % band.h)
        self.menu_region = region
        return band

    def menu_lines(self, s, x0):
        """Screen y of the middle of each text line in the open menu whose labels start near x0,
        top to bottom: one per item, enabled or not (separators hold no text)."""
        rows = []
        for y in range(MENU_BAR_H + 2, 420):
            for x in range(x0 - 4, x0 + 60):
                c = s.px(x, y)
                if min(c) > 70 and max(c) - min(c) < 25:
                    rows.append(y)
                    break
        lines = []
        for y in rows:
            if lines and y - lines[-1][1] <= 2:
                lines[-1][1] = y
            else:
                lines.append([y, y])
        mids = [(a + b) / 2.0 for a, b in lines]
        # The menu ends where the lines stop coming at a row's pitch (the canvas's grid below).
        for i in range(1, len(mids)):
            if mids[i] - mids[i - 1] > 30:
                return mids[:i]
        return mids

    def file(self, item):
        """Chooses item from the "File" menu (not "Open Recent", see recent())."""
        self.open_menu("File")
        lines = self.menu_lines(self.grab(), self.menu_x - 20)
        check(len(lines) == len(FILE_ITEMS), "File menu lines at %r, want %d" % (lines, len(FILE_ITEMS)))
        y = lines[FILE_ITEMS.index(item)]
        self.move(self.menu_x, y)
        self.click(self.menu_x, y)
        self.move(SCREEN_W - 40, SCREEN_H - 40)

    def recent(self, index=0):
        """Chooses the index-th file of File > Open Recent."""
        self.open_menu("File")
        lines = self.menu_lines(self.grab(), self.menu_x - 20)
        check(len(lines) == len(FILE_ITEMS), "File menu lines at %r, want %d" % (lines, len(FILE_ITEMS)))
        y = lines[FILE_ITEMS.index("Open Recent")]
        self.move(self.menu_x, y)
        s, row = self.wait_for("open-recent", lambda s: s.bbox(self.MENU_HOVER, 2, self.menu_region))
        # The submenu opens right of the File menu, its first row level with "Open Recent".
        x = row.x1 + 40
        self.move(x, y)
        region = (row.x1 + 2, MENU_BAR_H, SCREEN_W - 1, 500)
        s, first = self.wait_for("recent-open", lambda s: s.bbox(self.MENU_HOVER, 2, region))
        y = first.cy + index * first.h
        self.move(x, y)
        self.click(x, y)
        self.move(SCREEN_W - 40, SCREEN_H - 40)

    def add(self, item):
        """Chooses item from the "Add" menu, checking that the pointer is on the right row first."""
        row = MENU_ITEMS.index(item)
        band = self.open_menu("Add")
        region = self.menu_region
        y = band.y0 + row * band.h + band.h / 2.0
        self.move(self.menu_x, y)
        want = band.y0 + row * band.h
        self.wait_for("menu-%s" % item.replace(" ", "-").lower(),
                      lambda s: (lambda b: b and abs(b.y0 - want) <= 1)(s.bbox(self.MENU_HOVER, 2, region)))
        self.click(self.menu_x, y)
        # Park the pointer away from the menu and the nodes at (10, 10).
        self.move(SCREEN_W - 40, SCREEN_H - 40)
