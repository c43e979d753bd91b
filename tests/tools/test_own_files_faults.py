#!/usr/bin/env python3
"""The program's own files on a failing disk: the settings and the cookie jar are replaced only
by a copy written, synced and closed without an error, and the list of downloads keeps its
last committed state. One
file operation under their folder fails (as a full disk or an I/O error would); afterwards
the old file is there byte for byte, the failure is said with its reason, and the next
change writes the file. Also velodrop-get --fsync: a saved file is synced before "saved".

Usage: test_own_files_faults.py VELODROP_GET FAULT_SHIM MANAGER_TESTS
"""
import sqlite3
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

TOOL = SHIM = MANAGER_TESTS = None
REASONS = {"ENOSPC": "No space left on device", "EIO": "Input/output error"}
# (operation, call, errno): the new copy cannot be made, written, synced, closed or put in
# place. The old file is opened and closed once first, to be read.
ROWS = [("openat", 2, "ENOSPC"), ("write", 1, "ENOSPC"), ("write", 1, "EIO"),
        ("fdatasync", 1, "EIO"), ("close", 2, "EIO"), ("rename", 1, "EIO")]

# The list's commits: its log written or synced; SQLite's own words for each.
LIST_ROWS = [("pwrite", 1, "ENOSPC"), ("pwrite", 1, "EIO"), ("fdatasync", 1, "EIO")]
LIST_REASONS = {"ENOSPC": "database or disk is full", "EIO": "disk I/O error"}
OLD_SETTINGS = b"[Settings]\r\nJobs=3\r\n"
OLD_JAR = b"# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tlogin\tsecret\n"


def fault(folder, op, errno_name, fired, call=1):
    return {"LD_PRELOAD": SHIM, "VELODROP_FAULT_OP": op, "VELODROP_FAULT_NTH": str(call),
            "VELODROP_FAULT_ERRNO": errno_name, "VELODROP_FAULT_DIR": folder,
            "VELODROP_FAULT_FIRED": fired}


def said(output):
    """The "what: text" lines the manager test printed."""
    return dict(line.split(": ", 1) for line in output.splitlines() if ": " in line)


