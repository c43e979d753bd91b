#!/usr/bin/env python3
"""velodrop-get against answers and files that must never cost the user a file: answers
that are not the resource, the nodes -o may name, digests of every output.

Usage: test_velodrop_get_trust.py VELODROP_GET
"""
import hashlib
import os
import stat
import subprocess
import sys
import tempfile
import threading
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


if __name__ == "__main__":
    TOOL = base.TOOL = sys.argv.pop(1)
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
        os.environ.pop(name, None)
    unittest.main(verbosity=2)
