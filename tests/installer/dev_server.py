#!/usr/bin/env python3
"""The development server a development build of the installer opens: the
files of a folder on 127.0.0.1:1490, and each request's path and query,
decoded, one a line in a log.

Usage: dev_server.py <folder> <log>
"""
import functools
import http.server
import sys
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[2], "a") as log:
            log.write(urllib.parse.unquote(self.path) + "\n")
        if self.path.startswith("/report"):
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()

    def end_headers(self):
        # Every load reaches the server: what the window asks is the test's record.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    with http.server.ThreadingHTTPServer(("127.0.0.1", 1490), handler) as server:
        print("listening", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
