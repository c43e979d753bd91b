#!/usr/bin/env python3
"""Scripted HTTP server on 127.0.0.1 for the tests; one behaviour per path.

Prints "PORT <n>" once it listens on an ephemeral port and exits when its standard input
closes, so a test that dies never leaves it behind.

  /data/<name>?size=N           200 with N bytes of a fixed pattern, a Content-Length, an ETag
                                and a Last-Modified; a Range past the end gets 416 (bytes */N),
                                an If-Range that does not match the ETag gets the whole body
      &range=honor|ignore|wrongstart|norange|wrongtotal  how a Range request is answered (206,
                                  200 and no Accept-Ranges, 206 from 0, 206 without
                                  Content-Range, 206 with another total)
      &rangefail=CODE             a Range request gets that status instead
      &cut=K                      an answer from the start closes after K bytes (a resumed
                                  one is sent whole)
      &rate=B                     at most B bytes a second
      &wait=MS                    the answer starts after MS milliseconds (a far server)
      &disposition=V              a Content-Disposition header with the value V
      &piecefault=K:KIND          the K-th Range request of this name (from 1) is answered
                                  wrongly: KIND full (200 with the whole body), etag (206 with
                                  another ETag), reset (206, half of it, then a reset)
      &slowconn=K&slowrate=B      the K-th connection that asks for this name gets its
                                  answers at B bytes a second
      &fail=N[&status=S][&retryafter=T]  the first N requests of this name get status S
                                  (503) with Retry-After T
      &duplicate=U1,U2,...        Link lines that name those addresses as the same resource
                                  (rel=duplicate, priority in their order)
      &corrupt=K                  the byte at offset K is another in every answer
      &digest=good|bad|content    a Repr-Digest (sha-256 of the whole body, or of another), or a
                                  Content-Digest of this answer's bytes
  /meta4/<name>.meta4?size=N&piece=L&urls=U1,U2,...  a Metalink document of one file
                                <name> (or &name=NAME) of N bytes of the pattern at those addresses (priority
                                in their order), with its sha-256 and that of each L bytes
  /bump/<name>                  the next version of /data/<name>: another ETag, other bytes
                                (and a Last-Modified a day later; /data answers 304 to an
                                If-Modified-Since that is not older)
  /busy                         the most /data answers that were being sent at once since
                                the last /busy, and forgets it
      ?host=H                     the same for the answers to requests with that Host name
                                (the server listens on 127.0.0.2 and 127.0.0.3 too)
  /seen                         the request lines and headers that came since the last /seen
                                (each request, then an empty line), and forgets them
  /echo (any verb)              the method, the request headers and the body, as text
  /auth?user=U&pass=P           401 with a Basic challenge unless those credentials come
  /length0                      200 with a Content-Length of 0
  http://host/path (absolute)   as a proxy: 200 with "proxied <URL>"; /proxied-count tells
                                how many such requests came
      &gzip                       the body gzip-coded for a request that accepts it
  /cookie?set=NAME=VALUE        200 that sets that cookie for the whole site
  /redirect?to=PATH[&code=302]  a redirect to PATH
  /loop                         a redirect to itself, for ever
  /status/<code>                that status with a short text body
  /stall?size=N&ms=M            half the body, a pause of M ms, then the rest
  /answer/<name>?code=C[&size=N][&range=R][&length=L]  status C with N bytes of the pattern
                                (from the first byte of Content-Range R when given), a
                                Content-Length of L (default N) even where C has no body, then
                                the connection closes
"""
import argparse
import base64
import datetime
import email.utils
import gzip
import hashlib
import re
import select
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse
from xml.sax.saxutils import escape

from serving import pattern, serve


