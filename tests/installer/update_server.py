#!/usr/bin/env python3
"""A loopback HTTPS update server for the installer tests.

Serves files of a folder and a few misbehaving routes; writes the port it
listens on to a file so that the test can find it.

  /file/NAME       the file, with its length
  /none            204
  /status/404      404 with an error page
  /hang            reads the request and never answers
  /endless         200 without a length, then bytes for ever
"""
import argparse
import http.server
import os
import socketserver
import ssl
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            path = self.path.split("?")[0]
            with open(os.path.join(args.dir, "requests.log"), "a") as log:
                log.write(self.path + " " + self.headers.get("User-Agent", "") + "\n")
            if path.startswith("/file/"):
                name = os.path.basename(path[len("/file/"):])
                try:
                    with open(os.path.join(args.dir, name), "rb") as f:
                        body = f.read()
                except OSError:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif path == "/none":
                self.send_response(204)
                self.end_headers()
            elif path == "/status/404":
                body = b"<html><body>not here</body></html>"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif path == "/hang":
                time.sleep(120)
            elif path == "/endless":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b"x" * 1024)
                        self.wfile.flush()
                        time.sleep(0.05)
                except OSError:
                    pass
            else:
                self.send_error(404)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
