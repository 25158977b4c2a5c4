#!/usr/bin/env python3
"""What the installer's window costs while it waits for the user: the CPU
time (user and system, the installer and the web processes it started)
spent over a few idle seconds on the installation form and on the
completion screen, as a share of one core.

It starts the installer with its page on a virtual display (run it under
xvfb-run), waits for the form, lets the entrance animations end, measures,
installs a small payload through the page, waits for the completion screen
and measures again. Nothing touches the window while it is measured.

Usage: xvfb-run -a -s '-screen 0 1280x800x24' \
         bench/installer_idle_cpu.py [build dir] [seconds]
  build dir  the build with installer/quenmar-installer (default: build)
  seconds    length of each measurement (default 10)
Environment: COMPOSITING=1 leaves WebKit's compositing mode on (by default
it is off, as on a display without OpenGL).
"""
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "installer"))
from window_progress import Inspector  # noqa: E402  (the page's remote inspector)

TITLE = "^Tavro by Quenmar - Installer v3.0.0$"
TICKS = os.sysconf("SC_CLK_TCK")


def tree(pid):
    """The process and every process below it."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        try:
            with open(f"/proc/{current}/task/{current}/children") as children:
                todo.extend(int(child) for child in children.read().split())
        except OSError:
            pass
    return found


def cpu_seconds(pid):
    """User and system time of each process of the tree, by name."""
    times = {}
    for each in tree(pid):
        try:
            with open(f"/proc/{each}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        times[f"{name}:{each}"] = (int(fields[11]) + int(fields[12])) / TICKS
    return times


def measure(pid, seconds):
    before = cpu_seconds(pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = cpu_seconds(pid)
    wall = time.monotonic() - start
    shares = {name: 100 * (after[name] - before.get(name, 0)) / wall for name in after}
    return 100 * (sum(after.values()) - sum(before.values())) / wall, shares


def payload(path):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        body = b"#!/bin/sh\necho prova\n"
        info = tarfile.TarInfo("prova")
        info.size = len(body)
        info.mode = 0o755
        tar.addfile(info, io.BytesIO(body))
    packed = subprocess.run(["zstd", "-3", "-q", "-c"], input=raw.getvalue(), stdout=subprocess.PIPE, check=True)
    with open(path, "wb") as out:
        out.write(packed.stdout)


def wait_until(inspector, expression, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        if inspector.evaluate(expression):
            return True
        time.sleep(0.2)
    return False


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    installer = os.path.join(build, "installer", "quenmar-installer")
    work = tempfile.mkdtemp(prefix="tavro-idle-cpu-")
    try:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(os.path.join(bin_dir, "resources"))
        payload(os.path.join(bin_dir, "resources", "payload.tar.zst"))
        with open(os.path.join(bin_dir, "resources", "theme.json"), "w") as theme:
            json.dump({"productId": "prova", "productName": "Prova", "productTagline": "Un programma",
                       "identifier": "com.quenmar.prova", "version": "3.0.0",
                       "installDir": {"windows": "Prova", "macos": "Prova", "linux": "prova"},
                       "options": {"desktopShortcut": False, "startMenuEntry": False, "autoStart": False,
                                   "extra": []}}, theme)
        program = os.path.join(bin_dir, "quenmar-installer")
        shutil.copy(installer, program)
        env = dict(os.environ)
        for name, sub in (("LOCALAPPDATA", "local"), ("USERPROFILE", "home"), ("APPDATA", "appdata"),
                          ("XDG_DATA_HOME", "xdg"), ("TAVRO_PLATFORM_RECORD_DIR", "record"), ("TMPDIR", "tmp")):
            env[name] = os.path.join(work, sub)
            os.makedirs(env[name], exist_ok=True)
        free = socket.socket()
        free.bind(("127.0.0.1", 0))
        port = free.getsockname()[1]
        free.close()
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{port}"
        if os.environ.get("COMPOSITING") != "1":
            env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        log = open(os.path.join(work, "installer.log"), "w")
        process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            inspector = None
            for _ in range(300):
                try:
                    inspector = inspector or Inspector(port)
                    if inspector.evaluate("document.body.dataset.state || ''") == "ready":
                        break
                except (OSError, RuntimeError):
                    inspector = None
                time.sleep(0.2)
            else:
                raise RuntimeError("the page never showed the installation form")
            results = {}
            time.sleep(3)  # the entrance animations end
            results["form"] = measure(process.pid, seconds)
            inspector.evaluate("""[...document.querySelectorAll('button')]
                .find((e) => e.textContent.trim() === 'Installa').click()""")
            if not wait_until(inspector, """[...document.querySelectorAll('h1')]
                    .some((e) => e.textContent === 'Installazione completata!')""", 60):
                raise RuntimeError("the installation did not complete")
            time.sleep(3)
            results["complete"] = measure(process.pid, seconds)
            for screen, (total, shares) in results.items():
                parts = ", ".join(f"{name} {share:.1f} %" for name, share in sorted(shares.items()) if share >= 0.05)
                print(f"{screen}: {total:.1f} % of a core over {seconds:g} s ({parts})")
        finally:
            process.kill()
            process.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
