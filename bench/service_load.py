#!/usr/bin/env python3
"""The document service under clients that would stall it, beside an older
build of it in the same run: what one client's large or slow or greedy
requests cost everyone else.

Scenarios, each on a fresh service with its own data directory:
  load      status latency (p50, p99, max) while large imports, workbook
            evaluations, PDF exports and workspace searches run side by side
  memory    the service's memory with connections that declare 1 GiB bodies
            and send 10 bytes
  slow      status probes answered while 300 connections send their heads
            one byte a second
  chats     status latency while 8 chats wait on a model endpoint that
            answers after 8 seconds
  account   what the service answers to another account (setpriv as nobody)
  wrk       wrk throughput on the status route and on a small import

The service binds 127.0.0.1:4399, so run it in a private network namespace,
as root (for setpriv):
  unshare -n sh -c 'ip link set lo up && bench/service_load.py --base OLD/tavro-server'

  --server PATH   the build to measure (default build/server/tavro-server)
  --base PATH     an older build to run beside it (optional)
  --driver PATH   bench_http_driver, which makes the documents
                  (default build/bench/bench_http_driver)
  --only NAMES    comma-separated scenarios
  --seconds N     length of the timed scenarios (default 20)
  BASE_MEMORY_CONNECTIONS  connections of the memory scenario for the base
                  build (default 1: an older build zero-fills each declared
                  gigabyte)
"""

import argparse
import base64
import http.client
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"
PORT = 4399
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    k = min(len(ordered) - 1, max(0, int(round(p / 100.0 * (len(ordered) - 1)))))
    return ordered[k]


def request(method, path, body=None, timeout=60.0, headers=None):
    """(status, seconds, reply bytes); status 0 when there was no answer."""
    start = time.monotonic()
    try:
        conn = http.client.HTTPConnection(HOST, PORT, timeout=timeout)
        conn.request(method, path, body=body, headers=headers or {"Content-Type": "application/json"})
        reply = conn.getresponse()
        data = reply.read()
        conn.close()
        return reply.status, time.monotonic() - start, data
    except (OSError, http.client.HTTPException):
        return 0, time.monotonic() - start, b""


class Service:
    """One tavro-server on a fresh data directory."""

    def __init__(self, binary, work, env=None, prepare=None):
        self.data = tempfile.mkdtemp(prefix="data-", dir=work)
        self.cwd = tempfile.mkdtemp(prefix="cwd-", dir=work)
        if prepare:
            prepare(self.data)
        full_env = dict(os.environ)
        full_env["TAVRO_DATA_DIR"] = self.data
        full_env.update(env or {})
        self.log = open(os.path.join(self.cwd, "server.log"), "wb")
        self.process = subprocess.Popen([binary], cwd=self.cwd, env=full_env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        for _ in range(200):
            if request("GET", "/api/ooxml/status", timeout=1)[0] == 200:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError(binary + " did not start")

    def workspace(self):
        return os.path.join(self.data, "workspace_files")

    def memory(self):
        """(VmRSS, VmHWM) in MiB."""
        values = {}
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0]) // 1024
        return values.get("VmRSS", 0), values.get("VmHWM", 0)

    def reset_peak(self):
        with open("/proc/%d/clear_refs" % self.process.pid, "w") as refs:
            refs.write("5")

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.log.close()
        shutil.rmtree(self.data, ignore_errors=True)
        shutil.rmtree(self.cwd, ignore_errors=True)


def probe_status(seconds, interval, latencies, stop, timeout=30.0):
    """Status requests every `interval` seconds on fresh connections."""
    end = time.monotonic() + seconds
    while time.monotonic() < end and not stop.is_set():
        status, secs, _ = request("GET", "/api/ooxml/status", timeout=timeout)
        latencies.append((status, secs))
        time.sleep(max(0.0, interval - secs))


def latency_row(latencies):
    ok = [secs * 1000 for status, secs in latencies if status == 200]
    return {"probes": len(latencies), "ok": len(ok), "p50_ms": percentile(ok, 50), "p99_ms": percentile(ok, 99),
            "max_ms": max(ok) if ok else float("nan")}


# --- inputs ----------------------------------------------------------------------------

