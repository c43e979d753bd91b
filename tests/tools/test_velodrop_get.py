#!/usr/bin/env python3
"""velodrop-get end to end, against the scripted HTTP server on 127.0.0.1.

Usage: test_velodrop_get.py VELODROP_GET
"""
import fcntl
import hashlib
import itertools
import os
import pty
import random
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import urllib.request
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "servers", "http_server.py")
TOOL = None

sys.path.insert(0, os.path.join(HERE, "..", "servers"))
from serving import pattern  # noqa: E402  (the servers' own body pattern)

ETAG_DATE = "Tue, 22 Dec 2026 10:00:00 GMT"
# The tool retries a failure that may pass; the tests keep its pauses short.
FAST_RETRIES = ["--retry-delay", "0.01"]


def file_identity(path):
    """What a mark records of the file it is written on: device, inode and birth time."""
    st = os.lstat(path)
    identity = "%d:%d:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    born = subprocess.run(["stat", "-c", "%.9W", path], capture_output=True, text=True,
                          check=True).stdout.strip()
    if born not in ("0", "-") and not born.startswith("0."):
        seconds, _, fraction = born.partition(".")
        identity += "@%s.%d" % (seconds, int(fraction or "0"))
    return identity


def make_partial(path, data, url, length=None, validator=None):
    """A file as an unfinished download of url leaves it: the data and its mark."""
    with open(path, "wb") as f:
        f.write(data)
    values = {"url": url, "length": length, "validator": validator,
              "file": file_identity(path)}
    mark = "".join("%s %s\n" % (key, quote(str(value), safe=""))
                   for key, value in values.items() if value is not None)
    os.setxattr(path, "user.velodrop.mark", mark.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_on_terminal(command, columns=80):
    """Runs the command with its standard error on a pseudo-terminal of that width; answers
    its exit code and all it printed there."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=follower)
    os.close(follower)
    printed = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the other end has closed
            break
        if not chunk:
            break
        printed += chunk
    os.close(leader)
    return process.wait(timeout=60), printed


class Server:
    def __init__(self, tls=None, script=SERVER):
        self.tls = tls
        self.script = script

    def __enter__(self):
        command = [sys.executable, self.script] + (["--tls", *self.tls] if self.tls else [])
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        self.port = int(line.split()[1])
        return self

    def url(self, path, host="127.0.0.1"):
        return "%s://%s:%d%s" % ("https" if self.tls else "http", host, self.port, path)

    def busy(self):
        """The most /data answers sent at once since it was last asked."""
        with urllib.request.urlopen(self.url("/busy")) as answer:
            return int(answer.read().decode().strip())

    def busy_on(self, host):
        """The same for the answers to one host name."""
        with urllib.request.urlopen(self.url("/busy?host=" + host)) as answer:
            return int(answer.read().decode().strip())

    def seen(self):
        """What the server received since it was last asked."""
        with urllib.request.urlopen(self.url("/seen")) as answer:
            return answer.read().decode()

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def make_authority(folder):
    """A private certificate authority and a server certificate for 127.0.0.1 signed by it;
    answers the authority's file, a c_rehash-style folder of it, and the server's pair."""
    def openssl(*args):
        return subprocess.run(["openssl", *args], check=True, capture_output=True,
                              text=True).stdout
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    f = lambda name: os.path.join(folder, name)  # noqa: E731
    openssl("req", "-x509", *key, "-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "2",
            "-subj", "/CN=Velodrop Test Authority", "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *key, "-keyout", f("server.key"), "-out", f("server.csr"),
            "-subj", "/CN=127.0.0.1")
    with open(f("server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
            "-CAcreateserial", "-out", f("server.pem"), "-days", "2", "-extfile",
            f("server.ext"))
    os.mkdir(f("cas"))
    digest = openssl("x509", "-hash", "-noout", "-in", f("ca.pem")).strip()
    with open(f("ca.pem"), "rb") as src, open(os.path.join(f("cas"), digest + ".0"), "wb") as d:
        d.write(src.read())
    return f("ca.pem"), f("cas"), f("server.pem"), f("server.key")


class ServedTestCase(unittest.TestCase):
    """Tests against one scripted server of their own, started for the class."""
    @classmethod
    def setUpClass(cls):
        cls.server = Server().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)


class VelodropGet(ServedTestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def run_tool(self, *args, timeout=60):
        return subprocess.run([TOOL, *FAST_RETRIES, "-d", self.folder.name, *args], capture_output=True,
                              text=True, timeout=timeout)

    def test_downloads_into_the_folder(self):
        result = self.run_tool(self.server.url("/data/a.bin?size=300000"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.folder.name, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), pattern(300000))

    def test_killed_at_twenty_random_points_resumes_to_an_identical_file(self):
        size = 256 << 20
        url = self.server.url("/data/k.bin?size=%d&rate=%d" % (size, 128 << 20))
        target = os.path.join(self.folder.name, "k.bin")
        rng = random.Random(20261222)
        for point in sorted(rng.randrange(1 << 20, size - (32 << 20)) for _ in range(20)):
            process = subprocess.Popen([TOOL, *FAST_RETRIES, "-q", "-d", self.folder.name, url])
            deadline = time.time() + 60
            while time.time() < deadline and process.poll() is None:
                if os.path.exists(target) and os.path.getsize(target) >= point:
                    break
                time.sleep(0.005)
            process.send_signal(signal.SIGKILL)
            process.wait()
        result = self.run_tool("-q", url, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(target, "rb") as f:
            got = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(got, hashlib.sha256(pattern(size)).hexdigest())

    def test_beyond_four_gigabytes_in_bounded_memory(self):
        size = 4500000000
        process = subprocess.Popen([TOOL, *FAST_RETRIES, "-q", "-o", "-",
                                    self.server.url("/data/huge.bin?size=%d" % size)],
                                   stdout=subprocess.PIPE)
        total = 0
        while True:
            block = process.stdout.read(1 << 20)
            if not block:
                break
            total += len(block)
        self.assertEqual(process.wait(timeout=120), 0)
        self.assertEqual(total, size)
        if not os.environ.get("VELODROP_SANITIZED"):
            peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            self.assertLess(peak_kib, 64 << 10, "peak memory stays bounded")

    def test_standard_output(self):
        result = subprocess.run([TOOL, *FAST_RETRIES, "-q", "-o", "-", self.server.url("/data/o.bin?size=70000")],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, pattern(70000))
        self.assertEqual(os.listdir(self.folder.name), [])

    def test_local_file_url(self):
        with tempfile.TemporaryDirectory() as source_dir:
            source = os.path.join(source_dir, "local.bin")
            with open(source, "wb") as f:
                f.write(pattern(123457))
            result = self.run_tool("file://" + source)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(self.folder.name, "local.bin"), "rb") as f:
                self.assertEqual(f.read(), pattern(123457))

    def test_proxy_receives_the_request(self):
        result = self.run_tool("--proxy", "127.0.0.1:%d" % self.server.port,
                               "http://example.invalid/via.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.folder.name, "via.txt"), "rb") as f:
            self.assertEqual(f.read(), b"proxied http://example.invalid/via.txt")

    def test_failure_exits_non_zero_with_the_reason(self):
        result = self.run_tool(self.server.url("/data/ok.bin"), self.server.url("/status/404"))
        self.assertEqual(result.returncode, 8)
        self.assertIn("HTTP 404 Not Found", result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.folder.name, "ok.bin")))

    def test_exit_codes_and_the_lines_that_say_why(self):
        plain = os.path.join(self.folder.name, "plain")
        open(plain, "w").close()
        ok = self.server.url("/data/ok.bin?size=100")
        # (what, arguments, exit code, text on standard error)
        rows = [
            ("unknown option", ["--no-such-option", ok], 2, "Unknown option 'no-such-option'"),
            ("missing value", [ok, "-j"], 2, "Missing value after '-j'"),
            ("no URL", [], 2, "no URL to download"),
            ("empty URL", [ok, " "], 2, "an empty URL names nothing to download"),
            ("range into a folder", ["-r", "0-9", ok], 2, "-r writes a part"),
            ("folder not made", ["-d", os.path.join(plain, "sub"), ok], 3,
             "cannot make the folder %s: Not a directory" % os.path.join(plain, "sub")),
            ("refused", ["http://127.0.0.1:1/x.bin"], 4,
             "velodrop-get: http://127.0.0.1:1/x.bin: Failed to connect to 127.0.0.1 port 1: "
             "Connection refused"),
            ("bad URL", ["ht!tp://x/y.bin"], 7, "ht!tp://x/y.bin: URL using bad or illegal format"),
            ("refused proxy", ["--proxy", "127.0.0.1:1", ok], 4,
             "Failed to connect to the proxy 127.0.0.1:1: Connection refused"),
            ("not found", [self.server.url("/status/404")], 8, "HTTP 404 Not Found"),
            ("digest", ["--checksum", "sha-256=" + "0" * 64, ok], 9,
             "digest is not the one it should have"),
            ("server failure", ["-t", "1", self.server.url("/status/503")], 8,
             "HTTP 503 Service Unavailable"),
            ("cut short", ["-t", "1", self.server.url("/data/cut.bin?size=5000&cut=2048")], 4,
             "was cut, or its answer is broken (2.0 KiB kept; run again to resume)"),
            # A drip is a stall, by the speed it keeps over the stall time-out.
            ("a drip", ["-t", "1", "--stall-timeout", "1", "--speed-limit", "1000",
                        self.server.url("/data/drip.bin?size=100000&rate=200")], 4,
             "Timed out waiting for data from 127.0.0.1"),
        ]
        for name, arguments, code, text in rows:
            with self.subTest(name):
                started = time.monotonic()
                result = self.run_tool(*arguments)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(text, result.stderr)
                # No result numbers of the component's, and a refusal is not tried again.
                self.assertNotRegex(result.stderr, r"-\d{6,}|0x8\d")
                self.assertNotIn("retrying", result.stderr)

    def test_closed_pipe_is_a_failed_write(self):
        url = self.server.url("/data/pipe.bin?size=20000000")
        process = subprocess.Popen([TOOL, "-q", "-o", "-", url], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.read(1000)
        process.stdout.close()  # the reader goes away mid-download
        self.assertEqual(process.wait(timeout=60), 3)
        self.assertIn(b"cannot write standard output: Broken pipe", process.stderr.read())
        process.stderr.close()

    def test_retries_are_announced_and_bounded(self):
        # (what, arguments, path, exit code, the retry lines, their waits in seconds)
        rows = [
            ("tries", ["-t", "3", "--retry-delay", "0.05"], "/data/t.bin?fail=5", 8,
             ["(2 of 3): HTTP 503 Service Unavailable", "(3 of 3): HTTP 503 Service Unavailable"],
             [0.05, 0.1]),
            ("a server's wait, capped", ["-t", "2", "--retry-max-wait", "0.2"],
             "/data/w.bin?fail=1&retryafter=3600", 0, ["(2 of 2): HTTP 503"], [0.2]),
            ("no time left for waits", ["-t", "5", "--retry-max-time", "0.3",
                                        "--retry-delay", "0.2"], "/data/m.bin?fail=5", 8,
             ["(2 of 5)"], [0.2]),
            ("refused, asked for", ["-t", "2", "--retry-connrefused", "--retry-delay", "0.05"],
             None, 4, ["(2 of 2): Failed to connect to 127.0.0.1 port 1: Connection refused"],
             [0.05]),
        ]
        for name, arguments, path, code, lines, waits in rows:
            with self.subTest(name):
                url = self.server.url(path) if path else "http://127.0.0.1:1/r.bin"
                started = time.monotonic()
                result = subprocess.run([TOOL, "-d", self.folder.name, *arguments, url],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, code, result.stderr)
                said = [l for l in result.stderr.splitlines() if ": retrying in " in l]
                self.assertEqual(len(said), len(lines), result.stderr)
                for line, wanted, wait in zip(said, lines, waits):
                    self.assertTrue(line.startswith(url + ": retrying in %g s " % wait), line)
                    self.assertIn(wanted, line)
                self.assertLess(time.monotonic() - started, 10)

    def test_progress_line_fits_the_terminal(self):
        name = "a-name-far-longer-than-a-narrow-terminal-is-wide-%d.iso"
        for columns in (40, 120):
            with self.subTest(columns=columns):
                urls = [self.server.url("/data/%s?size=2000000&rate=2000000" % (name % i))
                        for i in range(2)]
                # Refused once (the server counts by name), then answered.
                again = "again-%d.bin?size=1000&fail=1" % columns
                urls.append(self.server.url("/data/" + again))
                code, printed = run_on_terminal(
                    [TOOL, "--retry-delay", "0.3", "-d",
                     os.path.join(self.folder.name, str(columns)), "-j", "3", *urls], columns)
                self.assertEqual(code, 0, printed)
                text = printed.decode()
                # Each redraw of the live line: what follows a carriage return and a clear, up
                # to the next one; a line of its own ends with a line break instead.
                drawn = [part for part in text.split("\r\x1b[K")[1:]
                         if part and "\n" not in part]
                self.assertTrue(drawn, "the live line was drawn")
                self.assertLessEqual(max(len(part) for part in drawn), columns - 1, drawn)
                self.assertTrue(any(part.startswith("2 downloads") for part in drawn), drawn)
                self.assertIn(again + ": retrying in 0.3 s (2 of 6): HTTP 503 Service Unavailable",
                              text)

    def test_verbose_shows_the_headers_with_secrets_masked(self):
        url = self.server.url("/auth?user=me&pass=s3cret")
        result = self.run_tool("-v", "-u", "me:s3cret", "-H", "Cookie: session=abc123", url)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.splitlines()
        self.assertIn("> GET /auth?user=me&pass=s3cret HTTP/1.1", lines)
        self.assertIn("< HTTP/1.1 401 Unauthorized", lines)
        self.assertIn("< HTTP/1.1 200 OK", lines)
        self.assertIn("> Authorization: Basic ***", lines)
        self.assertIn("> Cookie: ***", lines)
        for secret in ("bWU6czNjcmV0", "abc123"):  # the credentials' Base64, the cookie
            self.assertNotIn(secret, result.stderr)
        failed = self.run_tool("-v", "http://127.0.0.1:1/x.bin")
        self.assertIn("Failed to connect to 127.0.0.1 port 1: Connection refused "
                      "[result 0x800c0004]", failed.stderr)

    def test_netrc_credentials_go_only_to_their_machine(self):
        netrc = os.path.join(self.folder.name, "netrc")
        url = self.server.url("/auth?user=me&pass=s3cret")
        # (the machines of the file, exit code)
        rows = [("127.0.0.1", 0), ("localhost", 6), ("127.0.0.2", 6)]
        for machine, code in rows:
            with self.subTest(machine=machine):
                with open(netrc, "w") as f:
                    f.write("machine %s login me password s3cret\n" % machine)
                result = self.run_tool("-q", "--netrc-file", netrc,
                                       "-o", os.path.join(self.folder.name, "n.txt"), url)
                self.assertEqual(result.returncode, code, result.stderr)
        # A redirect to another origin takes no credentials of the first along.
        with open(netrc, "w") as f:
            f.write("machine 127.0.0.1 login me password s3cret\n")
        with Server() as other:
            there = other.url("/data/there.bin?size=10", host="localhost")
            other.seen()
            result = self.run_tool("-q", "--netrc-file", netrc,
                                   "-o", os.path.join(self.folder.name, "there.bin"),
                                   self.server.url("/redirect?to=" + quote(there, safe="")))
            self.assertEqual(result.returncode, 0, result.stderr)
            seen = other.seen()
            self.assertIn("GET /data/there.bin", seen)
            self.assertNotIn("Authorization", seen)
        self.assertEqual(self.run_tool("--netrc-file", netrc + ".none", url).returncode, 2)

    def test_a_fresh_link_resumes_the_same_resource_only(self):
        # A signed or expiring link renewed: the same path, another query.
        # (what, the new link's size, the files after); the server decides by If-Range.
        rows = [("the same resource", 200000, {"file.iso": pattern(200000)}),
                ("another resource", 200001,
                 {"file.iso": pattern(50000), "file (1).iso": pattern(200001)})]
        for name, size, files in rows:
            with self.subTest(name):
                folder = os.path.join(self.folder.name, name)
                cut = self.run_tool("-q", "-t", "1", "-d", folder, self.server.url(
                    "/data/file.iso?size=200000&token=old&cut=50000"))
                self.assertEqual(cut.returncode, 4, cut.stderr)
                self.server.seen()
                fresh = self.server.url("/data/file.iso?size=%d&token=new" % size)
                result = self.run_tool("-q", "-d", folder, fresh)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(os.listdir(folder)), sorted(files))
                for file_name, content in files.items():
                    self.assertEqual(read(os.path.join(folder, file_name)), content, file_name)
                seen = self.server.seen()
                self.assertIn("GET /data/file.iso?size=%d&token=new" % size, seen)
                self.assertIn("Range: bytes=50000-", seen)
                self.assertIn('If-Range: "file.iso-200000-v1"', seen)
        # The old link's part stays marked as its own: that link still resumes it.
        folder = os.path.join(self.folder.name, "another resource")
        again = self.run_tool("-q", "-d", folder,
                              self.server.url("/data/file.iso?size=200000&token=old"))
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(read(os.path.join(folder, "file.iso")), pattern(200000))

    def test_cookies_go_by_the_rules_and_are_saved(self):
        jar = os.path.join(self.folder.name, "cookies.txt")
        with open(jar, "w") as f:
            f.write("# Netscape HTTP Cookie File\n"
                    "127.0.0.1\tFALSE\t/data\tFALSE\t0\tloaded\tyes\n")
        saved = os.path.join(self.folder.name, "saved.txt")
        with Server() as other:
            urls = [self.server.url("/cookie?set=" + quote("sid=s1", safe="")),
                    self.server.url("/data/c1.bin?size=10"),  # the path of the loaded one
                    self.server.url("/status/204"),  # another path: only the one set
                    other.url("/data/c2.bin?size=10", host="localhost")]  # another host
            self.server.seen()
            other.seen()
            result = self.run_tool("-q", "-j", "1", "--load-cookies", jar, "--save-cookies",
                                   saved, *urls)
            self.assertEqual(result.returncode, 8, result.stderr)  # the 204 saves nothing
            cookies = {}  # the Cookie lines each path was sent with
            for line in self.server.seen().splitlines():
                if line.startswith("GET "):
                    path = cookies.setdefault(line.split()[1], [])
                elif line.startswith("Cookie:"):
                    path.append(line)
            # The longer path first, as RFC 6265 orders them.
            self.assertEqual(cookies["/data/c1.bin?size=10"], ["Cookie: loaded=yes; sid=s1"])
            self.assertEqual(cookies["/status/204"], ["Cookie: sid=s1"])
            self.assertNotIn("Cookie:", other.seen())
        with open(saved) as f:
            lines = [l.split("\t") for l in f.read().splitlines() if l and not l.startswith("#")]
        self.assertIn(["127.0.0.1", "FALSE", "/", "FALSE", "0", "sid", "s1"], lines)
        self.assertIn(["127.0.0.1", "FALSE", "/data", "FALSE", "0", "loaded", "yes"], lines)
        self.assertEqual(self.run_tool("--load-cookies", jar + ".none", urls[1]).returncode, 2)

    def test_timestamping_fetches_only_what_is_newer(self):
        # A dotless last segment names the file as much as a dotted one: the file looked for
        # is the one saved.
        for saved in ("stamped.bin", "stamped-tool"):
            with self.subTest(saved):
                self.check_timestamping(saved)

    def check_timestamping(self, saved):
        url = self.server.url("/data/%s?size=300" % saved)
        target = os.path.join(self.folder.name, saved)
        first = self.run_tool("-N", url)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(read(target), pattern(300))
        # The server's time, as wget keeps it: Tue, 22 Dec 2026 10:00:00 GMT.
        self.assertEqual(os.stat(target).st_mtime, 1797933600)
        # (what, whether the server has a newer version, the line, the time after)
        rows = [("unchanged", False, "unchanged " + target, 1797933600),
                ("newer", True, "saved " + target, 1797933600 + 86400)]
        for name, bump, line, mtime in rows:
            with self.subTest(name):
                if bump:
                    read_url = urllib.request.urlopen(self.server.url("/bump/" + saved))
                    read_url.read()
                    read_url.close()
                self.server.seen()
                result = self.run_tool("-N", url)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(line, result.stderr)
                self.assertIn("If-Modified-Since: Tue, 22 Dec 2026 10:00:00 GMT",
                              self.server.seen())
                self.assertEqual(os.listdir(self.folder.name), [saved])
                self.assertEqual(os.stat(target).st_mtime, mtime)
                self.assertEqual(len(read(target)), 300)
        os.unlink(target)

    def test_every_output_waits_as_long_as_retry_after_says(self):
        # A folder and a file of the user's naming keep the server's wait alike.
        for output in ([], ["-o", os.path.join(self.folder.name, "after.bin")]):
            with self.subTest(output=output):
                url = self.server.url("/data/after%d.bin?size=100&fail=1&retryafter=2"
                                      % len(output))
                started = time.monotonic()
                result = subprocess.run([TOOL, "--retry-delay", "0.05", "-d", self.folder.name,
                                         *output, url], capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("retrying in 2 s", result.stderr)
                self.assertGreaterEqual(time.monotonic() - started, 1.9)

    def test_a_named_output_file_is_tried_again(self):
        target = os.path.join(self.folder.name, "named.bin")
        # (where to, exit code, retry lines): a file of the user's naming starts over beside
        # itself; what went to standard output cannot be taken back.
        rows = [(target, 0, 2), ("-", 8, 0)]
        for output, code, retries in rows:
            with self.subTest(output=output):
                url = self.server.url("/data/%s.bin?size=5000&fail=2" % ("o" + str(code)))
                result = subprocess.run([TOOL, "--retry-delay", "0.05", "-o", output, url],
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stderr.count(b": retrying in "), retries)
        self.assertEqual(read(target), pattern(5000))
        self.assertEqual(os.listdir(self.folder.name), ["named.bin"])  # nothing left beside
        # Interrupted while it waits to try again: it ends at once, and leaves nothing beside.
        waiting = os.path.join(self.folder.name, "waiting.bin")
        process = subprocess.Popen([TOOL, "--retry-delay", "30", "-o", waiting,
                                    self.server.url("/data/waiting.bin?size=5000&fail=3")],
                                   stderr=subprocess.PIPE, text=True)
        self.assertIn("retrying in 30 s", process.stderr.readline())
        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=30), 130)
        self.assertLess(time.monotonic() - started, 5)
        process.stderr.close()
        self.assertEqual(os.listdir(self.folder.name), ["named.bin"])

    def test_compressed_answers_are_saved_decoded(self):
        # (what, options, a part of the file there before, the server saw Accept-Encoding)
        rows = [("asked for", ["--compressed"], False, True),
                ("not asked for", [], False, False),
                ("a resumed download", ["--compressed"], True, False)]
        for name, options, partial, accepted in rows:
            with self.subTest(name):
                folder = os.path.join(self.folder.name, name)
                url = self.server.url("/data/z.bin?size=100000&gzip")
                if partial:
                    cut = self.run_tool("-q", "-t", "1", "-d", folder,
                                        self.server.url("/data/z.bin?size=100000&gzip&cut=30000"))
                    self.assertEqual(cut.returncode, 4, cut.stderr)
                self.server.seen()
                result = self.run_tool("-q", "-d", folder, *options, url)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.listdir(folder), ["z.bin"])
                self.assertEqual(read(os.path.join(folder, "z.bin")), pattern(100000))
                seen = self.server.seen()
                self.assertEqual("Accept-Encoding:" in seen, accepted, seen)
                self.assertEqual("Range: bytes=30000-" in seen, partial)

    def test_user_agent_referer_and_address_family(self):
        url = self.server.url("/data/a.bin?size=10")
        self.server.seen()
        # (arguments, header lines the server must have seen)
        rows = [([], ["User-Agent: velodrop-get/1.3.0.0"]),
                (["-A", "Mozilla/5.0 (X11)", "-e", "http://127.0.0.1/from"],
                 ["User-Agent: Mozilla/5.0 (X11)", "Referer: http://127.0.0.1/from"]),
                (["-4"], ["User-Agent: velodrop-get/1.3.0.0"])]
        for arguments, headers in rows:
            with self.subTest(arguments=arguments):
                result = self.run_tool("-q", "-o", os.path.join(self.folder.name, "a.bin"),
                                       *arguments, url)
                self.assertEqual(result.returncode, 0, result.stderr)
                seen = self.server.seen()
                for header in headers:
                    self.assertIn(header, seen)
        result = self.run_tool("-4", "-6", url)
        self.assertEqual(result.returncode, 2)

    def test_help_lists_the_options(self):
        result = subprocess.run([TOOL, *FAST_RETRIES, "--help"], capture_output=True, text=True, timeout=30)
        for option in ("--dir", "--method", "--data", "--upload-file", "--header", "--user",
                       "--range", "--tries", "--proxy", "--user-agent", "--referer",
                       "--retry-connrefused", "--retry-max-wait", "--retry-max-time",
                       "--version"):
            self.assertIn(option, result.stdout)

    def test_saved_files_are_whole_and_right(self):
        size = 5000
        source = pattern(size)
        partial = b"p" * 1000
        etag = '"f.bin-5000-v1"'
        data = "/data/f.bin?size=%d" % size
        # (name, path, prepare, expected file, exit code, text on standard error)
        rows = [
            ("refused", "/status/500?f.bin", "none", None, 8, "HTTP 500 Internal Server Error"),
            ("not-found", "/status/404?f.bin", "none", None, 8, "HTTP 404 Not Found"),
            ("refused-partial", data + "&rangefail=503", "ours", partial, 8,
             "HTTP 503 Service Unavailable"),
            ("resumed", data, "ours", partial + source[1000:], 0, "saved"),
            ("resumed-by-date", data, "ours-date", partial + source[1000:], 0, "saved"),
            ("changed", data, "ours-old", source, 0, "saved"),
            ("wrong-start", data + "&range=wrongstart", "ours", partial, 7,
             "data cannot be retrieved"),
            ("no-content-range", data + "&range=norange", "ours", partial, 7,
             "data cannot be retrieved"),
            ("other-total", data + "&range=wrongtotal", "ours-unknown-length", partial, 7,
             "data cannot be retrieved"),
            ("complete-already", data, "ours-complete", b"c" * size, 0, "saved"),
        ]
        for name, path, prepare, expected, code, text in rows:
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.folder.name)
                url = self.server.url(path)
                target = os.path.join(folder, "f.bin")
                if prepare == "ours":
                    make_partial(target, partial, url, size, etag)
                elif prepare == "ours-date":
                    make_partial(target, partial, url, size, ETAG_DATE)
                elif prepare == "ours-old":
                    make_partial(target, partial, url, size, '"f.bin-5000-v0"')
                elif prepare == "ours-unknown-length":
                    make_partial(target, partial, url, None, etag)
                elif prepare == "ours-complete":
                    make_partial(target, b"c" * size, url, size, etag)
                result = subprocess.run([TOOL, *FAST_RETRIES, "-d", folder, url], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(text, result.stderr)
                if expected is None:
                    self.assertEqual(os.listdir(folder), [])
                else:
                    self.assertEqual(os.listdir(folder), ["f.bin"])
                    self.assertEqual(read(target), expected)
                    marked = "user.velodrop.mark" in os.listxattr(target)
                    self.assertEqual(marked, code != 0, "only an unfinished file keeps its mark")

    def test_existing_files_are_left_alone(self):
        outside = os.path.join(self.folder.name, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"outside")
        # (what is there, how it is made, the name the server gives, where the data go)
        rows = [("a.bin", "file", None, "a (1).bin"),
                ("a.bin", "link", None, "a (1).bin"),
                ("a.bin", "read-only", None, "a (1).bin"),
                (".bashrc", "file", ".bashrc", "_bashrc")]
        for existing, kind, disposition, saved in rows:
            with self.subTest(existing=existing, kind=kind):
                folder = tempfile.mkdtemp(dir=self.folder.name)
                there = os.path.join(folder, existing)
                if kind == "link":
                    os.symlink(outside, there)
                else:
                    with open(there, "wb") as f:
                        f.write(b"mine")
                    if kind == "read-only":
                        os.chmod(there, 0o444)
                path = "/data/a.bin?size=3000"
                if disposition:
                    path += "&disposition=attachment%3B%20filename%3D" + disposition
                result = subprocess.run([TOOL, *FAST_RETRIES, "-d", folder, self.server.url(path)],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("saved %s" % os.path.join(folder, saved), result.stderr)
                self.assertEqual(read(there), b"outside" if kind == "link" else b"mine")
                self.assertEqual(read(os.path.join(folder, saved)), pattern(3000))

    def test_server_named_download_resumes_into_its_own_name(self):
        url = self.server.url("/data/get?size=200000&cut=50000&disposition="
                              "attachment%3B%20filename%3D%22report.pdf%22")
        first = self.run_tool("--retry", "0", url)
        self.assertEqual(first.returncode, 4)  # the connection was cut: network
        second = self.run_tool(url)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("resuming report.pdf at", second.stderr)
        self.assertEqual(os.listdir(self.folder.name), ["report.pdf"])
        self.assertEqual(read(os.path.join(self.folder.name, "report.pdf")), pattern(200000))

    def test_the_kept_index_of_marks_is_a_hint_never_the_authority(self):
        def named(path):
            return self.server.url(path + "?size=200000&cut=50000&disposition="
                                   "attachment%3B%20filename%3D%22report.pdf%22")
        url, other = named("/data/kept"), named("/data/other")

        def index_of(folder):  # named by the folder's path
            key = hashlib.sha256(os.path.normpath(os.path.abspath(folder)).encode()).hexdigest()
            return os.path.join(os.environ["XDG_CACHE_HOME"], "velodrop", "marks", key[:32])

        def rewrite(path, old, new):
            with open(path, "rb") as f:
                text = f.read()
            with open(path, "wb") as f:
                f.write(text.replace(old, new))

        def another_process_marks(folder):
            path = os.path.join(folder, "other.iso")
            with open(path, "wb") as f:
                f.write(b"x")
            os.setxattr(path, "user.velodrop.mark", b"url http%3A//example.org/other.iso\n")

        # What happens after a cut download, and what the next download is and must do.
        rows = [
            ("kept as written", lambda folder: None, url, True),
            ("names another address for the file", lambda folder: rewrite(
                index_of(folder), b"kept", b"other"), other, False),
            ("not an index", lambda folder: rewrite(index_of(folder), b"velodrop", b"x"), url,
             True),
            ("the folder changed since", another_process_marks, url, True),
        ]
        for case, then, second_url, resumed in rows:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                def run(u, *more):
                    return subprocess.run([TOOL, *FAST_RETRIES, *more, "-d", folder, u],
                                          capture_output=True, text=True, timeout=60)
                self.assertEqual(run(url, "--retry", "0").returncode, 4)
                self.assertIn(b"report.pdf", open(index_of(folder), "rb").read())
                then(folder)
                second = run(second_url)
                self.assertEqual(second.returncode, 0, second.stderr)
                if resumed:
                    self.assertIn("resuming report.pdf at", second.stderr)
                    self.assertEqual(read(os.path.join(folder, "report.pdf")), pattern(200000))
                else:  # the file's own mark decides: another address's file is left alone
                    self.assertNotIn("resuming report.pdf", second.stderr)
                    self.assertEqual(read(os.path.join(folder, "report.pdf")), pattern(50000))
                    self.assertEqual(read(os.path.join(folder, "report (1).pdf")),
                                     pattern(200000))
                if case == "the folder changed since":  # made anew from the marks
                    self.assertIn(b"other.iso", open(index_of(folder), "rb").read())

    def test_two_processes_never_mix_their_bytes(self):
        size = 4 << 20
        url = self.server.url("/data/two.bin?size=%d&rate=%d" % (size, 8 << 20))
        processes = [subprocess.Popen([TOOL, *FAST_RETRIES, "-q", "-d", self.folder.name, url],
                                      stderr=subprocess.PIPE, text=True) for _ in range(2)]
        errors = [p.communicate(timeout=60)[1] for p in processes]
        codes = [p.returncode for p in processes]
        files = sorted(os.listdir(self.folder.name))
        self.assertIn(files, (["two (1).bin", "two.bin"], ["two.bin"]), errors)
        for name in files:
            self.assertEqual(read(os.path.join(self.folder.name, name)), pattern(size), name)
        if len(files) == 1:
            self.assertEqual(sorted(codes), [0, 3])  # a local file error: in use
            self.assertIn("being used by another process", "".join(errors))
        else:
            self.assertEqual(codes, [0, 0])

    def test_checksum(self):
        size = 300000
        good = hashlib.sha256(pattern(size)).hexdigest()
        rows = [("good", "sha-256=" + good, 0), ("bad", "sha-256=" + "00" * 32, 9),
                ("sha-512", "sha-512=" + hashlib.sha512(pattern(size)).hexdigest(), 0)]
        for name, value, code in rows:
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.folder.name)
                result = subprocess.run(
                    [TOOL, *FAST_RETRIES, "-d", folder, "--checksum", value,
                     self.server.url("/data/c.bin?size=%d" % size)],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, code, result.stderr)
                if code:
                    self.assertIn("digest is not the one it should have", result.stderr)
        for value in ("sha-256", "md5=00", "sha-256=xyz"):
            result = self.run_tool("--checksum", value, self.server.url("/data/c.bin"))
            self.assertEqual(result.returncode, 2, value)

    def test_secrets_never_follow_a_redirect_to_another_origin(self):
        secrets = ["-H", "Authorization: Bearer T0KEN", "-H", "Cookie: s=C00KIE",
                   "-H", "Proxy-Authorization: Basic UFJPWFk=", "-u", "alice:S3CRET"]
        with tempfile.TemporaryDirectory() as certs, Server() as second:
            ca, _, cert, key = make_authority(certs)
            with Server(tls=(cert, key)) as tls:
                starts = {"cross-host": (self.server, second.url("/auth?user=alice&pass=S3CRET",
                                                                 host="localhost")),
                          "cross-port": (self.server, second.url("/auth?user=alice&pass=S3CRET")),
                          "downgrade": (tls, second.url("/auth?user=alice&pass=S3CRET"))}
                for name, (first, target) in starts.items():
                    with self.subTest(name):
                        second.seen()
                        url = first.url("/redirect?to=" + quote(target, safe=""))
                        result = self.run_tool("--cacert", ca, *secrets, url)
                        self.assertEqual(result.returncode, 6, result.stderr)
                        self.assertIn("HTTP 401 Unauthorized", result.stderr)
                        seen = second.seen()
                        self.assertIn("GET /auth", seen, "the redirect was followed")
                        for secret in ("T0KEN", "C00KIE", "UFJPWFk=", "Authorization"):
                            self.assertNotIn(secret, seen)

    def test_password_in_the_url_is_never_printed(self):
        for path in ("/data/pw.bin", "/status/404?pw.bin"):
            with self.subTest(path):
                url = self.server.url(path).replace("://", "://ann:S3CRET@")
                result = self.run_tool(url)
                self.assertNotIn("S3CRET", result.stderr)
                self.assertIn("ann@127.0.0.1", result.stderr)

    def test_private_authority(self):
        with tempfile.TemporaryDirectory() as certs:
            ca, cas, cert, key = make_authority(certs)
            with Server(tls=(cert, key)) as tls:
                url = tls.url("/data/tls.bin?size=2000")
                # The machine's own trust variables are left out of every row.
                env = {k: v for k, v in os.environ.items()
                       if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")}
                rows = [("untrusted", [], {}, 5),
                        ("cacert", ["--cacert", ca], {}, 0),
                        ("capath", ["--capath", cas], {}, 0),
                        ("SSL_CERT_FILE", [], {"SSL_CERT_FILE": ca}, 0),
                        ("insecure", ["-k"], {}, 0)]
                for name, options, variables, code in rows:
                    with self.subTest(name):
                        folder = tempfile.mkdtemp(dir=self.folder.name)
                        result = subprocess.run([TOOL, *FAST_RETRIES, "-d", folder, *options, url],
                                                capture_output=True, text=True, timeout=60,
                                                env=dict(env, **variables))
                        self.assertEqual(result.returncode, code, result.stderr)
                        self.assertEqual("not checked" in result.stderr, name == "insecure")
                        if code:
                            self.assertIn("Certificate Authority", result.stderr)
                        else:
                            self.assertEqual(read(os.path.join(folder, "tls.bin")),
                                             pattern(2000))
                missing = self.run_tool("--cacert", os.path.join(certs, "none.pem"), url)
                self.assertEqual(missing.returncode, 2)

    def test_a_list_with_comments_several_at_once_and_one_failure(self):
        names = ["l%02d.bin" % i for i in range(12)]
        with open(os.path.join(self.folder.name, "list.txt"), "w") as f:
            f.write("# the files of this test\n\n")
            for i, name in enumerate(names):
                f.write(self.server.url("/data/%s?size=%d" % (name, 1000 + i)) + "\n")
                if i == 5:
                    f.write("   \n# a refusal among them\n" + self.server.url("/status/404") + "\n")
        into = os.path.join(self.folder.name, "new", "deeper")  # made as needed
        result = subprocess.run([TOOL, *FAST_RETRIES, "-d", into, "-j", "5", "-i",
                                 os.path.join(self.folder.name, "list.txt")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 8, result.stderr)
        for i, name in enumerate(names):
            self.assertEqual(read(os.path.join(into, name)), pattern(1000 + i), name)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len([l for l in lines if ": saved " in l]), 12)
        self.assertEqual(len([l for l in lines if "HTTP 404 Not Found" in l]), 1)
        self.assertRegex(lines[-1], r"^velodrop-get: 12 saved, 1 failed, .* in [\d.]+ s$")

    def test_a_long_list_ends_with_every_file(self):
        # One at a time, and spread over threads: no download is lost between one ending and
        # the next starting, none is fetched twice.
        names = ["m%03d.bin" % i for i in range(300)]
        with open(os.path.join(self.folder.name, "long.txt"), "w") as f:
            for i, name in enumerate(names):
                f.write(self.server.url("/data/%s?size=%d" % (name, 100 + i)) + "\n")
        for jobs in ("1", "16"):
            with self.subTest(jobs=jobs):
                into = os.path.join(self.folder.name, "long-" + jobs)
                result = subprocess.run([TOOL, "-q", "-d", into, "-j", jobs, "-i",
                                         os.path.join(self.folder.name, "long.txt")],
                                        capture_output=True, text=True, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(os.listdir(into)), names)
                for i, name in enumerate(names):
                    self.assertEqual(os.path.getsize(os.path.join(into, name)), 100 + i)

    def test_jobs_at_once_stay_within_the_number_asked(self):
        # The next download starts as one has all its bytes; the server never sends more
        # answers at once than -j says, and with more than one they do overlap.
        self.server.busy()  # forgets what came before
        for jobs in (1, 3):
            with self.subTest(jobs=jobs):
                urls = [self.server.url("/data/b%d-%d.bin?size=60000&rate=300000" % (jobs, i))
                        for i in range(7)]
                into = os.path.join(self.folder.name, "busy-%d" % jobs)
                result = subprocess.run([TOOL, "-q", "-x", "1", "-d", into, "-j", str(jobs),
                                         *urls], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(os.listdir(into)), 7)
                busy = self.server.busy()
                self.assertLessEqual(busy, jobs)
                self.assertEqual(busy >= 2, jobs > 1)

    def test_connections_to_one_host_stay_within_its_cap(self):
        # Files on three hosts (the server's three loopback addresses); each host's most
        # answers at once, with the cap, over mixes of jobs and connections a file.
        hosts = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
        # (options, files a host, size, the most on any host, the least on the first)
        rows = [(["--parallel-max-host", "2", "-j", "6", "-x", "1"], 4, 60000, 2, 2),
                (["--parallel-max-host", "3", "-j", "2", "-x", "4"], 2, 6 << 20, 3, 2),
                (["-j", "12", "-x", "1"], 10, 60000, 8, 4),  # the default cap
                (["--parallel-max-host", "0", "-j", "9", "-x", "1"], 3, 60000, 3, 2)]
        for n, (options, count, size, most, least) in enumerate(rows):
            with self.subTest(options=options):
                for host in hosts:
                    self.server.busy_on(host)  # forgets what came before
                urls = [self.server.url("/data/c%d-%d-%d.bin?size=%d&rate=%d" % (
                    n, h, i, size, 300000 if size < 1000000 else 8000000), host)
                        for h, host in enumerate(hosts[:2 if size > 1000000 else 3])
                        for i in range(count)]
                into = os.path.join(self.folder.name, "cap-%d" % n)
                result = subprocess.run([TOOL, "-q", "-d", into, *options, *urls],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(os.listdir(into)), len(urls))
                busy = [self.server.busy_on(host) for host in hosts]
                self.assertLessEqual(max(busy), most, busy)
                self.assertGreaterEqual(busy[0], least, busy)

    def test_a_checksum_file_vouches_for_each_file_it_lists(self):
        # A throwaway key in a home of its own; the keyring gpgv is given holds its public half.
        home = os.path.join(self.folder.name, "gnupg")
        os.mkdir(home, 0o700)
        gpg = ["gpg", "--homedir", home, "--batch", "--pinentry-mode", "loopback",
               "--passphrase", ""]
        subprocess.run(gpg + ["--quick-gen-key", "Velodrop test <test@example.org>",
                              "ed25519", "sign", "never"], check=True, capture_output=True)
        keyring = os.path.join(self.folder.name, "keys.gpg")
        with open(keyring, "wb") as f:
            f.write(subprocess.run(gpg + ["--export"], check=True, capture_output=True).stdout)
        size = 70000
        good = hashlib.sha256(pattern(size)).hexdigest()
        good512 = hashlib.sha512(pattern(size)).hexdigest()
        wrong = hashlib.sha256(b"another file").hexdigest()

        def sums(name, text, sign=None):
            path = os.path.join(self.folder.name, name)
            with open(path, "w") as f:
                f.write(text)
            if sign == "detached":
                subprocess.run(gpg + ["--detach-sign", "-o", path + ".sig", path], check=True,
                               capture_output=True)
            elif sign == "clear":
                subprocess.run(gpg + ["--clearsign", "-o", path + ".asc", path], check=True,
                               capture_output=True)
                path += ".asc"
            return path

        # (name, the file's lines, its signature, more options, exit code, what stderr says)
        rows = [("gnu", "%s  s-gnu.iso\n" % good, None, [], 0, ""),
                ("bsd", "SHA512 (s-bsd.iso) = %s\n" % good512, None, [], 0, ""),
                ("wrong", "%s *s-wrong.iso\n" % wrong, None, [], 9, "digest"),
                ("missing", "%s  other.iso\n" % good, None, [], 0, ""),
                ("required", "%s  other.iso\n" % good, None, ["--checksum-required"], 1,
                 "not listed in the checksum file"),
                ("signed", "%s  s-signed.iso\n" % good, "detached", [], 0, ""),
                ("clear", "%s  s-clear.iso\n" % good, "clear", [], 0, ""),
                ("tampered", "%s  s-tampered.iso\n" % good, "tampered", [], 9,
                 "the signature does not hold"),
                ("unsigned", "%s  s-unsigned.iso\n" % good, "none", [], 9,
                 "the signature does not hold")]
        for name, text, sign, more, code, said in rows:
            with self.subTest(name=name):
                path = sums("SUMS-" + name, text, "detached" if sign == "tampered" else sign)
                options = ["--checksum-file", path] + more
                if sign in ("detached", "tampered"):
                    options += ["--checksum-signature", path + ".sig", "--keyring", keyring]
                elif sign in ("clear", "none"):
                    options += ["--keyring", keyring]
                if sign == "tampered":
                    with open(path, "a") as f:
                        f.write("%s  added.iso\n" % good)
                into = os.path.join(self.folder.name, "sums-" + name)
                self.server.seen()  # forgets what came before
                result = subprocess.run(
                    [TOOL, "-q", "-d", into, *options,
                     self.server.url("/data/s-%s.iso?size=%d" % (name, size))],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(said, result.stderr)
                if sign in ("tampered", "none"):
                    self.assertNotIn("GET /data/", self.server.seen(),
                                     "nothing is fetched before the signature holds")
                elif code == 0:
                    self.assertEqual(read(os.path.join(into, "s-%s.iso" % name)),
                                     pattern(size))
                else:
                    # What failed its check is fetched whole again, and no resume is told.
                    again = subprocess.run(
                        [TOOL, "-d", into, *options,
                         self.server.url("/data/s-%s.iso?size=%d" % (name, size))],
                        capture_output=True, text=True, timeout=60)
                    self.assertEqual(again.returncode, code, again.stderr)
                    self.assertNotIn("resuming", again.stderr)
        # The checksum file from an address, as any download comes.
        path = sums("SUMS-address", "%s  s-address.iso\n" % wrong)
        result = subprocess.run([TOOL, "-q", "-d", os.path.join(self.folder.name, "a"),
                                 "--checksum-file", "file://" + path,
                                 self.server.url("/data/s-address.iso?size=%d" % size)],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 9, result.stderr)

    def test_categories_put_each_file_into_a_folder_of_its_kind(self):
        into = os.path.join(self.folder.name, "kinds")
        names = {"film.mkv": "Videos", "Notes.PDF": "Documents", "src.tar.xz": "Archives",
                 "data.bin": ""}
        result = subprocess.run([TOOL, "-q", "--categories", "-d", into] +
                                [self.server.url("/data/%s?size=1000" % n) for n in names],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, kind in names.items():
            self.assertEqual(read(os.path.join(into, kind, name)), pattern(1000))

    def test_a_metalink_is_fetched_from_its_mirrors_in_turn(self):
        # Three mirrors by priority: one refuses connections, one gives other bytes (its
        # digest fails), one on another address is right. No mirror gets the user's secret
        # header line: the document came from no origin of theirs.
        size = 90000
        self.server.busy()
        urllib.request.urlopen(self.server.url("/bump/m-corrupt.iso")).read()
        good = hashlib.sha256(pattern(size)).hexdigest()
        document = os.path.join(self.folder.name, "m.meta4")
        with open(document, "w") as f:
            f.write("""<?xml version="1.0" encoding="UTF-8"?>
<metalink xmlns="urn:ietf:params:xml:ns:metalink">
  <file name="m.iso">
    <size>%d</size>
    <hash type="sha-256">%s</hash>
    <url priority="3">%s</url>
    <url priority="1">http://127.0.0.1:1/m.iso</url>
    <url priority="2">%s</url>
    <url priority="1">ftp://127.0.0.1/m.iso</url>
  </file>
</metalink>
""" % (size, good, self.server.url("/data/m-good.iso?size=%d" % size, "127.0.0.2"),
       self.server.url("/data/m-corrupt.iso?size=%d" % size)))
        self.server.seen()
        into = os.path.join(self.folder.name, "mirrored")
        result = subprocess.run([TOOL, *FAST_RETRIES, "--retry", "0", "-d", into, "-H",
                                 "Authorization: Bearer secret-token", document],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(into), ["m.iso"], "the failed mirrors left nothing")
        self.assertEqual(read(os.path.join(into, "m.iso")), pattern(size))
        seen = self.server.seen()
        self.assertIn("GET /data/m-corrupt.iso", seen)
        self.assertIn("GET /data/m-good.iso", seen)
        self.assertNotIn("secret-token", seen)
        self.assertIn("trying the next mirror", result.stderr)

    def test_a_metalink_file_comes_in_checked_pieces_from_all_its_mirrors(self):
        # Four mirrors: the document's own host, one that corrupts a byte of the second piece,
        # one that refuses connections and one more. The bad piece is fetched again elsewhere;
        # the user's header lines go to the document's origin only.
        size, piece = (2 << 20) + 1000, 256 << 10
        data = "/data/all-%d.bin?size=%d" % (random.randrange(1 << 30), size)
        mirrors = [self.server.url(data), self.server.url(data + "&corrupt=%d" % (piece + 100),
                                                          "127.0.0.2"),
                   "http://127.0.0.1:1/all.bin", self.server.url(data, "127.0.0.3")]
        document = self.server.url("/meta4/all.bin.meta4?size=%d&piece=%d&urls=%s" % (
            size, piece, quote(",".join(mirrors), safe="")))
        self.server.seen()
        into = os.path.join(self.folder.name, "all")
        result = subprocess.run([TOOL, *FAST_RETRIES, "-d", into,
                                 "-H", "Authorization: Bearer secret-token", "-H", "X-Token: 7",
                                 document], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(into), ["all.bin"])
        self.assertEqual(read(os.path.join(into, "all.bin")), pattern(size))
        asked = {}  # first byte asked -> the hosts asked for it, in order
        for request in self.server.seen().split("GET ")[1:]:
            lines = dict(line.split(": ", 1) for line in request.splitlines()[1:] if ": " in line)
            if not request.startswith("/data/all-"):
                continue
            host = lines["Host"].rsplit(":", 1)[0]
            own = host == "127.0.0.1"
            self.assertEqual("secret-token" in request, own, host)
            self.assertEqual("X-Token" in request, own, host)
            first = int(lines["Range"].split("=")[1].split("-")[0])
            asked.setdefault(first, []).append(host)
        self.assertEqual(sorted(asked), list(range(0, size, piece)), "every piece, by its range")
        self.assertEqual(asked[piece][0], "127.0.0.2")
        self.assertEqual(len(asked[piece]), 2, "the bad piece again, once")
        self.assertNotEqual(asked[piece][1], "127.0.0.2", "from another mirror")
        self.assertEqual({h for hosts in asked.values() for h in hosts},
                         {"127.0.0.1", "127.0.0.2", "127.0.0.3"}, "pieces across the mirrors")

    def test_an_address_answered_with_a_metalink_brings_its_files(self):
        # Not named .meta4: its media type says what it is. The document stays saved.
        size = 300000
        urls = ",".join([self.server.url("/data/typed.bin?size=%d" % size),
                         self.server.url("/data/typed.bin?size=%d" % size, "127.0.0.2")])
        into = os.path.join(self.folder.name, "typed")
        result = self.run_tool("-d", into, self.server.url(
            "/meta4/document?name=typed.bin&size=%d&piece=65536&urls=%s" % (size, quote(urls))))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(into)), ["document", "typed.bin"])
        self.assertEqual(read(os.path.join(into, "typed.bin")), pattern(size))

    def test_a_metalink_whose_mirrors_give_no_ranges_is_fetched_whole(self):
        size = 3 << 20
        urls = self.server.url("/data/noranges.bin?size=%d&range=ignore" % size)
        result = self.run_tool(self.server.url(
            "/meta4/noranges.bin.meta4?size=%d&piece=1048576&urls=%s" % (size, quote(urls))))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(os.path.join(self.folder.name, "noranges.bin")), pattern(size))
        self.assertIn("trying the mirrors one at a time", result.stderr)

    def test_duplicates_an_answer_links_serve_pieces_only_when_they_are_the_same(self):
        # The answer names three other places: the same name on another host (its entity tag
        # is the same), another name with the same digest, and another name with other bytes
        # and neither. The last is never taken a piece from (the file would be wrong); none of
        # the others gets the user's header line.
        size = 12 << 20
        tag = "%d" % random.randrange(1 << 30)
        same = self.server.url("/data/dup-%s.bin?size=%d&rate=3000000" % (tag, size),
                               "127.0.0.2")
        digested = self.server.url("/data/dup-other-%s.bin?size=%d&digest=good&rate=3000000" % (
            tag, size), "127.0.0.3")
        unlike = self.server.url("/data/dup-unlike-%s.bin?size=%d" % (tag, size), "127.0.0.3")
        urllib.request.urlopen(self.server.url("/bump/dup-unlike-%s.bin" % tag)).read()
        first = self.server.url("/data/dup-%s.bin?size=%d&rate=3000000&digest=good&duplicate=%s"
                                % (tag, size, quote(",".join([unlike, same, digested]), safe="")))
        self.server.seen()
        into = os.path.join(self.folder.name, "dup")
        result = subprocess.run([TOOL, "-x", "8", "-d", into, "-H", "X-Token: 7", first],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(os.path.join(into, "dup-%s.bin" % tag)), pattern(size))
        served = {}  # path's first part -> the hosts asked for ranges
        for request in self.server.seen().split("GET ")[1:]:
            lines = dict(line.split(": ", 1) for line in request.splitlines()[1:] if ": " in line)
            if "Range" not in lines:
                continue
            host = lines["Host"].rsplit(":", 1)[0]
            served.setdefault(request.split("?")[0], []).append(host)
            self.assertEqual("X-Token" in request, host == "127.0.0.1", request)
        self.assertEqual(set(served.get("/data/dup-%s.bin" % tag)), {"127.0.0.1", "127.0.0.2"})
        self.assertEqual(set(served.get("/data/dup-other-%s.bin" % tag)), {"127.0.0.3"})

    def test_a_start_time_and_a_schedule_hold_the_downloads(self):
        # (options, the least wall time, exit code)
        later = time.strftime("%H:%M:%S", time.localtime(time.time() + 3))
        rows = [(["--start-at", later], 1.5, 0),
                (["--schedule", "daily 00:00-00:00 limit 100"], 1.5, 0),
                (["--schedule", "daily 00:00-00:00 paused"], 0, None),
                (["--schedule", "someday 10:00-11:00 full"], 0, 2),
                (["--start-at", "25:00"], 0, 2)]
        for options, least, code in rows:
            with self.subTest(options=options):
                name = "held-%d.bin" % random.randrange(1 << 30)
                started = time.monotonic()
                if code is None:  # a paused window holds it until the run is interrupted
                    process = subprocess.Popen([TOOL, "-d", self.folder.name, *options,
                                                self.server.url("/data/%s?size=300000" % name)],
                                               stderr=subprocess.PIPE, text=True)
                    time.sleep(1.5)
                    self.assertIsNone(process.poll(), "still held")
                    process.send_signal(signal.SIGINT)
                    self.assertEqual(process.wait(timeout=10), 130)
                    process.stderr.close()
                    self.assertFalse(os.path.exists(os.path.join(self.folder.name, name)))
                    continue
                result = self.run_tool(*options, self.server.url("/data/%s?size=300000" % name))
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertGreaterEqual(time.monotonic() - started, least)
                if code == 0:
                    self.assertEqual(read(os.path.join(self.folder.name, name)), pattern(300000))

    def test_limits(self):
        # (options, path, exit code, text)
        rows = [(["--max-redirs", "2"], "/loop", 7, "redirected"),
                (["--max-redirs", "2"], "/redirect?to=/data/r.bin", 0, "saved"),
                (["--max-time", "0.5"], "/stall?size=4000&ms=20000", 4, "Timed out"),
                (["--stall-timeout", "0.5"], "/stall?size=4000&ms=20000", 4, "Timed out"),
                # A limited download ends whole (its rate is a benchmark row).
                (["--limit-rate", "64k"], "/data/l1.bin?size=100000", 0, "saved"),
                (["--limit-rate", "2M"], "/data/l2.bin?size=1048576", 0, "saved")]
        for options, path, code, text in rows:
            with self.subTest(options=options, path=path):
                started = time.monotonic()
                result = self.run_tool(*options, self.server.url(path))
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(text, result.stderr)
                self.assertLess(time.monotonic() - started, 10, "ended long before the stall")
        wrong = self.run_tool("--limit-rate", "fast", self.server.url("/data/x.bin"))
        self.assertEqual(wrong.returncode, 2)

    def test_retries_resume_to_a_whole_file(self):
        # (what goes wrong first, options, exit code)
        rows = [("cut", "&cut=30000", [], 0),
                ("refused twice", "&fail=2&retryafter=0", [], 0),
                ("refused with a wait", "&fail=1&retryafter=1", [], 0),
                ("not retried", "&fail=1", ["--retry", "0"], 8),
                ("refused too often", "&fail=3&retryafter=0", ["--retry", "2"], 8)]
        for i, (name, query, options, code) in enumerate(rows):
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.folder.name)
                path = "/data/retry%d.bin?size=100000%s" % (i, query)
                result = subprocess.run([TOOL, "-d", folder, "--retry-delay", "0.05", *options,
                                         self.server.url(path)],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, code, result.stderr)
                if code == 0:
                    self.assertEqual(os.listdir(folder), ["retry%d.bin" % i])
                    self.assertEqual(read(os.path.join(folder, "retry%d.bin" % i)),
                                     pattern(100000))
                else:
                    self.assertEqual(os.listdir(folder), [])

    def test_exit_codes_by_class_of_failure(self):
        def small_files():  # the disk is "full" after 10 kB
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))

        with tempfile.TemporaryDirectory() as certs:
            _, _, cert, key = make_authority(certs)
            with Server(tls=(cert, key)) as tls:
                env = {k: v for k, v in os.environ.items()
                       if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")}
                # (class, options, URL, code)
                rows = [
                    ("saved", [], self.server.url("/data/e0.bin"), 0),
                    ("usage", ["-j", "x"], self.server.url("/data/e1.bin"), 2),
                    ("usage", ["-x", "17"], self.server.url("/data/e1.bin"), 2),
                    ("local file", [], self.server.url("/data/e2.bin?size=100000"), 3),
                    ("network", [], "http://127.0.0.1:1/e3.bin", 4),
                    ("tls", [], tls.url("/data/e4.bin"), 5),
                    ("authentication", [], self.server.url("/auth?user=a&pass=b"), 6),
                    ("protocol", ["--max-redirs", "1"], self.server.url("/loop"), 7),
                    ("server answer", ["--retry", "0"], self.server.url("/status/500"), 8),
                    ("digest", ["--checksum", "sha-256=" + "00" * 32],
                     self.server.url("/data/e8.bin"), 9),
                ]
                for name, options, url, code in rows:
                    with self.subTest(name):
                        folder = tempfile.mkdtemp(dir=self.folder.name)
                        result = subprocess.run(
                            [TOOL, *FAST_RETRIES, "-d", folder, *options, url],
                            capture_output=True, text=True, timeout=60, env=env,
                            preexec_fn=small_files if name == "local file" else None)
                        self.assertEqual(result.returncode, code, result.stderr)

    def test_output_file_is_replaced_only_when_whole(self):
        target = os.path.join(self.folder.name, "named.out")
        with open(target, "wb") as f:
            f.write(b"the old one")
        refused = self.run_tool("--retry", "0", "-o", target, self.server.url("/status/404"))
        self.assertEqual(refused.returncode, 8)
        self.assertEqual(read(target), b"the old one", "a failure leaves it as it was")
        saved = self.run_tool("-o", target, self.server.url("/data/n.bin?size=5000"))
        self.assertEqual(saved.returncode, 0, saved.stderr)
        self.assertIn("saved " + target, saved.stderr)
        self.assertEqual(read(target), pattern(5000))
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["named.out"])
        two = self.run_tool("-o", target, self.server.url("/data/a"), self.server.url("/data/b"))
        self.assertEqual(two.returncode, 2)

    def test_continue_resumes_a_file_without_the_mark(self):
        size = 5000
        # (what is there, the server's way with ranges, exit code, what is there afterwards)
        rows = [("prefix", pattern(2000), "", 0, pattern(size)),
                ("complete", pattern(size), "", 0, pattern(size)),
                ("no ranges", pattern(2000), "&range=ignore", 7, pattern(2000)),
                ("wrong start", pattern(2000), "&range=wrongstart", 7, pattern(2000))]
        # The file of the URL's name in a folder, or one named with -o: resumed in place.
        ways = [("-d", "c.bin"), ("-o", "mine.dat")]
        for (name, there, query, code, after), (way, file_name) in itertools.product(rows, ways):
            with self.subTest(name, way=way):
                folder = tempfile.mkdtemp(dir=self.folder.name)
                target = os.path.join(folder, file_name)
                with open(target, "wb") as f:
                    f.write(there)
                before = os.stat(target).st_mtime_ns
                url = self.server.url("/data/c.bin?size=%d%s" % (size, query))
                where = ["-d", folder] if way == "-d" else ["-o", target]
                result = subprocess.run([TOOL, *FAST_RETRIES, "-c", *where, url],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(os.listdir(folder), [file_name])
                self.assertEqual(read(target), after)
                if name == "complete":
                    self.assertEqual(os.stat(target).st_mtime_ns, before, "nothing written")
                self.assertNotIn("user.velodrop.mark", os.listxattr(target))

    def test_conventions(self):
        version = subprocess.run([TOOL, *FAST_RETRIES, "-V"], capture_output=True, text=True, timeout=30)
        self.assertEqual(version.returncode, 0)
        self.assertIn("1.3.0.0", version.stdout)
        silent = self.run_tool("-s", "-O", self.server.url("/data/s.bin"))
        self.assertEqual((silent.returncode, silent.stderr), (0, ""))
        wrong = self.run_tool("-j", "0", self.server.url("/data/s.bin"))
        self.assertEqual(wrong.returncode, 2)
        self.assertIn("Exit codes", subprocess.run([TOOL, *FAST_RETRIES, "--help"], capture_output=True,
                                                   text=True, timeout=30).stdout)

    def test_error_page_never_reaches_standard_output(self):
        result = subprocess.run([TOOL, *FAST_RETRIES, "-q", "-o", "-", self.server.url("/status/404")],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 8)
        self.assertEqual(result.stdout, b"")

    def test_pieces_over_several_connections_make_the_right_file(self):
        # 8 MB/s a connection keeps the first one slow enough for the file to be split.
        size = 20000000
        # (what, how the server answers)
        rows = [("honest", ""),
                ("an early piece answered whole", "&piecefault=2:full"),
                ("a later piece answered whole", "&piecefault=6:full"),
                ("a piece with another entity tag", "&piecefault=2:etag"),
                ("a later piece with another entity tag", "&piecefault=6:etag"),
                ("a connection reset in a piece", "&piecefault=3:reset"),
                ("one slow connection", "&slowconn=2&slowrate=400000")]
        for i, (what, answers) in enumerate(rows):
            with self.subTest(what):
                name = "pieces%d.bin" % i
                self.server.seen()
                result = self.run_tool("-q", "-x", "4", self.server.url(
                    "/data/%s?size=%d&rate=8000000%s" % (name, size, answers)))
                self.assertEqual(result.returncode, 0, result.stderr)
                got = read(os.path.join(self.folder.name, name))
                self.assertEqual(hashlib.sha256(got).hexdigest(),
                                 hashlib.sha256(pattern(size)).hexdigest())
                self.assertGreaterEqual(self.server.seen().count("Range: bytes="), 2,
                                        "fetched in pieces")

    def test_pieces_only_where_the_server_allows_them(self):
        # (what, URL path): each is fetched whole over one connection and ends right.
        rows = [("no ranges", "/data/n1.bin?size=6000000&rate=8000000&range=ignore"),
                ("one connection asked for", "/data/n2.bin?size=6000000&rate=8000000"),
                ("a speed limit", "/data/n3.bin?size=6000000&rate=8000000")]
        options = {"one connection asked for": ["-x", "1"],
                   "a speed limit": ["--limit-rate", "20M"]}
        for what, path in rows:
            with self.subTest(what):
                self.server.seen()
                result = self.run_tool("-q", *options.get(what, []), self.server.url(path))
                self.assertEqual(result.returncode, 0, result.stderr)
                name = path.split("/")[-1].split("?")[0]
                self.assertEqual(read(os.path.join(self.folder.name, name)), pattern(6000000))
                self.assertNotIn("Range:", self.server.seen())

    def test_killed_download_resumes_to_an_identical_file(self):
        size = 64 << 20
        url = self.server.url("/data/big.bin?size=%d&rate=%d" % (size, 24 << 20))
        target = os.path.join(self.folder.name, "big.bin")
        self.server.seen()
        for _ in range(2):  # killed twice at different points, then finished
            process = subprocess.Popen([TOOL, *FAST_RETRIES, "-q", "-x", "4", "-d",
                                        self.folder.name, url])
            deadline = time.time() + 30
            start = os.path.getsize(target) if os.path.exists(target) else 0
            while time.time() < deadline:
                if os.path.exists(target) and os.path.getsize(target) > start + (8 << 20):
                    break
                time.sleep(0.02)
            process.send_signal(signal.SIGKILL)
            process.wait()
            self.assertLess(os.path.getsize(target), size, "killed before the end")
        self.assertIn("If-Range", self.server.seen(), "the killed runs fetched pieces")
        result = self.run_tool("-x", "4", url, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("resuming big.bin at", result.stderr)
        with open(target, "rb") as f:
            got = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(got, hashlib.sha256(pattern(size)).hexdigest())


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    # What the programs keep for later goes to a folder of this run, not the user's cache.
    CACHE = tempfile.TemporaryDirectory()
    os.environ["XDG_CACHE_HOME"] = CACHE.name
    # Every request goes to 127.0.0.1 directly and trusts the system's authorities only,
    # whatever the environment says; the tool and the servers inherit this.
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                 "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                 "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"):
        os.environ.pop(name, None)
    unittest.main(verbosity=2)
