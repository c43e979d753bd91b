#!/usr/bin/env python3
"""Scripted HTTP server on 127.0.0.1 for the tests; one behaviour per path.

Prints "PORT <n>" once it listens on an ephemeral port and exits when its standard input
closes, so a test that dies never leaves it behind.

  /data/<name>?size=N           200 with N bytes of a fixed pattern and a Content-Length
  /redirect?to=PATH[&code=302]  a redirect to PATH
  /loop                         a redirect to itself, for ever
  /status/<code>                that status with a short text body
  /stall?size=N&ms=M            half the body, a pause of M ms, then the rest
"""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


def pattern(size):
    block = bytes(i % 251 for i in range(251))
    whole, rest = divmod(size, len(block))
    return block * whole + block[:rest]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, code, body, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urlparse(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        parts = url.path.strip("/").split("/")
        if parts[0] == "data":
            self.send_body(200, pattern(int(query.get("size", "1000"))))
        elif parts[0] == "redirect":
            self.send_response(int(query.get("code", "302")))
            self.send_header("Location", query.get("to", "/data/x.bin"))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[0] == "loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[0] == "status":
            self.send_body(int(parts[1]), b"status body\n", "text/plain")
        elif parts[0] == "stall":
            body = pattern(int(query.get("size", "1000")))
            half = len(body) // 2
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:half])
            self.wfile.flush()
            time.sleep(int(query.get("ms", "1000")) / 1000.0)
            try:
                self.wfile.write(body[half:])
            except OSError:
                pass
        else:
            self.send_body(404, b"not found\n", "text/plain")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
