#!/usr/bin/env python3
"""The velodrop program as the desktop runs it, on a private session bus of the test's own
(the test runs under dbus-run-session): a second start hands its addresses to the first,
the list keeps to its number of jobs, a killed program resumes its downloads at the next
start, a damaged list is set aside, and a saved file is announced.

Each test runs a copy of the program in a folder of its own, so that its Options.ini and
downloads.db lie beside it (a portable copy) and nothing of the user's is touched.

Usage: test_velodrop_app.py VELODROP NOTIFICATION_STANDIN [Class.test]
"""
import json
import sqlite3
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "servers"))
import test_velodrop_get as base  # noqa: E402  (its server and helpers)
from serving import pattern  # noqa: E402

PROGRAM = STANDIN = None
NAME = "org.velodrop.Velodrop"


def name_has_owner(name):
    result = subprocess.run(["dbus-send", "--session", "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                            capture_output=True, text=True, timeout=10)
    return "boolean true" in result.stdout


def fetch(url):
    with urllib.request.urlopen(url) as answer:
        return answer.read().decode()


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def wait_for(predicate, timeout=30, what="it"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("waited %d s for %s" % (timeout, what))


class Desktop(base.ServedTestCase):
    def setUp(self):
        self.assertIn("DBUS_SESSION_BUS_ADDRESS", os.environ, "run under dbus-run-session")
        self.root = tempfile.TemporaryDirectory()
        self.app = os.path.join(self.root.name, "app")
        self.files = os.path.join(self.root.name, "files")
        os.makedirs(self.app)
        os.makedirs(self.files)
        self.program = os.path.join(self.app, "velodrop")
        shutil.copy(PROGRAM, self.program)
        self.settings(Jobs="3")
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.root.name,
                        XDG_CONFIG_HOME=os.path.join(self.root.name, "config"),
                        XDG_DATA_HOME=os.path.join(self.root.name, "data"))
        self.running = []

    def tearDown(self):
        for p in self.running:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=10)
        self.root.cleanup()

    def settings(self, **values):
        lines = ["[Settings]", "DownloadDir=" + self.files, "Language=en"]
        lines += ["%s=%s" % kv for kv in values.items()]
        with open(os.path.join(self.app, "Options.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self, *urls):
        p = subprocess.Popen([self.program, *urls], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.running.append(p)
        return p

    def start_first(self, *urls):
        p = self.start(*urls)
        wait_for(lambda: name_has_owner(NAME) or p.poll() is not None, what="the bus name")
        self.assertIsNone(p.poll(), p.stderr.read() if p.poll() is not None else "")
        return p

    def end(self, p):
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, err)
        return err

    def entries(self):
        path = os.path.join(self.app, "downloads.db")
        if not os.path.exists(path):
            return []
        try:
            con = sqlite3.connect(path, timeout=5)
            try:
                con.row_factory = sqlite3.Row
                return [dict(r) for r in con.execute("SELECT * FROM downloads ORDER BY position")]
            finally:
                con.close()
        except sqlite3.Error:
            return []

    def all_done(self, count):
        entries = self.entries()
        return len(entries) == count and all(e["state"] == "done" for e in entries)

    def file(self, name):
        return base.read(os.path.join(self.files, name))

    def test_a_second_start_hands_its_addresses_over_and_ends(self):
        first = self.start_first()
        urls = [self.server.url("/data/h%d.bin?size=200000" % i) for i in range(3)]
        began = time.monotonic()
        second = self.start(*urls)
        _, err = second.communicate(timeout=30)
        self.assertEqual(second.returncode, 0, err)
        # Well within a second on its own (about 0.05 s; 0.13 s under the sanitizers); the
        # margin is for a loaded machine.
        self.assertLess(time.monotonic() - began, 2)
        wait_for(lambda: self.all_done(3), what="three saved files")
        for i in range(3):
            self.assertEqual(self.file("h%d.bin" % i), pattern(200000))
        # A start without addresses only raises the window, and ends as quickly.
        third = self.start()
        third.communicate(timeout=30)
        self.assertEqual(third.returncode, 0)
        self.assertIsNone(first.poll())
        self.end(first)

    def test_the_queue_runs_no_more_than_its_jobs_and_saves_every_file(self):
        self.server.seen()
        fetch(self.server.url("/busy"))
        urls = [self.server.url("/data/j%d.bin?size=100000&rate=250000" % i) for i in range(8)]
        first = self.start_first(*urls)
        wait_for(lambda: self.all_done(8), what="eight saved files")
        busy = int(fetch(self.server.url("/busy")))
        self.assertLessEqual(busy, 3)
        self.assertGreaterEqual(busy, 2)
        for i in range(8):
            self.assertEqual(self.file("j%d.bin" % i), pattern(100000))
        self.end(first)

    def test_killed_during_two_downloads_the_next_start_resumes_both(self):
        urls = [self.server.url("/data/k%d.bin?size=600000&rate=150000" % i) for i in range(2)]
        first = self.start_first(*urls)
        paths = [os.path.join(self.files, "k%d.bin" % i) for i in range(2)]
        wait_for(lambda: all(os.path.exists(p) and os.path.getsize(p) > 30000 for p in paths),
                 what="two partial files")
        wait_for(lambda: len(self.entries()) == 2 and all(e.get("file") for e in self.entries()),
                 what="the list with both names")
        first.kill()
        first.wait(timeout=10)
        self.server.seen()
        again = self.start_first()
        wait_for(lambda: self.all_done(2), what="both saved")
        seen = self.server.seen()
        self.assertEqual(seen.count("Range: bytes="), 2, seen)
        for i in range(2):
            self.assertEqual(self.file("k%d.bin" % i), pattern(600000))
        self.end(again)

    def test_a_damaged_list_is_set_aside_and_the_program_starts_empty(self):
        path = os.path.join(self.app, "downloads.db")
        with open(path, "wb") as f:
            f.write(b"SQLite format 3\0 and then nothing")
        first = self.start_first()
        err = self.end(first)
        self.assertIn("downloads.db.bad", err)
        with open(path + ".bad", "rb") as f:
            self.assertTrue(f.read().startswith(b"SQLite format 3\0 and"))
        self.assertEqual(self.entries(), [])

    def test_a_saved_file_of_the_list_is_announced(self):
        record = os.path.join(self.root.name, "notifications.txt")
        standin = subprocess.Popen([STANDIN, record], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(standin.stdout.readline().strip(), "READY")
            first = self.start_first(self.server.url("/data/n1.bin?size=3000&rate=1500"))
            # The list's window came to the front with the link, and would keep it quiet: a
            # start without addresses brings the main window forward instead.
            raised = subprocess.run([self.program], env=self.env, capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual(raised.returncode, 0, raised.stderr)
            wait_for(lambda: os.path.exists(record) and
                     len(read_lines(record)) == 1, what="a notification")
            self.end(first)
        finally:
            standin.stdin.close()
            standin.wait(timeout=10)
            standin.stdout.close()
        summary, body, actions = read_lines(record)[0].split("\t")[:3]
        self.assertEqual(summary, "Download finished")
        self.assertIn("n1.bin", body)
        self.assertIn(self.files, body)
        self.assertEqual(actions, "open|Open|open-folder|Open folder")

    def test_sigterm_writes_the_settings_like_a_close(self):
        first = self.start_first()
        self.end(first)
        with open(os.path.join(self.app, "Options.ini")) as f:
            text = f.read()
        self.assertIn("Left=", text)
        self.assertIn("Jobs=3", text)

    def test_sigterm_with_settings_that_cannot_be_written_ends_at_once(self):
        path = os.path.join(self.app, "Options.ini")
        with open(path, "rb") as f:
            before = f.read()
        os.chmod(path, 0o444)
        first = self.start_first()
        time.sleep(0.3)
        first.send_signal(signal.SIGTERM)
        # No dialog waits for an answer: the program ends, and says why on stderr.
        _, err = first.communicate(timeout=2)
        self.assertEqual(first.returncode, 0, err)
        self.assertIn("Options.ini", err)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_addresses_of_other_schemes_are_refused_on_every_way_in(self):
        secret = os.path.join(self.root.name, "id_rsa")
        with open(secret, "w") as f:
            f.write("a key of the user's\n")
        os.chmod(secret, 0o600)
        port = self.server.port
        refused = ["file://" + secret, "gopher://127.0.0.1:%d/_GET%%20/seen" % port,
                   "dict://127.0.0.1:%d/d:x" % port, "scp://127.0.0.1:%d/x" % port,
                   "smb://127.0.0.1:%d/x" % port, "tftp://127.0.0.1:%d/x" % port,
                   "data:text/plain,x", "javascript:alert(1)"]
        self.server.seen()
        # On the command line of the first start, then handed over the bus by a second one,
        # one at a time (a single link goes to the main window) and all at once (the list).
        first = self.start_first(refused[0])
        for url in refused:
            second = self.start(url)
            second.communicate(timeout=30)
        second = self.start(*refused)
        second.communicate(timeout=30)
        time.sleep(1)
        err = self.end(first)
        for url in refused:
            self.assertIn(url.split(":")[0] + ":", err)
        self.assertEqual(os.listdir(self.files), [], "nothing saved")
        self.assertEqual(self.server.seen(), "", "nothing reached the server")
        self.assertEqual(self.entries(), [])


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    STANDIN = sys.argv.pop(1)
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                 "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
        os.environ.pop(name, None)
    unittest.main(verbosity=2)
