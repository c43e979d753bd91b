#!/usr/bin/env python3
"""A misbehaving HTTP server on 127.0.0.1 for the tests; one misbehaviour per path.

Prints "PORT <n>" and exits when its standard input closes. Bodies are the same fixed
pattern as http_server.py serves, so a partial file can be finished from either server.

  /short      Content-Length 1000, 500 bytes, then the connection closes
  /reset      Content-Length 100000, 50000 bytes, then a reset
  /mute-head  reads the request and says nothing
  /mute-body  Content-Length 1000, 500 bytes, then nothing
  /drip       Content-Length 2000 in 20 pieces, one each 100 ms
  /loop       a redirect to itself
  /scheme     a redirect to a scheme nobody serves
  /garbage    a status line that is no HTTP
  /bighead    a header line of 200 KiB
  /badchunk   a chunked body whose chunk size is no number
  /wrongstart a Range request answered with 206 from byte 0
  /range416   a Range request answered with 416
  /slam       closes at once, before any answer
  /badlocation a redirect whose Location does not parse
  /unended    a header block that the connection's end cuts off
  /hugelength a Content-Length beyond any number, 500 bytes, then the connection closes
  /nulheader  a NUL byte inside a header line
  /neglength  a Content-Length of -1, 500 bytes, then the connection closes
  /manyheads  a million header lines
  /fuzzcase/<name>?whole|bytes|paced  the answer in fuzz/corpus/transport/<name>, whole, a
              byte at a time, or a byte every 2 ms, then the connection closes

With "?once&size=N" a path misbehaves at its first request only; later requests of that
path get the N bytes whole (206 from a Range's start), so an interrupted download can be
finished from the same address.
"""
import os
import re
import socket
import socketserver
import threading
import time

from serving import pattern, serve


CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus",
                      "transport")
SEEN = set()
SEEN_LOCK = threading.Lock()


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(60)

    def read_request(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(4096)
            if not chunk:
                return None, {}
            data += chunk
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        path = head[0].split(" ")[1] if len(head[0].split(" ")) > 1 else "/"
        headers = {}
        for line in head[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        return path, headers

    def send(self, data):
        try:
            self.request.sendall(data)
        except OSError:
            pass

    def head(self, status, headers):
        lines = ["HTTP/1.1 %s" % status] + ["%s: %s" % kv for kv in headers] + ["", ""]
        self.send("\r\n".join(lines).encode("latin-1"))

    def handle(self):
        path, headers = self.read_request()
        if path is None:
            return
        name = path.split("?")[0].strip("/").split("/")[0]
        query = path.split("?", 1)[1].split("&") if "?" in path else []
        if "once" in query:
            with SEEN_LOCK:
                again = path in SEEN
                SEEN.add(path)
            if again:
                self.serve_well(query, headers)
                return
        if name == "slam":
            return
        if name == "fuzzcase":
            self.serve_case(path.split("?")[0].strip("/").split("/")[1], query)
            return
        if name == "short":
            self.head("200 OK", [("Content-Length", "1000")])
            self.send(pattern(500))
        elif name == "reset":
            self.head("200 OK", [("Content-Length", "100000")])
            self.send(pattern(50000))
            time.sleep(0.1)
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                    b"\x01\x00\x00\x00\x00\x00\x00\x00")
        elif name == "mute-head":
            time.sleep(30)
        elif name == "mute-body":
            self.head("200 OK", [("Content-Length", "1000")])
            self.send(pattern(500))
            time.sleep(30)
        elif name == "drip":
            self.head("200 OK", [("Content-Length", "2000")])
            for i in range(20):
                self.send(pattern(100, 100 * i))
                time.sleep(0.1)
        elif name == "loop":
            self.head("302 Found", [("Location", path), ("Content-Length", "0")])
        elif name == "scheme":
            self.head("302 Found", [("Location", "nosuchscheme://example.invalid/x"),
                                    ("Content-Length", "0")])
        elif name == "badlocation":
            self.head("302 Found", [("Location", "http://[::1:80/x"), ("Content-Length", "0")])
        elif name == "hugelength":
            self.head("200 OK", [("Content-Length", "9" * 30)])
            self.send(pattern(500))
        elif name == "unended":
            self.send(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n")
        elif name == "garbage":
            self.send(b"GARBAGE NONSENSE\r\n\r\nxxxx")
        elif name == "bighead":
            self.head("200 OK", [("X-Big", "a" * (200 * 1024)), ("Content-Length", "10")])
            self.send(pattern(10))
        elif name == "nulheader":
            self.send(b"HTTP/1.1 200 OK\r\nX-Bad: a\x00b\r\nContent-Length: 10\r\n\r\n" +
                      pattern(10))
        elif name == "neglength":
            self.head("200 OK", [("Content-Length", "-1")])
            self.send(pattern(500))
        elif name == "manyheads":
            self.send(b"HTTP/1.1 200 OK\r\n" + b"X-Many: a\r\n" * 1000000 +
                      b"Content-Length: 10\r\n\r\n" + pattern(10))
        elif name == "badchunk":
            self.head("200 OK", [("Transfer-Encoding", "chunked")])
            self.send(b"10\r\n" + pattern(16) + b"\r\nzz\r\nxx\r\n0\r\n\r\n")
        elif name == "wrongstart":
            size = 5000
            if "range" in headers:
                self.head("206 Partial Content", [("Content-Length", str(size)),
                                                  ("Content-Range", "bytes 0-%d/%d" % (size - 1, size))])
            else:
                self.head("200 OK", [("Content-Length", str(size))])
            self.send(pattern(size))
        elif name == "range416":
            if "range" in headers:
                self.head("416 Requested Range Not Satisfiable",
                          [("Content-Range", "bytes */1000"), ("Content-Length", "0")])
            else:
                self.head("200 OK", [("Content-Length", "1000")])
                self.send(pattern(1000))
        else:
            self.head("404 Not Found", [("Content-Length", "0")])
        try:
            self.request.shutdown(socket.SHUT_WR)
        except OSError:
            pass


    def serve_case(self, name, query):
        with open(os.path.join(CORPUS, os.path.basename(name)), "rb") as f:
            answer = f.read()
        if "whole" in query:
            self.send(answer)
        else:
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i in range(len(answer)):
                self.send(answer[i:i + 1])
                if "paced" in query:
                    time.sleep(0.002)
        try:
            self.request.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def serve_well(self, query, headers):
        size = next((int(q[5:]) for q in query if q.startswith("size=")), 1000)
        match = re.match(r"bytes=(\d+)-$", headers.get("range", ""))
        start = int(match.group(1)) if match else 0
        fields = [("Content-Length", str(size - start))]
        if match:
            fields.append(("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size)))
        self.head("206 Partial Content" if match else "200 OK", fields)
        self.send(pattern(size - start, start))
        try:
            self.request.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    serve(Server(("127.0.0.1", 0), Handler))


if __name__ == "__main__":
    main()
