#!/usr/bin/env python3
"""Drives the installer's own window, on a virtual display, through the
installation of a payload of many small files, and samples the progress bar
as the screen shows it beside the percentage the page shows at that moment.

At each moment the page, reached through WebKit's remote inspector, notes in
its next frame the number it shows and the bar's laid-out width, and once
that frame is drawn holds still for a moment; meanwhile the bar is read off
the screen (the orange run of pixels across its track). The click on
"Installa" is a real pointer click.

Usage (under xvfb-run): window_progress.py <installer> <work dir> <result.json>
"""
import base64
import ctypes
import ctypes.util
import hashlib
import io
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tarfile
import time
import urllib.request

TITLE = "^Tavro by Quenmar - Installer v3.0.0$"
FILES = 40000
FOLDERS = 400


def make_payload(path):
    """A tar of FILES small files in FOLDERS folders, in one Zstandard frame
    with its checksum (zstd's default)."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for d in range(FOLDERS):
            info = tarfile.TarInfo(f"dati/{d:03d}")
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            tar.addfile(info)
            for f in range(FILES // FOLDERS):
                body = (f"file {d}/{f}\n" * 8).encode()
                info = tarfile.TarInfo(f"dati/{d:03d}/f{f:04d}.txt")
                info.size = len(body)
                tar.addfile(info, io.BytesIO(body))
        info = tarfile.TarInfo("grande")
        body = b"#!/bin/sh\necho grande\n"
        info.size = len(body)
        info.mode = 0o755
        tar.addfile(info, io.BytesIO(body))
    packed = subprocess.run(["zstd", "-3", "-q", "-c"], input=raw.getvalue(), stdout=subprocess.PIPE, check=True)
    with open(path, "wb") as out:
        out.write(packed.stdout)
    return hashlib.sha256(packed.stdout).hexdigest()


class Inspector:
    """The page's remote inspector over one WebSocket (RFC 6455)."""

    def __init__(self, port):
        listing = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read().decode()
        paths = re.findall(r"/socket/\d+/\d+/WebPage", listing)
        if not paths:
            raise RuntimeError("no page to inspect yet")
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {paths[-1]} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("inspector closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("inspector refused the socket: " + head.decode(errors="replace"))
        self.pending = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0
        self.target = None
        while self.target is None:
            message = json.loads(self.receive())
            if message.get("method") == "Target.targetCreated":
                self.target = message["params"]["targetInfo"]["targetId"]

    def read_exact(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("inspector closed the socket")
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        message = b""
        while True:
            first, second = self.read_exact(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack("!H", self.read_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self.read_exact(8))[0]
            payload = self.read_exact(n)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise RuntimeError("inspector closed the socket")
            if opcode in (0x9, 0xA):
                continue
            message += payload
            if first & 0x80:
                return message.decode()

    def command(self, method, params=None):
        self.next_id += 1
        inner = self.next_id
        self.send(json.dumps({"id": 100000 + inner, "method": "Target.sendMessageToTarget", "params": {
            "targetId": self.target, "message": json.dumps({"id": inner, "method": method, "params": params or {}})}}))
        while True:
            message = json.loads(self.receive())
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            if json.loads(message["params"]["message"]).get("id") == inner:
                return

    def probe(self, script):
        """Runs a script that logs one JSON line and then keeps the page
        still; answers that line as soon as it is logged."""
        self.evaluate(script)
        while True:
            message = json.loads(self.receive())
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            inner = json.loads(message["params"]["message"])
            if inner.get("method") == "Console.messageAdded":
                text = inner["params"]["message"]["text"]
                if text.startswith("probe "):
                    return json.loads(text.split(" ", 2)[2])

    def evaluate(self, expression):
        self.next_id += 1
        inner = self.next_id
        self.send(json.dumps({"id": 100000 + inner, "method": "Target.sendMessageToTarget", "params": {
            "targetId": self.target,
            "message": json.dumps({"id": inner, "method": "Runtime.evaluate",
                                   "params": {"expression": expression, "returnByValue": True}})}}))
        while True:
            message = json.loads(self.receive())
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(message["params"]["message"])
            if reply.get("id") == inner:
                result = reply.get("result", {})
                if result.get("wasThrown"):
                    raise RuntimeError("page script failed: " + json.dumps(result))
                return result.get("result", {}).get("value")


def window_origin(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"])


class Screen:
    """Pixels of the virtual display, read straight from the X server (a
    screenshot program takes half a second a shot; this takes a millisecond)."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the display")
        self.root = self.x11.XDefaultRootWindow(self.display)

    def row(self, x, y, width):
        image = self.x11.XGetImage(self.display, self.root, x, y, width, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("cannot read the screen")
        pixels = [self.x11.XGetPixel(image, i, 0) for i in range(width)]
        self.x11.XDestroyImage(image)
        return pixels


def bar_on_screen(screen, x, y, width):
    """The share of the track, in percent, that the screen shows filled: the
    run of orange pixels from the track's left end along its middle row."""
    filled = 0
    for pixel in screen.row(x, y, width):
        red, blue = (pixel >> 16) & 0xFF, pixel & 0xFF
        if red - blue <= 60:
            break
        filled += 1
    return 100.0 * filled / width


# In the next frame: the state that frame paints (the number, the bar's laid
# out width, the track's place). Once that frame is drawn the page is held
# still for a moment, so that the screen shows that very frame while it is
# read, and the state is logged for the reader.
PROBE = """(() => {
  const state = () => {
    const percent = document.querySelector('.progress-percent');
    const track = document.querySelector('.progress-track');
    const fill = document.querySelector('.progress-fill');
    const done = [...document.querySelectorAll('h1')].some((e) => e.textContent === 'Installazione completata!');
    const error = document.querySelector('.error-line, .message');
    if (!percent || !track || !fill) return {done, error: error ? error.textContent : null};
    const t = track.getBoundingClientRect(), f = fill.getBoundingClientRect();
    return {done, percent: parseInt(percent.textContent, 10), layout: 100 * f.width / t.width,
            track: [Math.round(t.left), Math.round(t.top), Math.round(t.width), Math.round(t.height)]};
  };
  // Each line differs from the one before, or the console would fold them.
  const tag = 'probe ' + (window.__probes = (window.__probes || 0) + 1) + ' ';
  requestAnimationFrame(() => {
    const painted = state();
    // On a busy machine the next frame may be drawn before the hold begins;
    // then the screen may show that one, and the moment does not count.
    let next_frame = false;
    requestAnimationFrame(() => { next_frame = true; });
    setTimeout(() => {
      painted.same = !next_frame;
      const hold = 250;
      painted.still_until = performance.timeOrigin + performance.now() + hold;
      console.log(tag + JSON.stringify(painted));
      const end = performance.now() + hold;
      while (performance.now() < end) {}
    }, 0);
  });
  return 1;
})()"""


# What the page's endless motions do for a while as the form waits: every
# 50 ms, for each one, whether the web view plays it and the time it shows.
MOTIONS = """(() => {
  const names = ['gradient-shift', 'glow-breathe', 'watermark-scroll', 'blob-drift', 'dot-drift', 'shimmer'];
  window.__motions = [];
  const started = performance.now();
  const sample = () => {
    const seen = {};
    for (const a of document.getAnimations()) {
      if (!names.includes(a.animationName) || a.animationName in seen) continue;
      seen[a.animationName] = [a.playState, Number(a.currentTime)];
    }
    window.__motions.push([performance.now(), seen]);
    if (performance.now() - started < %d) setTimeout(sample, 50);
  };
  sample();
  return 1;
})()"""
MOTION_MS = 4600
SHIMMER_CYCLE_MS = 4000


def motions(samples):
    """The motions' record: the names the web view played itself, the times
    between two steps of the slow drifts, and the shares of its cycle at
    which the shimmer was drawn."""
    playing, shown = set(), {}
    for _, seen in samples:
        for name, (state, current) in seen.items():
            if state == "running":
                playing.add(name)
            if not shown.get(name) or shown[name][-1] != current:
                shown.setdefault(name, []).append(current)
    steps = [round(b - a) for b, a in zip(shown.get("gradient-shift", [])[1:], shown.get("gradient-shift", []))]
    shares = sorted({round((t % SHIMMER_CYCLE_MS) / SHIMMER_CYCLE_MS, 3) for t in shown.get("shimmer", [])})
    return {"playing": sorted(playing), "drift_steps": steps, "shimmer_shares": shares,
            "names": sorted(shown)}


def main():
    installer, work, result_path = sys.argv[1:4]
    bin_dir = os.path.join(work, "bin")
    os.makedirs(os.path.join(bin_dir, "resources"), exist_ok=True)
    digest = make_payload(os.path.join(bin_dir, "resources", "payload.tar.zst"))
    with open(os.path.join(bin_dir, "resources", "theme.json"), "w") as theme:
        json.dump({"productId": "grande", "productName": "Grande", "productTagline": "Molti file",
                   "identifier": "com.quenmar.grande", "version": "3.0.0",
                   "installDir": {"windows": "Grande", "macos": "Grande", "linux": "grande"},
                   "options": {"desktopShortcut": False, "startMenuEntry": False, "autoStart": False, "extra": []},
                   "payload": {"sha256": digest}}, theme)
    program = os.path.join(bin_dir, "quenmar-installer")
    with open(installer, "rb") as src, open(program, "wb") as dst:
        dst.write(src.read())
    os.chmod(program, 0o755)

    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    port = free.getsockname()[1]
    free.close()
    env = dict(os.environ)
    for name, sub in (("LOCALAPPDATA", "local"), ("USERPROFILE", "home"), ("APPDATA", "appdata"),
                      ("XDG_DATA_HOME", "xdg"), ("TAVRO_PLATFORM_RECORD_DIR", "record"), ("TMPDIR", "tmp")):
        env[name] = os.path.join(work, sub)
        os.makedirs(env[name], exist_ok=True)
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{port}"
    # Drawn by the web process itself, so that the X server holds the pixels.
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    log = open(os.path.join(work, "installer.log"), "w")
    process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
    result = {"samples": [], "done": False, "error": None}
    try:
        window = ""
        for _ in range(150):
            window = subprocess.run(["xdotool", "search", "--name", TITLE], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True).stdout.split()
            if window:
                window = window[0]
                break
            time.sleep(0.2)
        if not window:
            raise RuntimeError("no installer window")
        inspector = None
        for _ in range(150):
            try:
                if inspector is None:
                    inspector = Inspector(port)
                if inspector.evaluate("document.body.dataset.state || ''") == "ready":
                    break
            except (OSError, RuntimeError):
                inspector = None
            time.sleep(0.2)
        else:
            raise RuntimeError("the page never showed the installation form")
        button = json.loads(inspector.evaluate("""(() => {
          const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Installa');
          const r = b.getBoundingClientRect();
          return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]);
        })()"""))
        left, top = window_origin(window)
        screen = Screen()
        # The card comes in with a short animation; meanwhile (and a while
        # after) the endless motions are watched.
        inspector.evaluate(MOTIONS % MOTION_MS)
        time.sleep(MOTION_MS / 1000 + 0.3)
        result["motions"] = motions(json.loads(inspector.evaluate("JSON.stringify(window.__motions)")))
        inspector.command("Console.enable")
        subprocess.run(["xdotool", "mousemove", "--sync", str(left + int(button[0])), str(top + int(button[1])),
                        "click", "1"], check=True)
        deadline = time.time() + 180
        while time.time() < deadline:
            probe = inspector.probe(PROBE)
            if probe is None:
                continue
            if probe.get("done"):
                result["done"] = True
                break
            if "percent" not in probe:
                if probe.get("error"):
                    result["error"] = probe["error"]
                    break
                continue
            # The page holds still now. The window shows the frame a moment
            # later, and on a busy machine later still: read the screen until
            # it shows the laid-out bar or the page moves again. A moment
            # counts only when the window showed the frame while the page
            # held it; a bar that never stands where the page laid it out
            # leaves no moment, and the test fails for want of them.
            x, y, width, height = probe["track"]
            bar, shown = None, False
            while True:
                time.sleep(0.01)
                reading = bar_on_screen(screen, left + x, top + y + height // 2, width)
                if probe["still_until"] <= time.time() * 1000:
                    break
                bar = reading
                if abs(reading - probe["layout"]) <= 1.0:
                    shown = True
                    break
            if bar is None:
                bar = reading
            result["samples"].append({"percent": probe["percent"], "layout": round(probe["layout"], 2),
                                      "bar": round(bar, 2), "shown": shown,
                                      "still": shown and probe.get("same", False)})
        installed = os.path.join(env["LOCALAPPDATA"], "Programs", "grande")
        result["installed_files"] = sum(len(files) for _, _, files in os.walk(installed))
        result["program_mode"] = os.stat(os.path.join(installed, "grande")).st_mode & 0o777 \
            if os.path.exists(os.path.join(installed, "grande")) else 0
    except Exception as failure:  # the test reads what went wrong from the result
        result["error"] = f"{type(failure).__name__}: {failure}"
    finally:
        process.kill()
        process.wait()
        with open(result_path, "w") as out:
            json.dump(result, out, indent=1)


if __name__ == "__main__":
    main()