# The tables below are shared by the threads that serve connections; every change and every
# read that decides an answer holds this lock.
LOCK = threading.Lock()
PROXIED = []
VERSIONS = {}  # version of each /data/<name>, 1 until bumped
SEEN = []  # what came, for /seen
FAILED = {}  # requests of each /data/<name> refused so far, for &fail
RANGES = {}  # Range requests of each /data/<name> so far, for &piecefault
CONNECTIONS = {}  # connections that asked for each /data/<name> so far, for &slowconn
BUSY = [0, 0]  # /data answers being sent now, and the most at once, for /busy
HOST_BUSY = {}  # the same for each Host name
LAST_MODIFIED = "Tue, 22 Dec 2026 10:00:00 GMT"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out as separate writes: without this the body would wait for the
    # client's delayed acknowledgement of the headers, 40 ms on every answer.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def send_body(self, code, body, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def __getattr__(self, name):
        # Any verb, custom ones included, goes to the same dispatcher.
        if name.startswith("do_"):
            return self.do_GET
        raise AttributeError(name)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        if self.path.startswith("http://"):
            with LOCK:
                PROXIED.append(self.path)
            self.read_body()
            self.send_body(200, ("proxied %s" % self.path).encode(), "text/plain")
            return
        url = urlparse(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        parts = url.path.strip("/").split("/")
        if parts[0] == "busy":
            with LOCK:
                busy = HOST_BUSY.setdefault(query["host"], [0, 0]) if "host" in query else BUSY
                text = "%d\n" % busy[1]
                busy[1] = busy[0]
            self.send_body(200, text.encode(), "text/plain")
            return
        if parts[0] == "seen":
            with LOCK:
                text = "".join(SEEN)
                SEEN.clear()
            self.send_body(200, text.encode(), "text/plain")
            return
        with LOCK:
            SEEN.append("%s %s\n%s\n" % (self.command, self.path, str(self.headers)))
        body_in = self.read_body()
        if parts[0] == "data":
            self.host = self.headers.get("Host", "").rsplit(":", 1)[0]
            with LOCK:
                for busy in (BUSY, HOST_BUSY.setdefault(self.host, [0, 0])):
                    busy[0] += 1
                    busy[1] = max(busy[1], busy[0])
            self.busy = True
            try:
                self.send_data(parts[-1], query)
            finally:
                self.not_busy()
        elif parts[0] == "meta4":
            name = query.get("name") or parts[-1][:-len(".meta4")]
            self.send_body(200, metalink(name, query), "application/metalink4+xml")
        elif parts[0] == "bump":
            with LOCK:
                VERSIONS[parts[1]] = VERSIONS.get(parts[1], 1) + 1
            self.send_body(200, b"bumped\n", "text/plain")
        elif parts[0] == "echo":
            text = "METHOD %s\n%s\n" % (self.command, str(self.headers))
            self.send_body(200, text.encode() + body_in, "text/plain")
        elif parts[0] == "auth":
            expected = "Basic " + base64.b64encode(
                ("%s:%s" % (query.get("user", ""), query.get("pass", ""))).encode()).decode()
            if self.headers.get("Authorization") == expected:
                self.send_body(200, b"welcome\n", "text/plain")
            else:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="test"')
                self.send_header("Content-Length", "7")
                self.end_headers()
                self.wfile.write(b"denied\n")
        elif parts[0] == "proxied-count":
            with LOCK:
                count = len(PROXIED)
            self.send_body(200, str(count).encode(), "text/plain")
        elif parts[0] == "length0":
            self.send_body(200, b"")
        elif parts[0] == "cookie":
            self.send_response(200)
            self.send_header("Set-Cookie", query.get("set", "c=1") + "; Path=/")
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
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
        elif parts[0] == "answer":
            self.send_answer(query)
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

    def send_answer(self, query):
        code = int(query["code"])
        size = int(query.get("size", "12"))
        first = re.match(r"bytes (\d+)-", query.get("range", ""))
        self.send_response(code)
        if "range" in query:
            self.send_header("Content-Range", query["range"])
        self.send_header("Content-Length", query.get("length", str(size)))
        self.send_header("Connection", "close")
        self.end_headers()
        if code >= 200 and code not in (204, 304):
            self.wfile.write(pattern(size, int(first.group(1)) if first else 0))
        self.close_connection = True

    def client_gone(self, wait):
        """Waits out a pause of a paced answer; true as soon as the client has closed its
        connection meanwhile (a cut piece): the answer no longer counts as being sent."""
        ready, _, _ = select.select([self.connection], [], [], wait)
        try:
            if ready and not self.connection.recv(1, socket.MSG_PEEK):
                return True
        except OSError:
            return True
        if ready:  # bytes of a next request: the pause is kept whole
            time.sleep(wait)
        return False

    def not_busy(self):
        # Once for each /data answer: it no longer counts as being sent.
        if getattr(self, "busy", False):
            self.busy = False
            with LOCK:
                BUSY[0] -= 1
                HOST_BUSY[self.host][0] -= 1

    def send_data(self, name, query):
        if "wait" in query:
            time.sleep(int(query["wait"]) / 1000.0)
        size = int(query.get("size", "1000"))
        mode = query.get("range", "honor")
        with LOCK:
            version = VERSIONS.get(name, 1)
        shift = (version - 1) * 7  # each version holds other bytes
        etag = '"%s-%d-v%d"' % (name, size, version)
        # Each later version a day newer.
        modified = email.utils.format_datetime(
            email.utils.parsedate_to_datetime(LAST_MODIFIED) +
            datetime.timedelta(days=version - 1), usegmt=True)
        if "gzip" in query and "gzip" in self.headers.get("Accept-Encoding", ""):
            body = gzip.compress(pattern(size))
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("ETag", etag)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        since = self.headers.get("If-Modified-Since")
        if since and not self.headers.get("Range"):
            try:
                unchanged = (email.utils.parsedate_to_datetime(since) >=
                             email.utils.parsedate_to_datetime(modified))
            except (TypeError, ValueError):
                unchanged = False
            if unchanged:
                self.send_response(304)
                self.send_header("ETag", etag)
                self.send_header("Last-Modified", modified)
                self.end_headers()
                return
        start = 0
        requested = self.headers.get("Range", "")
        match = re.match(r"bytes=(\d+)-(\d*)$", requested)
        if_range = self.headers.get("If-Range")
        if if_range and if_range not in (etag, modified):
            match = None  # the resource changed: the whole of it
        with LOCK:
            refuse = FAILED.get(name, 0) < int(query.get("fail", "0"))
            if refuse:
                FAILED[name] = FAILED.get(name, 0) + 1
        if refuse:
            self.send_response(int(query.get("status", "503")))
            if "retryafter" in query:
                self.send_header("Retry-After", query["retryafter"])
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"try later\n")
            return
        fault = None
        if match:
            with LOCK:
                RANGES[name] = RANGES.get(name, 0) + 1
                ordinal = RANGES[name]
            k, _, kind = query.get("piecefault", "").partition(":")
            if k and int(k) == ordinal:
                fault = kind
                if kind == "full":
                    match = None
                elif kind == "etag":
                    etag = '"%s-%d-other"' % (name, size)
        if not hasattr(self, "ordinal"):  # the first request on this connection
            with LOCK:
                CONNECTIONS[name] = CONNECTIONS.get(name, 0) + 1
                self.ordinal = CONNECTIONS[name]
        if match and "rangefail" in query:
            self.send_body(int(query["rangefail"]), b"try later\n", "text/plain")
            return
        code = 200
        if match and mode != "ignore":
            start = int(match.group(1)) if mode in ("honor", "norange", "wrongtotal") else 0
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            end = int(match.group(2)) if match.group(2) else size - 1
            code = 206
        else:
            end = size - 1
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "ignore":  # a server that ignores ranges does not offer them
            self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Content-Length", str(end + 1 - start))
        if code == 206 and mode != "norange":
            total = size + 1 if mode == "wrongtotal" else size
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, total))
        if "disposition" in query:
            self.send_header("Content-Disposition", query["disposition"])
        for i, other in enumerate(u for u in query.get("duplicate", "").split(",") if u):
            self.send_header("Link", "<%s>; rel=duplicate; pri=%d" % (other, i + 1))
        digest = query.get("digest")
        if digest in ("good", "bad"):
            whole = pattern(size, shift) if digest == "good" else pattern(size, shift + 1)
            value = base64.b64encode(hashlib.sha256(whole).digest()).decode()
            self.send_header("Repr-Digest", "sha-256=:%s:" % value)
        elif digest == "content":
            value = base64.b64encode(hashlib.sha256(pattern(end + 1 - start, shift + start))
                                     .digest()).decode()
            self.send_header("Content-Digest", "sha-256=:%s:" % value)
        self.end_headers()
        rate = int(query.get("rate", "0"))
        if str(self.ordinal) == query.get("slowconn"):
            rate = int(query.get("slowrate", "1000000"))
        cut = int(query.get("cut", "-1")) if code == 200 else -1
        if fault == "reset":
            cut = (end + 1 - start) // 2
        block = pattern(251 * 256)
        chunk = 64 * 1024 if not rate else max(1, min(64 * 1024, rate // 20))
        offset = start
        try:
            while offset <= end:
                n = min(chunk, end + 1 - offset)
                if cut >= 0:
                    n = min(n, start + cut - offset)
                    if n <= 0:
                        self.close_connection = True
                        self.wfile.flush()
                        if fault == "reset":  # a reset, not an orderly end
                            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                       struct.pack("ii", 1, 0))
                            self.connection.close()
                        else:
                            self.connection.shutdown(2)
                        return
                first = (offset + shift) % 251
                data = (block[first:] + block)[:n]
                wrong = int(query.get("corrupt", "-1")) - offset
                if 0 <= wrong < n:
                    data = data[:wrong] + bytes([data[wrong] ^ 0xff]) + data[wrong + 1:]
                if offset + n > end:
                    # The client may ask for its next answer as soon as this arrives, before
                    # this thread runs again.
                    self.not_busy()
                self.wfile.write(data)
                offset += n
                if rate and offset <= end:  # the answer is whole once its last byte went
                    if self.client_gone(n / rate):
                        break
        except OSError:
            pass


def metalink(name, query):
    size = int(query.get("size", "1000"))
    piece = int(query.get("piece", "0"))
    body = pattern(size)
    urls = "".join('<url priority="%d">%s</url>' % (i + 1, escape(u))
                   for i, u in enumerate(query.get("urls", "").split(",")) if u)
    pieces = ""
    if piece:
        pieces = '<pieces type="sha-256" length="%d">%s</pieces>' % (piece, "".join(
            "<hash>%s</hash>" % hashlib.sha256(body[i:i + piece]).hexdigest()
            for i in range(0, size, piece)))
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<metalink xmlns="urn:ietf:params:xml:ns:metalink"><file name="%s">'
            '<size>%d</size><hash type="sha-256">%s</hash>%s%s</file></metalink>' % (
                escape(name), size, hashlib.sha256(body).hexdigest(), pieces, urls)).encode()


class Server(ThreadingHTTPServer):
    # Room for many clients connecting at once: with the default of 5 the kernel drops the
    # rest of their first packets, and each waits a second to send it again.
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that goes away mid-answer (a test that stops a download) is no error.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    # The same answers on two more loopback addresses and that port, where it is free there:
    # three hosts for what is counted per host.
    servers = [server]
    for address in ("127.0.0.2", "127.0.0.3"):
        try:
            servers.append(Server((address, server.server_address[1]), Handler))
        except OSError:
            pass
    for s in servers:
        s.daemon_threads = True
        if args.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.tls[0], args.tls[1])
            s.socket = context.wrap_socket(s.socket, server_side=True)
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    serve(server)


if __name__ == "__main__":
    main()
