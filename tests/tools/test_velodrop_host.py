#!/usr/bin/env python3
"""velodrop-host, the browsers' native messaging host: its framing (a table of what a
browser, or something posing as one, may write to it), and a download it hands over on a
private session bus of the test's own, where the bus starts a headless Velodrop by D-Bus
activation; the download's cookie and referrer reach its server and the file is saved.

Usage: test_velodrop_host.py VELODROP_HOST VELODROP [Class.test]
"""
import json
import os
import shutil
import signal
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

HOST = VELODROP = None


def frame(payload):
    return struct.pack("=I", len(payload)) + payload


def message(obj):
    return frame(json.dumps(obj).encode())


def answers(out):
    got = []
    while len(out) >= 4:
        (length,) = struct.unpack("=I", out[:4])
        got.append(json.loads(out[4:4 + length]))
        out = out[4 + length:]
    return got


class Framing(unittest.TestCase):
    def test_each_message_is_answered_or_ends_the_host(self):
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        ping = message({"type": "ping"})
        rows = [
            # name, what the browser writes, the answers' "ok" (or error part), exit code
            ("a ping", ping, [True], 0),
            ("two in one write", ping + ping, [True, True], 0),
            ("an empty message, then a ping", frame(b"") + ping, ["empty", True], 0),
            ("not UTF-8", frame(b'{"type":"\xff\xfe"}') + ping, ["UTF-8", True], 0),
            ("not JSON", frame(b"[1,2") + ping, ["JSON object", True], 0),
            ("an unknown type", message({"type": "exec", "cmd": "rm -rf ~"}) + ping,
             ["unknown type", True], 0),
            ("an add without a bus", message({"type": "add", "url": "http://127.0.0.1:9/f"}),
             ["bus"], 0),
            ("over 1 MiB", struct.pack("=I", (1 << 20) + 1) + b"x" * 100, ["1 MiB"], 1),
            ("a length cut short", b"\x05\x00", [], 0),
            ("a body cut short", struct.pack("=I", 50) + b'{"type"', [], 1),
        ]
        for name, written, expected, code in rows:
            with self.subTest(name):
                result = subprocess.run([HOST], input=written, capture_output=True, env=env,
                                        timeout=30)
                self.assertEqual(result.returncode, code, result.stderr)
                got = answers(result.stdout)
                self.assertEqual(len(got), len(expected), got)
                for answer, want in zip(got, expected):
                    if want is True:
                        self.assertEqual(answer.get("ok"), True, answer)
                    else:
                        self.assertEqual(answer.get("ok"), False, answer)
                        self.assertIn(want, answer.get("error", ""))


class Manifests(unittest.TestCase):
    def test_the_users_manifests_name_the_host_and_the_extension(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home)
            result = subprocess.run([VELODROP, "--install-browser-host"], env=env,
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
            written = result.stdout.split()
            self.assertEqual(len(written), 3)
            for path in written:
                self.assertTrue(path.startswith(home), path)
                with open(path) as f:
                    manifest = json.load(f)
                self.assertEqual(manifest["name"], "org.velodrop.velodrop_host")
                self.assertEqual(manifest["type"], "stdio")
                self.assertTrue(os.path.samefile(manifest["path"], HOST))
                allowed = manifest.get("allowed_extensions") or manifest["allowed_origins"]
                self.assertEqual(len(allowed), 1)
                self.assertNotIn("*", allowed[0])


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={root}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Activation(base.ServedTestCase):
    def test_an_added_download_starts_velodrop_and_is_saved_with_its_cookie(self):
        with tempfile.TemporaryDirectory() as root:
            app = os.path.join(root, "app")
            files = os.path.join(root, "files")
            services = os.path.join(root, "services")
            for folder in (app, files, services):
                os.makedirs(folder)
            program = os.path.join(app, "velodrop")
            shutil.copy(VELODROP, program)
            with open(os.path.join(app, "Options.ini"), "w") as f:
                f.write("[Settings]\nDownloadDir=%s\n" % files)
            with open(os.path.join(services, "org.velodrop.Velodrop.service"), "w") as f:
                f.write("[D-BUS Service]\nName=org.velodrop.Velodrop\nExec=%s --headless\n"
                        % program)
            config = os.path.join(root, "bus.conf")
            with open(config, "w") as f:
                f.write(BUS_CONFIG.format(root=root, services=services))
            env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
            env.update(HOME=root, QT_QPA_PLATFORM="offscreen")
            bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork",
                                    "--print-address=1"], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
            try:
                env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
                self.server.seen()
                url = self.server.url("/data/handed.bin?size=50000")
                result = subprocess.run(
                    [HOST], input=message({"type": "add", "url": url, "cookies": "session=s1",
                                           "referrer": "http://pages.example/list",
                                           "filename": "../../handed.bin"}),
                    capture_output=True, env=env, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(answers(result.stdout), [{"ok": True}])
                saved = os.path.join(files, "handed.bin")
                end = time.monotonic() + 30
                while time.monotonic() < end and not (
                        os.path.exists(saved) and os.path.getsize(saved) == 50000):
                    time.sleep(0.05)
                with open(saved, "rb") as f:
                    self.assertEqual(f.read(), pattern(50000))
                seen = self.server.seen()
                self.assertIn("Cookie: session=s1", seen)
                self.assertIn("Referer: http://pages.example/list", seen)
                # The cookie stays in memory: the list file never has it.
                end = time.monotonic() + 10
                listed = os.path.join(app, "downloads.db")
                while time.monotonic() < end and not os.path.exists(listed):
                    time.sleep(0.05)
                for name in (listed, listed + "-wal"):
                    if os.path.exists(name):
                        with open(name, "rb") as f:
                            self.assertNotIn(b"session=s1", f.read())
                owner = subprocess.run(
                    ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                     "string:org.velodrop.Velodrop"], env=env, capture_output=True, text=True)
                pid = int(owner.stdout.split()[-1])
                os.kill(pid, signal.SIGTERM)
                end = time.monotonic() + 30
                while time.monotonic() < end and os.path.exists("/proc/%d" % pid):
                    time.sleep(0.05)
                self.assertFalse(os.path.exists("/proc/%d" % pid), "SIGTERM ends it")
            finally:
                bus.terminate()
                bus.wait(timeout=10)
                bus.stdout.close()


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    VELODROP = sys.argv.pop(1)
    unittest.main()