class Inputs:
    def __init__(self, driver, work):
        self.work = work
        self.files = {}
        for family in ("xlsx", "docx", "pptx"):
            path = os.path.join(work, "bench." + family)
            subprocess.run([driver, "gen", family, path], check=True)
            self.files[family] = path
        self.import_xlsx = os.path.join(work, "import_xlsx.json")
        subprocess.run([driver, "import-body", self.files["xlsx"], "bench.xlsx", self.import_xlsx], check=True)
        self.driver = driver

    def prepare_model(self, binary):
        """The workbook model, as the evaluate and export routes take it."""
        self.workbook = os.path.join(self.work, "workbook.json")
        self.small_import = os.path.join(self.work, "small_import.json")
        if os.path.exists(self.workbook) and os.path.exists(self.small_import):
            return
        service = Service(binary, self.work)
        try:
            status, _, data = request("POST", "/api/ooxml/xlsx/import", open(self.import_xlsx, "rb").read(),
                                      timeout=300)
            if status != 200:
                raise RuntimeError("import for the model failed: %d" % status)
            imported = os.path.join(self.work, "imported_xlsx.json")
            with open(imported, "wb") as out:
                out.write(data)
            subprocess.run([self.driver, "export-body", "xlsx", imported, self.workbook], check=True)
            # The smallest document the service knows: its own sample.
            sample = os.path.join(service.workspace(), "Tavro_Q4_Strategic_Architecture_2026.docx")
            with open(sample, "rb") as f, open(self.small_import, "w") as out:
                json.dump({"filename": "small.docx", "base64": base64.b64encode(f.read()).decode()}, out)
        finally:
            service.stop()

    def fill_workspace(self, data_dir, total_bytes=165 << 20):
        """Copies of the three documents until the workspace holds total_bytes."""
        ws = os.path.join(data_dir, "workspace_files")
        os.makedirs(ws, exist_ok=True)
        held, n = 0, 0
        while held < total_bytes:
            for family, path in self.files.items():
                shutil.copyfile(path, os.path.join(ws, "copia_%03d.%s" % (n, family)))
                held += os.path.getsize(path)
            n += 1


# --- scenarios -------------------------------------------------------------------------

def scenario_load(binary, inputs, args):
    service = Service(binary, args.work, prepare=inputs.fill_workspace)
    try:
        bodies = {
            "import": ("/api/ooxml/xlsx/import", True),
            "evaluate": ("/api/ooxml/xlsx/evaluate-workbook", True),
            "pdf": ("/api/ooxml/xlsx/export-pdf", True),
            "search": ("/api/ooxml/workspace/search", None),
        }
        bodies_files = {"import": inputs.import_xlsx, "evaluate": inputs.workbook, "pdf": inputs.workbook}
        # The search and listing over the 165 MiB workspace, then again
        # with nothing changed.
        cold = {}
        for label, path in (("search", "/api/ooxml/workspace/search"), ("files", "/api/ooxml/workspace/files")):
            cold[label + "_first_s"] = round(request("GET", path, timeout=600)[1], 3)
            cold[label + "_again_s"] = round(request("GET", path, timeout=600)[1], 3)
        idle = []
        probe_status(3, 0.02, idle, threading.Event())
        # The heavy clients are curl processes, so that the probes below
        # share nothing with them but the service.
        loops = {}
        for name, (path, body) in bodies.items():
            out = os.path.join(args.work, "heavy-%s.txt" % name)
            data = ""
            if body is not None:
                data = "-H 'Content-Type: application/json' --data-binary @%s" % bodies_files[name]
            script = ("while :; do curl -s -o /dev/null -w '%%{http_code} %%{time_total}\\n' %s http://%s:%d%s "
                      ">> %s; done" % (data, HOST, PORT, path, out))
            loops[name] = (subprocess.Popen(["bash", "-c", script], start_new_session=True), out)
        time.sleep(1)
        loaded = []
        probe_status(args.seconds, 0.02, loaded, threading.Event())
        done = {}
        for name, (loop, out) in loops.items():
            os.killpg(loop.pid, signal.SIGKILL)
            loop.wait()
            results = []
            if os.path.exists(out):
                for line in open(out):
                    code, secs = line.split()
                    results.append((int(code), float(secs)))
                os.remove(out)
            done[name] = results
        row = {"idle": latency_row(idle), "loaded": latency_row(loaded)}
        for name, results in done.items():
            ok = [secs for status, secs in results if status == 200]
            row[name] = "%d ok, mean %.2f s" % (len(ok), statistics.mean(ok) if ok else float("nan"))
        row.update(cold)
        return row
    finally:
        service.stop()


def scenario_memory(binary, inputs, args, connections):
    service = Service(binary, args.work)
    try:
        rss0, _ = service.memory()
        service.reset_peak()
        head = ("POST /api/ooxml/xlsx/import HTTP/1.1\r\nHost: 127.0.0.1:4399\r\nContent-Type: application/json\r\n"
                "Content-Length: 1073741824\r\n\r\n").encode() + b'{"filename'
        socks = []
        for _ in range(connections):
            s = socket.create_connection((HOST, PORT))
            s.sendall(head)
            socks.append(s)
        time.sleep(2)
        alive = service.alive()
        rss, hwm = service.memory() if alive else (0, 0)
        status = request("GET", "/api/ooxml/status", timeout=5)
        replies = []
        for s in socks:
            s.settimeout(0.2)
            try:
                replies.append(s.recv(64).split(b"\r\n")[0].decode(errors="replace"))
            except OSError:
                replies.append("(no reply yet)")
            s.close()
        return {"connections": connections, "rss_before_MiB": rss0, "rss_MiB": rss, "peak_MiB": hwm,
                "status_after": "%d in %.0f ms" % (status[0], status[1] * 1000), "still_running": service.alive(),
                "first_replies": sorted(set(replies))}
    finally:
        service.stop()


