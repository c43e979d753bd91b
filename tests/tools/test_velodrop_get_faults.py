#!/usr/bin/env python3
"""velodrop-get on a failing disk: one file operation under the download folder fails (the
first call, or one deep inside a large file), for each way of saving; afterwards the files
are as they may be, and a run without the fault ends whole.

Usage: test_velodrop_get_faults.py VELODROP_GET FAULT_SHIM UI_TESTS [WAY...]
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "servers"))
import test_velodrop_get as base  # noqa: E402  (its server and helpers)
from serving import pattern  # noqa: E402

TOOL = SHIM = UI_TESTS = None
WAYS = ["new", "resumed", "pieces", "output", "stdout", "window"]
SAVED_IN_THE_WINDOW = "window: \u0417\u0430\u043a\u0430\u0447\u043a\u0430 \u0437\u0430\u0432\u0435\u0440\u0448\u0435\u043d\u0430!"

SMALL = 300000          # marked at once, written in the caller's thread
LARGE = 8 * 1000 * 1000  # written behind by the file's own thread
REASONS = {"ENOSPC": "No space left on device", "EIO": "Input/output error",
           "EDQUOT": "Disk quota exceeded"}

# (operation, call, errno values): the first call, or one deep inside a large file.
ROWS = [("openat", 1, ["ENOSPC", "EIO"]),
        ("write", 1, ["ENOSPC", "EIO", "EDQUOT"]),
        ("write", 20, ["ENOSPC", "EIO"]),
        ("pwrite", 1, ["EIO"]),
        ("fallocate", 1, ["ENOSPC", "EIO"]),  # reserves a long file's blocks
        ("ftruncate", 1, ["EIO"]),
        ("fsync", 1, ["ENOSPC", "EIO"]),
        ("fdatasync", 1, ["EIO"]),
        ("close", 1, ["ENOSPC", "EIO"]),
        ("rename", 1, ["ENOSPC", "EIO"]),
        ("setxattr", 1, ["ENOSPC", "EIO"]),
        ("removexattr", 1, ["ENOSPC", "EIO"])]

# Operations whose failure loses nothing: a hint (fallocate), giving back reserved blocks
# (ftruncate), taking off the mark of a whole file (the next run finds it complete).
HARMLESS = {"fallocate", "ftruncate", "removexattr"}


def is_prefix(data, size, start=0):
    return data == pattern(len(data), start) and len(data) <= size


class FailingDisk(base.ServedTestCase):
    def run_way(self, way, folder, size, name, fault=None):
        """One download the given way; answers the process and where its data went."""
        query = "?size=%d" % size + ("&rate=16000000" if way == "pieces" else "")
        url = self.server.url("/data/%s%s" % (name, query))
        target = os.path.join(folder, {"output": "mine.bin", "stdout": "stdout.bin"}.get(way, name))
        command = [TOOL, "--retry", "0", "-d", folder, "-x", "4" if way == "pieces" else "1"]
        if way == "output":
            command += ["-o", target]
        elif way == "stdout":
            command += ["-o", "-"]
        env = dict(os.environ)
        if fault:
            env.update(fault)
            env["LD_PRELOAD"] = SHIM
        if way == "window":
            # The real main window on the offscreen platform, its download into the folder.
            env.update({"VELODROP_FAULT_DOWNLOADS": folder, "VELODROP_FAULT_URL": url,
                        "QT_QPA_PLATFORM": "offscreen"})
            result = subprocess.run([UI_TESTS, "--gtest_filter=MainWindow.DownloadOnAFailingDisk"],
                                    capture_output=True, text=True, env=env, timeout=120)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            # What the window said stands for the exit code of velodrop-get.
            result.returncode = 0 if SAVED_IN_THE_WINDOW in result.stdout else 3
            result.stderr = result.stdout
            return result, url, target
        with open(target if way == "stdout" else os.devnull, "ab") as out:
            result = subprocess.run(command + [url], stdout=out, stderr=subprocess.PIPE,
                                    text=True, env=env, timeout=120)
        return result, url, target

    def prepare(self, way, folder, size, name):
        target = os.path.join(folder, name)
        if way == "resumed":
            url = self.server.url("/data/%s?size=%d" % (name, size))
            base.make_partial(target, pattern(size // 3), url, length=size,
                              validator='"%s-%d-v1"' % (name, size))
        elif way == "output":
            with open(os.path.join(folder, "mine.bin"), "wb") as f:
                f.write(b"the user's own bytes")

    def check_way(self, way):
        for op, call, errnos in ROWS:
            for errno_name in errnos:
                with self.subTest(way=way, op=op, call=call, errno=errno_name):
                    self.check_one(way, op, call, errno_name)

    def check_one(self, way, op, call, errno_name):
        size = LARGE if call > 1 or way == "pieces" or op == "fallocate" else SMALL
        name = "%s-%s-%d-%s.bin" % (way, op, call, errno_name)
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as aside:
            folder = os.path.realpath(folder)
            self.prepare(way, folder, size, name)
            fired = os.path.join(aside, "fired")
            fault = {"VELODROP_FAULT_OP": op, "VELODROP_FAULT_NTH": str(call),
                     "VELODROP_FAULT_ERRNO": errno_name, "VELODROP_FAULT_DIR": folder,
                     "VELODROP_FAULT_FIRED": fired}
            result, url, target = self.run_way(way, folder, size, name, fault)
            struck = os.path.exists(fired)
            data = base.read(target) if os.path.exists(target) else None
            if result.returncode == 0:
                # Saved means whole: a fault may only have struck where it loses nothing.
                self.assertTrue(not struck or op in HARMLESS, result.stderr)
                self.assertEqual(data, pattern(size), "saved whole")
                if way in ("new", "resumed", "pieces") and op != "removexattr":
                    self.assertNotIn("user.velodrop.mark", os.listxattr(target))
            else:
                self.assertTrue(struck, "failed without a fault: " + result.stderr)
                self.assertEqual(result.returncode, 3, result.stderr)
                if way != "window":  # the window's log line gives the reason alone
                    self.assertIn(REASONS[errno_name], result.stderr)
                    shown = "standard output" if way == "stdout" else os.path.basename(target)
                    self.assertIn(shown, result.stderr, "the message names the file")
                    self.assertNotIn("saved", result.stderr)
                if way == "output":
                    self.assertEqual(data, b"the user's own bytes", "FILE stays as it was")
                elif way == "stdout":
                    self.assertTrue(is_prefix(data, size))
                elif data is not None:
                    self.assertTrue(is_prefix(data, size), "an exact prefix")
                    if data or way == "resumed":
                        self.assertIn("user.velodrop.mark", os.listxattr(target),
                                      "a partial keeps its mark")
            # Nothing is left beside the file.
            self.assertEqual(os.listdir(folder), [os.path.basename(target)] if data is not None
                             else [])
            # Without the fault the same download ends whole.
            if way == "stdout":
                os.unlink(target)
            again, _, _ = self.run_way(way, folder, size, name)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(base.read(target), pattern(size))
            if way != "stdout":
                self.assertNotIn("user.velodrop.mark", os.listxattr(target))


def add_way(way):
    setattr(FailingDisk, "test_%s" % way, lambda self: self.check_way(way))


if __name__ == "__main__":
    TOOL = base.TOOL = sys.argv.pop(1)
    # What the programs keep for later goes to a folder of this run, not the user's cache.
    CACHE = tempfile.TemporaryDirectory()
    os.environ["XDG_CACHE_HOME"] = CACHE.name
    SHIM = sys.argv.pop(1)
    UI_TESTS = sys.argv.pop(1)
    ways = [a for a in sys.argv[1:] if a in WAYS] or WAYS
    del sys.argv[1:]
    for w in ways:
        add_way(w)
    for variable in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(variable, None)
    unittest.main(verbosity=2)
