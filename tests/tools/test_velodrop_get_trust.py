#!/usr/bin/env python3
"""velodrop-get against answers and files that must never cost the user a file: answers
that are not the resource, the nodes -o may name, digests of every output.

Usage: test_velodrop_get_trust.py VELODROP_GET
"""
import hashlib
import os
import resource
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "servers"))
import test_velodrop_get as base  # noqa: E402  (its server and helpers)
from serving import pattern  # noqa: E402

TOOL = None


class Trust(base.ServedTestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder], check=True)

    def run_tool(self, *args, binary=False):
        return subprocess.run([TOOL, "--retry-delay", "0.01", "-d", self.folder, *args],
                              capture_output=True, text=not binary, timeout=60)

    def answer(self, query):
        return self.server.url("/answer/f.bin?" + quote(query, safe="=&"))

    def test_answers_that_are_not_the_resource_touch_no_output(self):
        # (answer, exit code)
        rows = [("code=204&length=12", 8), ("code=205", 8), ("code=304&length=12", 8),
                ("code=300", 7), ("code=302", 7),
                ("code=206&size=500&range=bytes 500-999/100000", 7)]
        for query, code in rows:
            url = self.answer(query)
            with self.subTest(query, output="-o FILE"):
                target = os.path.join(self.folder, "mine.txt")
                with open(target, "wb") as f:
                    f.write(b"the user's own")
                result = self.run_tool("-o", target, url)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(base.read(target), b"the user's own")
                self.assertEqual(os.listdir(self.folder), ["mine.txt"])
                os.unlink(target)
            with self.subTest(query, output="-o -"):
                result = self.run_tool("-o", "-", url, binary=True)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, b"")
            with self.subTest(query, output="a marked partial"):
                target = os.path.join(self.folder, "f.bin")
                base.make_partial(target, pattern(1000), url, length=3000)
                result = self.run_tool(url)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(base.read(target), pattern(1000))
                self.assertIn("user.velodrop.mark", os.listxattr(target))
                self.assertEqual(os.listdir(self.folder), ["f.bin"])
                os.unlink(target)

    def test_output_nodes_are_written_into_and_files_replaced(self):
        url = self.server.url("/data/o.bin?size=70000")
        ways = ["file", "link to a file", "fifo"]
        if os.geteuid() == 0:
            ways.append("device")  # a null device of its own, made in the test's folder
        for way in ways:
            with self.subTest(way):
                folder = tempfile.mkdtemp(dir=self.folder)
                named = os.path.join(folder, "out")
                real = os.path.join(folder, "real")
                received = []
                reader = None
                if way == "file":
                    with open(named, "wb") as f:
                        f.write(b"old")
                elif way == "link to a file":
                    with open(real, "wb") as f:
                        f.write(b"old")
                    os.symlink("real", named)
                elif way == "fifo":
                    os.mkfifo(named)

                    def drain():
                        with open(named, "rb") as f:
                            received.append(f.read())
                    reader = threading.Thread(target=drain)
                    reader.start()
                else:
                    os.mknod(named, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
                result = self.run_tool("-o", named, url)
                if reader:
                    reader.join(timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                mode = os.lstat(named).st_mode
                if way == "file":
                    self.assertTrue(stat.S_ISREG(mode))
                    self.assertEqual(base.read(named), pattern(70000))
                elif way == "link to a file":
                    self.assertTrue(stat.S_ISLNK(mode), "the link stays")
                    self.assertEqual(base.read(real), pattern(70000))
                elif way == "fifo":
                    self.assertTrue(stat.S_ISFIFO(mode))
                    self.assertEqual(received, [pattern(70000)], "its reader got the data")
                else:
                    self.assertTrue(stat.S_ISCHR(mode), "the device stays a device")
                    self.assertEqual(os.stat(named).st_rdev, os.makedev(1, 3))
                expected = {"file": ["out"], "link to a file": ["out", "real"]}
                self.assertEqual(sorted(os.listdir(folder)), expected.get(way, ["out"]))
                if way in ("fifo", "device"):
                    resumed = self.run_tool("-c", "-o", named, url)
                    self.assertEqual(resumed.returncode, 2, "nothing there to resume")

    def test_digests_hold_for_every_output(self):
        good = self.server.url("/data/dg.bin?size=90000&digest=good")
        bad = self.server.url("/data/dg.bin?size=90000&digest=bad")
        right = "sha-256=" + hashlib.sha256(pattern(90000)).hexdigest()
        wrong = "sha-256=" + "00" * 32
        # (options, URL, exit code)
        rows = [([], good, 0), ([], bad, 9), (["--checksum", right], good, 0),
                (["--checksum", wrong], good, 9)]
        for options, url, code in rows:
            with self.subTest(options=options, url=url, output="-o FILE"):
                target = os.path.join(self.folder, "mine.bin")
                with open(target, "wb") as f:
                    f.write(b"kept unless the new one holds")
                result = self.run_tool(*options, "-o", target, url)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(base.read(target), pattern(90000) if code == 0
                                 else b"kept unless the new one holds")
                self.assertEqual(os.listdir(self.folder), ["mine.bin"])
                os.unlink(target)
            with self.subTest(options=options, url=url, output="-o -"):
                result = self.run_tool(*options, "-o", "-", url, binary=True)
                self.assertEqual(result.returncode, code, result.stderr)

    def test_header_line_with_a_line_break_is_bad_usage_and_sends_nothing(self):
        self.server.seen()
        for line in ["X-B: 1\nHost: evil.example", "X-B: 1\rAuthorization: Bearer t"]:
            with self.subTest(repr(line)):
                result = self.run_tool("-H", line, self.server.url("/echo"))
                self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(self.server.seen(), "", "the server received nothing")

    def test_terminal_gets_no_control_or_direction_characters(self):
        def latin1_of_utf8(text):  # how the test server sends raw UTF-8 in a header
            return quote(text.encode("utf-8").decode("latin-1").encode("utf-8"), safe="")
        named = self.server.url("/data/n.bin?size=100&disposition=" +
                                latin1_of_utf8('attachment; filename="x\u202etxt.exe\u009b2J"'))
        listed = os.path.join(self.folder, "list.txt")
        with open(listed, "w", encoding="utf-8") as f:
            f.write(self.server.url("/status/404?\x1b]0;owned\x07\x1b[2J") + "\n")
            f.write(self.server.url("/status/404?\u202eexe.txt") + "\n")
            f.write(self.server.url("/status/404?\u200fa\u061cb\u200e") + "\n")
        result = self.run_tool("-i", listed, named, binary=True)
        self.assertEqual(result.returncode, 8, result.stderr)
        printed = result.stdout + result.stderr
        for raw in [b"\x1b", b"\x07", "\u009b".encode(), "\u202e".encode(), "\u200f".encode(),
                    "\u061c".encode(), "\u200e".encode()]:
            self.assertNotIn(raw, printed)
        self.assertIn(b"\\u202e", printed, "shown as an escape")
        self.assertIn(b"\\u200fa\\u061cb\\u200e", printed)
        self.assertIn(b"\\x1b", printed)

    def test_a_name_loses_its_invisible_format_characters(self):
        # The live line is drawn only on a terminal: stderr on a pseudo-terminal of its own.
        disposition = quote('attachment; filename="x\u202etxt.exe"'.encode("utf-8")
                            .decode("latin-1").encode("utf-8"), safe="")
        url = self.server.url("/data/p.bin?size=3000000&rate=2000000&disposition=" +
                              disposition)
        code, printed = base.run_on_terminal([TOOL, "-d", self.folder, url])
        self.assertEqual(code, 0, printed)
        self.assertIn(b"%", printed, "the live line was drawn")
        self.assertNotIn("\u202e".encode(), printed)
        # Saved and shown without it: the name reads as what it is.
        self.assertEqual(os.listdir(self.folder), ["xtxt.exe"])
        self.assertIn(b"xtxt.exe", printed)

    def test_only_download_protocols_are_spoken(self):
        # Each would reach the server's port with bytes of the address's choosing.
        port = self.server.port
        self.server.seen()
        for url in ["gopher://127.0.0.1:%d/_GET%%20/x%%20HTTP/1.0%%0d%%0aX:%%20y%%0d%%0a" % port,
                    "dict://127.0.0.1:%d/d:x" % port, "scp://127.0.0.1:%d/x" % port,
                    "smb://127.0.0.1:%d/x" % port, "tftp://127.0.0.1:%d/x" % port,
                    "telnet://127.0.0.1:%d/" % port]:
            with self.subTest(url):
                result = self.run_tool(url)
                self.assertNotEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(self.server.seen(), "", "nothing reached the server")

    def test_a_signal_ends_a_blocked_fifo(self):
        fifo = os.path.join(self.folder, "fifo")
        url = self.server.url("/data/f.bin?size=20000000")
        for signal_number, code, reader in [(2, 130, False), (15, 143, True)]:
            with self.subTest(signal_number):
                os.mkfifo(fifo)
                # A reader that holds the FIFO open and never reads: the writes block.
                held = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK) if reader else None
                process = subprocess.Popen([TOOL, "-q", "-o", fifo, url],
                                           stderr=subprocess.PIPE)
                time.sleep(1.0)
                process.send_signal(signal_number)
                try:
                    process.wait(timeout=5)
                finally:
                    process.kill()
                    process.stderr.close()
                    if held is not None:
                        os.close(held)
                self.assertEqual(process.returncode, code)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                os.unlink(fifo)

    def test_o_onto_a_loop_of_links_fails(self):
        one, two = os.path.join(self.folder, "one"), os.path.join(self.folder, "two")
        os.symlink(two, one)
        os.symlink(one, two)
        result = self.run_tool("-o", one, self.server.url("/data/l.bin?size=100"))
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("Too many levels of symbolic links", result.stderr)
        self.assertEqual(os.readlink(one), two, "the link stays a link")

    def test_a_range_is_cut_where_it_was_asked_to_end(self):
        # A 206 that starts where asked but runs on to the end of the resource.
        url = self.answer("code=206&size=500000&range=bytes 0-499999/500000")
        result = self.run_tool("-r", "0-99", "-o", "-", url, binary=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, pattern(100))

    @unittest.skipIf(os.environ.get("VELODROP_SANITIZED"),
                     "the sanitizers' runtime needs descriptors of its own to check types")
    def test_a_process_out_of_descriptors_is_a_local_failure(self):
        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (10, 10))
        urls = [self.server.url("/data/d%d.bin?size=100000" % i) for i in range(6)]
        result = subprocess.run([TOOL, "--retry", "0", "-j", "4", "-d", self.folder] + urls,
                                capture_output=True, text=True, timeout=60,
                                preexec_fn=few_descriptors)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("Too many open files", result.stderr)
        self.assertNotIn("Failed to connect", result.stderr)

    def test_an_unended_head_block_with_a_lone_nul_line_saves_nothing(self):
        # The fuzzer's finds, from the misbehaving server: whole, a byte at a time, paced.
        with base.Server(script=os.path.join(HERE, "..", "servers", "hostile_server.py")) as hostile:
            for n in range(1, 5):
                for timing in ("whole", "bytes", "paced"):
                    with self.subTest(case=n, timing=timing):
                        result = self.run_tool("--retry", "0", hostile.url(
                            "/fuzzcase/nul-line-unended-%d?%s" % (n, timing)))
                        self.assertIn(result.returncode, (4, 7), result.stderr)
                        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    TOOL = base.TOOL = sys.argv.pop(1)
    # What the programs keep for later goes to a folder of this run, not the user's cache.
    CACHE = tempfile.TemporaryDirectory()
    os.environ["XDG_CACHE_HOME"] = CACHE.name
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
        os.environ.pop(name, None)
    unittest.main(verbosity=2)