def scenario_slow(binary, inputs, args):
    service = Service(binary, args.work)
    stop = threading.Event()
    try:
        head = b"GET /api/ooxml/status HTTP/1.1\r\nHost: 127.0.0.1:4399\r\nX-Slow: " + b"s" * 200 + b"\r\n\r\n"
        dropped = [0]

        def slow_client():
            # Sends a byte a second; when the service drops it, connects again.
            while not stop.is_set():
                try:
                    s = socket.create_connection((HOST, PORT), timeout=5)
                except OSError:
                    time.sleep(0.2)
                    continue
                try:
                    for b in head:
                        if stop.is_set():
                            break
                        s.sendall(bytes([b]))
                        time.sleep(1)
                except OSError:
                    dropped[0] += 1
                finally:
                    s.close()

        clients = [threading.Thread(target=slow_client, daemon=True) for _ in range(300)]
        for c in clients:
            c.start()
            time.sleep(0.002)
        time.sleep(2)
        probes = []
        probe_status(args.seconds, args.seconds / 200.0, probes, threading.Event(), timeout=2)
        stop.set()
        row = latency_row(probes)
        row["slow_connections_dropped"] = dropped[0]
        return row
    finally:
        stop.set()
        service.stop()


class SlowModel(BaseHTTPRequestHandler):
    delay = 8.0

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        time.sleep(self.delay)
        body = json.dumps({"choices": [{"message": {"content": "Risposta del modello di prova."}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def scenario_chats(binary, inputs, args):
    model = ThreadingHTTPServer((HOST, 0), SlowModel)
    threading.Thread(target=model.serve_forever, daemon=True).start()
    service = Service(binary, args.work, env={"VORLA_API_URL": "http://%s:%d" % (HOST, model.server_address[1])})
    try:
        chats = []

        def chat():
            status, secs, _ = request("POST", "/api/vorla/chat", json.dumps({"prompt": "Riassumi il documento"}),
                                      timeout=120)
            chats.append((status, secs))

        threads = [threading.Thread(target=chat) for _ in range(8)]
        for t in threads:
            t.start()
        time.sleep(0.5)
        probes = []
        probe_status(min(args.seconds, 12), 0.05, probes, threading.Event())
        for t in threads:
            t.join()
        row = latency_row(probes)
        row["chats"] = ", ".join("%d in %.1f s" % c for c in sorted(chats, key=lambda c: c[1]))
        return row
    finally:
        service.stop()
        model.shutdown()


def scenario_account(binary, inputs, args):
    service = Service(binary, args.work)
    private = tempfile.mkdtemp(prefix="private-", dir=args.work)
    os.chmod(private, 0o700)
    target = os.path.join(private, "scritto_da_altri.docx")
    try:
        def as_nobody(*curl_args):
            out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s",
                                  "--noproxy", "*", "-w", "\n%{http_code}"] + list(curl_args),
                                 capture_output=True, text=True)
            body, _, code = out.stdout.rpartition("\n")
            return "%s %s" % (code, body[:110])

        url = "http://%s:%d" % (HOST, PORT)
        save = json.dumps({"path": target, "base64": "aGVsbG8="})
        row = {
            "status": as_nobody(url + "/api/ooxml/status"),
            "workspace/files": as_nobody(url + "/api/ooxml/workspace/files"),
            "os/save-path": as_nobody("-X", "POST", "--data-binary", save, url + "/api/ooxml/os/save-path"),
            "file written": os.path.exists(target),
        }
        return row
    finally:
        service.stop()
        shutil.rmtree(private, ignore_errors=True)


def wrk_rps(url, seconds, script=None):
    """Requests a second, or the text of what went wrong."""
    command = ["wrk", "-t4", "-c16", "-d%ds" % seconds, url]
    if script:
        command[1:1] = ["-s", script]
    out = subprocess.run(command, capture_output=True, text=True).stdout
    rps, bad = None, None
    for line in out.splitlines():
        if line.startswith("Requests/sec:"):
            rps = float(line.split()[1])
        if "Non-2xx" in line:
            bad = line.strip()
    if bad or rps is None:
        return "%s (%s)" % (rps, bad or out.strip()[-200:])
    return rps


def scenario_wrk(binary, inputs, args):
    if not shutil.which("wrk"):
        return {"skipped": "wrk is not installed"}
    service = Service(binary, args.work)
    try:
        script = os.path.join(args.work, "post_small.lua")
        with open(inputs.small_import) as f:
            body = f.read()
        with open(script, "w") as lua:
            lua.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = %s\n'
                      % json.dumps(body))
        seconds = max(5, args.seconds // 2)
        url = "http://%s:%d" % (HOST, PORT)
        return {"status_rps": wrk_rps(url + "/api/ooxml/status", seconds),
                "small_import_rps": wrk_rps(url + "/api/ooxml/docx/import", seconds, script),
                "small_import_bytes": len(body)}
    finally:
        service.stop()


def print_ratios(results):
    """base / new for the figures where lower is better, new / base for throughput."""
    picks = [
        ("load", lambda r: r["loaded"]["p50_ms"], "status p50 under load (ms)", "base/new"),
        ("load", lambda r: r["loaded"]["p99_ms"], "status p99 under load (ms)", "base/new"),
        ("load", lambda r: r["loaded"]["max_ms"], "status max under load (ms)", "base/new"),
        ("load", lambda r: r["search_again_s"], "search again, nothing changed (s)", "base/new"),
        ("chats", lambda r: r["p99_ms"], "status p99 with 8 chats (ms)", "base/new"),
        ("chats", lambda r: r["max_ms"], "status max with 8 chats (ms)", "base/new"),
        ("slow", lambda r: r["ok"], "status probes answered under 300 slow connections", "new/base"),
        ("memory", lambda r: r["peak_MiB"], "peak MiB with 1 GiB declared (see connections)", "base/new"),
        ("wrk", lambda r: r["status_rps"], "wrk status requests/s", "new/base"),
        ("wrk", lambda r: r["small_import_rps"], "wrk small import requests/s", "new/base"),
    ]
    print("ratios:")
    for scenario, pick, text, order in picks:
        if (scenario, "new") not in results or (scenario, "base") not in results:
            continue
        try:
            new, base = float(pick(results[(scenario, "new")])), float(pick(results[(scenario, "base")]))
            top, bottom = (base, new) if order == "base/new" else (new, base)
            ratio = "%.2f" % (top / bottom) if bottom else "inf"
            print("  %-52s new %10.2f  base %10.2f  %s %s" % (text, new, base, order, ratio))
        except (KeyError, TypeError, ValueError):
            print("  %-52s (not comparable)" % text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default=os.path.join(ROOT, "build/server/tavro-server"))
    parser.add_argument("--base")
    parser.add_argument("--driver", default=os.path.join(ROOT, "build/bench/bench_http_driver"))
    parser.add_argument("--only", default="load,memory,slow,chats,account,wrk")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    args.work = args.work or tempfile.mkdtemp(prefix="tavro-service-load-")
    os.makedirs(args.work, exist_ok=True)
    if request("GET", "/api/ooxml/status", timeout=1)[0] != 0:
        sys.exit("something already answers on %s:%d; run inside unshare -n" % (HOST, PORT))

    inputs = Inputs(args.driver, args.work)
    inputs.prepare_model(args.server)
    print("inputs: bench.xlsx %.1f MB (import body %.1f MB), workbook model %.1f MB, small import %d B; "
          "workspace of the load scenario 165 MiB" %
          (os.path.getsize(inputs.files["xlsx"]) / 1e6, os.path.getsize(inputs.import_xlsx) / 1e6,
           os.path.getsize(inputs.workbook) / 1e6, os.path.getsize(inputs.small_import)))
    builds = [("new", args.server)] + ([("base", args.base)] if args.base else [])
    results = {}
    base_memory = int(os.environ.get("BASE_MEMORY_CONNECTIONS", "1"))
    for name in args.only.split(","):
        for label, binary in builds:
            started = time.monotonic()
            if name == "load":
                row = scenario_load(binary, inputs, args)
            elif name == "memory":
                row = scenario_memory(binary, inputs, args, 8 if label == "new" else base_memory)
            elif name == "slow":
                row = scenario_slow(binary, inputs, args)
            elif name == "chats":
                row = scenario_chats(binary, inputs, args)
            elif name == "account":
                row = scenario_account(binary, inputs, args)
            elif name == "wrk":
                row = scenario_wrk(binary, inputs, args)
            else:
                sys.exit("unknown scenario " + name)
            results[(name, label)] = row
            print("%-8s %-5s %s  (%.0f s)" % (name, label, json.dumps(row, ensure_ascii=False, default=str),
                                               time.monotonic() - started), flush=True)
    if args.base:
        print_ratios(results)


if __name__ == "__main__":
    main()
