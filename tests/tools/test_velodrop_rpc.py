#!/usr/bin/env python3
"""velodrop --headless with its aria2 JSON-RPC endpoint: what real clients send (aria2.js,
aria2p, AriaNg, the browser extensions) and what an attacker's page would, each row with the
answer it must get; the notifications over a WebSocket; an aria2.js session over HTTP and
over a WebSocket with the saved bytes checked, and the same session against Debian's aria2c
as the reference for statuses and keys.

Each test runs the program in a folder of its own (a portable copy: Options.ini beside it)
and with no session bus, so it runs alone.

Usage: test_velodrop_rpc.py VELODROP NPM_FOLDER [Class.test]
"""
import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "servers"))
import test_velodrop_get as base  # noqa: E402  (its server)
from serving import pattern  # noqa: E402

PROGRAM = NPM = None
SECRET = "s3cret-token"
ALLOWED = "http://ui.example"
SESSION = os.path.join(HERE, "..", "remote", "aria2_session.js")


def call(method, *params, token=SECRET, id_="t"):
    message = {"jsonrpc": "2.0", "id": id_, "method": method,
               "params": (["token:" + token] if token else []) + list(params)}
    return json.dumps(message)


class Endpoint:
    """The headless program on an ephemeral port of its own."""

    def __init__(self, root, *extra):
        self.app = os.path.join(root, "app")
        self.files = os.path.join(root, "files")
        os.makedirs(self.app)
        os.makedirs(self.files)
        program = os.path.join(self.app, "velodrop")
        shutil.copy(PROGRAM, program)
        with open(os.path.join(self.app, "Options.ini"), "w") as f:
            f.write("[Settings]\nDownloadDir=%s\nJobs=3\n" % self.files)
        self.env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        self.env.update(HOME=root, XDG_CONFIG_HOME=os.path.join(root, "config"),
                        XDG_DATA_HOME=os.path.join(root, "data"))
        self.command = [program, "--headless", "--enable-rpc", "--rpc-listen-port", "0",
                        "--rpc-secret", SECRET, "--rpc-allow-origin", ALLOWED, *extra]
        self.start()

    def start(self):
        self.process = subprocess.Popen(self.command, env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        found = re.search(r":(\d+)/jsonrpc", line)
        if not found:
            self.process.kill()
            raise AssertionError("no endpoint: " + line + self.process.stderr.read())
        self.port = int(found.group(1))

    def close(self):
        self.process.terminate()
        _, err = self.process.communicate(timeout=30)
        return self.process.returncode, err

    def request(self, method, body=b"", headers=None, path="/jsonrpc"):
        """Status, headers and body of one request sent as it is, Host and all."""
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        head = {"Host": "127.0.0.1:%d" % self.port}
        head.update(headers or {})
        if isinstance(body, str):
            body = body.encode()
        if method in ("POST",) and "Content-Length" not in head and \
                "Transfer-Encoding" not in head:
            head["Content-Length"] = str(len(body))
        lines = ["%s %s HTTP/1.1" % (method, path)]
        lines += ["%s: %s" % kv for kv in head.items() if kv[1] is not None]
        raw.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        answer = b""
        try:
            while True:
                chunk = raw.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except socket.timeout:
            pass
        raw.close()
        head_part, _, rest = answer.partition(b"\r\n\r\n")
        first, *fields = head_part.decode("latin-1").split("\r\n")
        status = int(first.split()[1]) if first else 0
        got = {}
        for field in fields:
            name, _, value = field.partition(":")
            got[name.strip().lower()] = value.strip()
        return status, got, rest.decode("utf-8", "replace")


class WebSocket:
    """A WebSocket client of the standard library's sockets: the handshake, masked text
    frames out, and the server's text frames in."""

    def __init__(self, port, origin=None, host=None):
        self.raw = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET /jsonrpc HTTP/1.1", "Host: %s" % (host or "127.0.0.1:%d" % port),
                 "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                 "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append("Origin: " + origin)
        self.raw.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.raw.recv(1)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split()[1]) if head else 0
        self.buffer = b""

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        self.raw.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.raw.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self, timeout=10):
        self.raw.settimeout(timeout)
        first, second = self._read(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        return json.loads(self._read(length).decode())

    def messages(self, seconds):
        """Everything that comes within the time."""
        got = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                got.append(self.receive(timeout=max(0.01, end - time.monotonic())))
            except (socket.timeout, EOFError):
                break
        return got

    def close(self):
        self.raw.close()


class Protocol(base.ServedTestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        self.endpoint = Endpoint(self.root.name)

    def tearDown(self):
        code, err = self.endpoint.close()
        self.root.cleanup()
        self.assertEqual(code, 0, err)

    def test_rows_of_clients_and_of_attacking_pages(self):
        port = self.endpoint.port
        version = call("aria2.getVersion")
        rows = [
            # name, method, headers, body, status, a part of the body, ACAO
            ("aria2.js", "POST", {"Content-Type": "application/json"}, version, 200,
             '"result"', None),
            ("aria2p: no Content-Type, id -1", "POST", {},
             call("aria2.getGlobalStat", id_=-1), 200, '"id":-1', None),
            ("AriaNg: a base64 id", "POST", {"Origin": ALLOWED},
             call("aria2.tellActive", id_="QXJpYU5nXzE2"), 200, '"id":"QXJpYU5nXzE2"',
             ALLOWED),
            ("an extension of Chromium", "POST", {"Origin": "chrome-extension://abcdef"},
             version, 200, '"result"', "chrome-extension://abcdef"),
            ("an extension of Firefox", "POST", {"Origin": "moz-extension://1234"},
             version, 200, '"result"', "moz-extension://1234"),
            ("the endpoint's own page", "POST", {"Origin": "http://127.0.0.1:%d" % port},
             version, 200, '"result"', "http://127.0.0.1:%d" % port),
            ("a page's cross-site text/plain POST", "POST",
             {"Origin": "http://evil.example", "Content-Type": "text/plain"},
             call("aria2.addUri", ["http://evil.example/x"]), 403, "evil.example", None),
            ("a sandboxed frame", "POST", {"Origin": "null"}, version, 403, "null", None),
            ("DNS rebinding", "POST", {"Host": "evil.example:%d" % port}, version, 403,
             "Host", None),
            ("a Host of another port", "POST", {"Host": "127.0.0.1:1"}, version, 403, "Host",
             None),
            ("JSONP", "GET?", {}, "", 405, "POST", None),
            ("a preflight of an allowed page", "OPTIONS",
             {"Origin": ALLOWED, "Access-Control-Request-Method": "POST"}, "", 204, "",
             ALLOWED),
            ("a preflight of another page", "OPTIONS",
             {"Origin": "http://evil.example", "Access-Control-Request-Method": "POST"}, "",
             403, "", None),
            ("a body over 1 MiB", "POST", {}, "[" + " " * (1 << 20) + "]", 413, "1 MiB", None),
            ("a chunked body", "POST", {"Transfer-Encoding": "chunked"}, "0\r\n\r\n", 411,
             "Content-Length", None),
            ("another path", "POST /rpc", {}, version, 404, "/jsonrpc", None),
            ("an unknown method", "POST", {}, call("aria2.nosuch"), 400, "No such method",
             None),
            ("out climbs out of dir", "POST", {},
             call("aria2.addUri", [self.server.url("/data/x?size=10")], {"out": "../x"}), 400,
             "out must be a plain file name", None),
            ("dir outside the allowed folders", "POST", {},
             call("aria2.addUri", [self.server.url("/data/x?size=10")], {"dir": "/tmp"}), 400,
             "dir is not a folder", None),
        ]
        for name, method, headers, body, status, part, acao in rows:
            with self.subTest(name):
                path = "/jsonrpc"
                if method == "GET?":
                    method = "GET"
                    path = "/jsonrpc?method=aria2.getVersion&id=1&jsoncallback=cb&params=" + \
                        base64.b64encode(b'["token:%s"]' % SECRET.encode()).decode()
                elif " " in method:
                    method, path = method.split(" ")
                got, fields, text = self.endpoint.request(method, body, headers, path)
                self.assertEqual(got, status, text)
                self.assertIn(part, text)
                self.assertEqual(fields.get("access-control-allow-origin"), acao)
        # Nothing an attacker sent joined the list.
        got, _, text = self.endpoint.request("POST", call("aria2.tellWaiting", 0, 100))
        self.assertEqual(json.loads(text)["result"], [])

    def test_websocket_handshakes_are_judged_as_requests_are(self):
        port = self.endpoint.port
        for name, origin, host, status in [
                ("a page of another site", "http://evil.example", None, 403),
                ("DNS rebinding", None, "evil.example:%d" % port, 403),
                ("an extension", "chrome-extension://abcdef", None, 101),
                ("an allowed page", ALLOWED, None, 101)]:
            with self.subTest(name):
                ws = WebSocket(port, origin=origin, host=host)
                self.assertEqual(ws.status, status)
                ws.close()

    def test_a_wrong_secret_is_answered_after_a_second(self):
        start = time.monotonic()
        got, _, text = self.endpoint.request("POST", call("aria2.getVersion", token="wrong"))
        self.assertGreaterEqual(time.monotonic() - start, 0.9)
        self.assertEqual(got, 400)
        self.assertIn("Unauthorized", text)

    def test_notifications_go_only_to_sockets_that_gave_the_secret(self):
        port = self.endpoint.port
        trusted = WebSocket(port)
        trusted.send(call("aria2.getVersion"))
        self.assertIn("result", trusted.receive())
        stranger = WebSocket(port)
        stranger.send(call("aria2.getVersion", token="wrong"))
        self.assertIn("error", stranger.receive())
        # A right secret later does not make the stranger one the notifications go to.
        stranger.send(call("aria2.getVersion"))
        self.assertIn("result", stranger.receive())
        trusted.send(call("aria2.addUri", [self.server.url("/data/n.bin?size=20000")]))
        gid = trusted.receive()["result"]
        told = [m for m in trusted.messages(3) if m.get("method")]
        self.assertIn({"jsonrpc": "2.0", "method": "aria2.onDownloadComplete",
                       "params": [{"gid": gid}]}, told)
        self.assertIn("aria2.onDownloadStart", [m["method"] for m in told])
        self.assertEqual(stranger.messages(0.5), [])
        with open(os.path.join(self.endpoint.files, "n.bin"), "rb") as f:
            self.assertEqual(f.read(), pattern(20000))
        trusted.close()
        stranger.close()

    def test_the_gid_and_the_download_outlive_a_restart(self):
        got, _, text = self.endpoint.request("POST", call(
            "aria2.addUri", [self.server.url("/data/r.bin?size=30000")], {"pause": "true"}))
        gid = json.loads(text)["result"]
        code, err = self.endpoint.close()
        self.assertEqual(code, 0, err)
        self.endpoint.start() # the same folder, the program started again
        got, _, text = self.endpoint.request("POST",
                                             call("aria2.tellStatus", gid, ["gid", "status"]))
        self.assertEqual(json.loads(text)["result"], {"gid": gid, "status": "paused"})


class Settings(unittest.TestCase):
    def run_program(self, root, *args):
        app = os.path.join(root, "app")
        os.makedirs(app, exist_ok=True)
        program = os.path.join(app, "velodrop")
        if not os.path.exists(program):
            shutil.copy(PROGRAM, program)
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(HOME=root, XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"))
        return subprocess.Popen([program, "--headless", "--enable-rpc", "--rpc-listen-port", "0",
                                 *args], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def test_unsafe_settings_are_refused_with_the_reason(self):
        for name, args, part in [
                ("every address without TLS", ["--rpc-listen-all"], "TLS"),
                ("any origin", ["--rpc-allow-origin", "*"], "never *"),
                ("an empty secret", ["--rpc-secret="], "not empty")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                p = self.run_program(root, *args)
                _, err = p.communicate(timeout=30)
                self.assertEqual(p.returncode, 2, err)
                self.assertIn(part, err)

    def test_without_a_bus_a_second_program_keeps_no_list(self):
        with tempfile.TemporaryDirectory() as root:
            first = self.run_program(root)
            try:
                listed = os.path.join(root, "data", "Velodrop", "downloads.db.lock")
                end = time.monotonic() + 30
                while time.monotonic() < end and not os.path.exists(listed):
                    time.sleep(0.05)
                second = self.run_program(root)
                time.sleep(1)
                second.send_signal(signal.SIGTERM)
                _, err = second.communicate(timeout=30)
                self.assertIn("is not kept by this Velodrop: it is in use by process %d"
                              % first.pid, err)
            finally:
                first.send_signal(signal.SIGTERM)
                first.communicate(timeout=30)

    def test_every_address_is_served_over_tls_only(self):
        import ssl
        with tempfile.TemporaryDirectory() as root:
            ca, _, certificate, key = base.make_authority(root)
            p = self.run_program(root, "--rpc-listen-all", "--rpc-certificate", certificate,
                                 "--rpc-private-key", key, "--rpc-secret", SECRET)
            try:
                line = p.stderr.readline()
                self.assertIn("https://", line)
                port = int(re.search(r":(\d+)/jsonrpc", line).group(1))
                context = ssl.create_default_context(cafile=ca)
                connection = http.client.HTTPSConnection("127.0.0.1", port, context=context,
                                                         timeout=10)
                connection.request("POST", "/jsonrpc", call("aria2.getVersion"))
                answer = connection.getresponse()
                self.assertEqual(answer.status, 200)
                self.assertIn("result", json.loads(answer.read()))
                # Plain HTTP on that port gets nothing.
                raw = socket.create_connection(("127.0.0.1", port), timeout=5)
                raw.sendall(b"POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            b"Content-Length: 2\r\n\r\n{}")
                try:
                    got = raw.recv(100)
                except (ConnectionResetError, socket.timeout):
                    got = b""
                self.assertNotIn(b"HTTP/1.1 200", got)
                raw.close()
            finally:
                p.terminate()
                p.communicate(timeout=30)


class Session(base.ServedTestCase):
    maxDiff = None
    """aria2.js, from npm, driving a session; Debian's aria2c is the reference."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.isdir(os.path.join(NPM, "node_modules", "aria2")):
            subprocess.run(["npm", "install", "--prefix", NPM, "--no-audit", "--no-fund",
                            "aria2@4.1.2"], check=True, capture_output=True, timeout=300)

    def run_session(self, port, secret, transport, folder):
        whole = self.server.url("/data/whole.bin?size=300000")
        slow = self.server.url("/data/slow.bin?size=4000000&rate=200000")
        env = dict(os.environ, NODE_PATH=os.path.join(NPM, "node_modules"))
        result = subprocess.run(["node", SESSION, str(port), secret, transport, whole, slow,
                                 folder], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def velodrop(self, transport):
        with tempfile.TemporaryDirectory() as root:
            endpoint = Endpoint(root)
            try:
                out = self.run_session(endpoint.port, SECRET, transport, endpoint.files)
                with open(os.path.join(endpoint.files, "whole.bin"), "rb") as f:
                    self.assertEqual(f.read(), pattern(300000))
            finally:
                code, err = endpoint.close()
            self.assertEqual(code, 0, err)
            return out

    def aria2c(self, transport):
        with tempfile.TemporaryDirectory() as folder:
            probe = socket.socket()
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            probe.close()
            reference = subprocess.Popen(
                ["aria2c", "--enable-rpc", "--rpc-listen-port", str(port), "--rpc-secret",
                 SECRET, "-d", folder, "--quiet=true", "--no-conf"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                end = time.monotonic() + 10
                while time.monotonic() < end:
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                        break
                    except OSError:
                        time.sleep(0.05)
                return self.run_session(port, SECRET, transport, folder)
            finally:
                reference.terminate()
                reference.wait(timeout=10)

    def test_over_http_as_aria2c_answers(self):
        ours = self.velodrop("http")
        theirs = self.aria2c("http")
        self.assertEqual(ours.pop("versionKeys"), theirs.pop("versionKeys"))
        for out in (ours, theirs):
            out["complete"].pop("path")
        self.assertEqual(ours, theirs)

    def test_over_a_websocket_with_notifications_as_aria2c_tells_them(self):
        ours = self.velodrop("ws")
        theirs = self.aria2c("ws")
        for out in (ours, theirs):
            out.pop("versionKeys")
            out["complete"].pop("path")
        self.assertEqual(ours, theirs)
        self.assertIn("onDownloadComplete:whole", ours["told"])


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    # What the programs keep for later goes to a folder of this run, not the user's cache.
    CACHE = tempfile.TemporaryDirectory()
    os.environ["XDG_CACHE_HOME"] = CACHE.name
    NPM = sys.argv.pop(1)
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
        os.environ.pop(name, None)
    unittest.main()