class OwnFiles(base.ServedTestCase):
    def each_row(self, name, old, check, reads_first=True):
        """Runs check(folder, env, reason) for each row with the old file `name` holding
        old(folder); afterwards the old file's own bytes are still those. reads_first: the
        program opens and closes the old file once (through calls the fault counts) before
        it writes the new one."""
        for op, call, errno_name in ROWS:
            with self.subTest(op=op, errno=errno_name), tempfile.TemporaryDirectory() as folder, \
                    tempfile.TemporaryDirectory() as aside:
                folder = os.path.realpath(folder)
                path = os.path.join(folder, name)
                before = old(folder)
                with open(path, "wb") as f:
                    f.write(before)
                # A second name for the old file, outside the failing folder.
                os.link(path, os.path.join(aside, "old"))
                fired = os.path.join(aside, "fired")
                if not reads_first and op in ("openat", "close"):
                    call = 1
                check(folder, fault(folder, op, errno_name, fired, call), REASONS[errno_name])
                self.assertTrue(os.path.exists(fired), "the fault struck")
                self.assertEqual(base.read(os.path.join(aside, "old")), before,
                                 "the old file was never written into")

    def run_manager(self, which, folder, env):
        result = subprocess.run(
            [MANAGER_TESTS, "--gtest_filter=OwnFilesOnAFailingDisk.*"], capture_output=True,
            text=True, timeout=60,
            env=dict(os.environ, VELODROP_OWN_FILE=which, QT_QPA_PLATFORM="offscreen", **env))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return said(result.stdout), result.stderr

    def test_the_list_of_downloads(self):
        # The list is a database written a change at a time: a commit that fails leaves the
        # last committed list, and the changes go with the next one.
        for op, call, errno_name in LIST_ROWS:
            with self.subTest(op=op, errno=errno_name), tempfile.TemporaryDirectory() as folder, \
                    tempfile.TemporaryDirectory() as aside:
                folder = os.path.realpath(folder)
                lines, _ = self.run_manager("list-make", folder, {"VELODROP_FAULT_DIR": folder})
                self.assertEqual(lines["made"], "yes")
                fired = os.path.join(aside, "fired")
                # Aimed at the log, where a commit is written and synced.
                lines, _ = self.run_manager("list", folder, dict(
                    fault(os.path.join(folder, "downloads.db-wal"), op, errno_name, fired, call),
                    VELODROP_LIST_DIR=folder))
                self.assertTrue(os.path.exists(fired), "the fault struck")
                self.assertIn(LIST_REASONS[errno_name], lines["first"], "said")
                self.assertIn("downloads.db", lines["first"])
                self.assertEqual(lines["kept"], "yes", "the last committed list stays")
                self.assertEqual(lines["said"], "1", "said once")
                # The next change wrote what the failed one held, and nothing is left beside.
                con = sqlite3.connect(os.path.join(folder, "downloads.db"))
                urls = [r[0] for r in con.execute("SELECT url FROM downloads ORDER BY position")]
                con.close()
                self.assertEqual([u.rsplit("/", 1)[1] for u in urls],
                                 ["first.bin", "second.bin", "third.bin"])
                self.assertEqual(sorted(os.listdir(folder)), ["downloads.db"])

    def test_the_settings(self):
        def check(folder, env, reason):
            path = os.path.join(folder, "Options.ini")
            lines, _ = self.run_manager("settings", folder, env)
            self.assertIn(reason, lines["first"])
            self.assertEqual(lines["kept"], "yes")
            self.assertEqual(lines["again"], "written")
            self.assertEqual(base.read(path), b"[Settings]\r\nJobs=8\r\n")
            self.assertEqual(os.listdir(folder), ["Options.ini"])
        self.each_row("Options.ini", lambda _: OLD_SETTINGS, check)

    def test_the_cookie_jar(self):
        url = self.server.url("/cookie?set=session=abc")

        def check(folder, env, reason):
            jar = os.path.join(folder, "jar.txt")
            with tempfile.TemporaryDirectory() as downloads:
                result = subprocess.run([TOOL, "-q", "-d", downloads, "--load-cookies", jar,
                                         "--save-cookies", jar, url], capture_output=True,
                                        text=True, timeout=60, env=dict(os.environ, **env))
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn(reason, result.stderr)
            self.assertIn("jar.txt", result.stderr)
            self.assertEqual(base.read(jar), OLD_JAR, "the login stays")
            self.assertEqual(os.listdir(folder), ["jar.txt"])
        # libcurl reads the jar through the C library's own calls, which the fault does not see.
        self.each_row("jar.txt", lambda _: OLD_JAR, check, reads_first=False)
        # Without a fault the jar holds both, the old login and the new cookie, for the owner.
        with tempfile.TemporaryDirectory() as folder:
            jar = os.path.join(folder, "jar.txt")
            result = subprocess.run([TOOL, "-q", "-d", folder, "--save-cookies", jar, url],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(b"\tsession\tabc", base.read(jar))
            self.assertEqual(os.stat(jar).st_mode & 0o777, 0o600)

    def test_fsync_syncs_a_saved_file_before_it_is_called_saved(self):
        url = self.server.url("/data/synced.bin?size=400000")
        for synced in (False, True):
            with self.subTest(fsync=synced), tempfile.TemporaryDirectory() as folder, \
                    tempfile.TemporaryDirectory() as aside:
                folder = os.path.realpath(folder)
                fired = os.path.join(aside, "fired")
                command = [TOOL, "--retry", "0", "-d", folder] + (["--fsync"] if synced else [])
                result = subprocess.run(command + [url], capture_output=True, text=True,
                                        timeout=60,
                                        env=dict(os.environ,
                                                 **fault(folder, "fdatasync", "EIO", fired)))
                target = os.path.join(folder, "synced.bin")
                if not synced:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertFalse(os.path.exists(fired), "no sync without --fsync")
                    continue
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn("Input/output error", result.stderr)
                self.assertNotIn("saved", result.stderr)
                # Not known to be on the disk: still a partial of the next run.
                self.assertIn("user.velodrop.mark", os.listxattr(target))
                again = subprocess.run(command[:-1] + ["--fsync", url], capture_output=True,
                                       text=True, timeout=60)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(base.read(target), pattern(400000))


if __name__ == "__main__":
    TOOL = base.TOOL = sys.argv.pop(1)
    # What the programs keep for later goes to a folder of this run, not the user's cache.
    CACHE = tempfile.TemporaryDirectory()
    os.environ["XDG_CACHE_HOME"] = CACHE.name
    SHIM = sys.argv.pop(1)
    MANAGER_TESTS = sys.argv.pop(1)
    for variable in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(variable, None)
    unittest.main(verbosity=2)
