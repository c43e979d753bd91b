#!/usr/bin/env python3
"""An install under a prefix of the test's own: the files that name the program name it
there, the desktop file and the metainfo pass their validators, and a private session bus
whose services are the installed ones starts the installed program, which makes nothing
beside itself.

Usage: test_install.py BUILD_DIR [Class.test]
"""
import configparser
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_velodrop_host import BUS_CONFIG  # noqa: E402

BUILD = None
NAME = "org.velodrop.Velodrop"


def read_ini(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser


class Install(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        self.prefix = os.path.join(self.root.name, "prefix")
        result = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.bin = os.path.join(self.prefix, "bin")

    def tearDown(self):
        self.root.cleanup()

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_installed_files_name_the_program_where_it_is_and_validate(self):
        service = read_ini(self.path("share", "dbus-1", "services", NAME + ".service"))
        self.assertEqual(service["D-BUS Service"]["Exec"], os.path.join(self.bin, "velodrop"))
        unit = read_ini(self.path("lib", "systemd", "user", "velodrop.service"))
        self.assertEqual(unit["Service"]["ExecStart"].split()[0],
                         os.path.join(self.bin, "velodrop"))
        for manifest in [("lib", "mozilla", "native-messaging-hosts"),
                         ("etc", "chromium", "native-messaging-hosts"),
                         ("etc", "opt", "chrome", "native-messaging-hosts")]:
            with open(self.path(*manifest, "org.velodrop.velodrop_host.json")) as f:
                self.assertEqual(json.load(f)["path"], os.path.join(self.bin, "velodrop-host"))
        desktop = self.path("share", "applications", NAME + ".desktop")
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # A download manager is no web browser: it claims no scheme a browser serves.
        self.assertNotIn("x-scheme-handler", read_ini(desktop)["Desktop Entry"].get("MimeType", ""))
        metainfo = self.path("share", "metainfo", NAME + ".metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_bus_starts_the_installed_program_which_makes_nothing_beside_itself(self):
        root = self.root.name
        before = sorted(os.listdir(self.bin))
        config = os.path.join(root, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(root=root,
                                      services=self.path("share", "dbus-1", "services")))
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(HOME=root, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"))
        bus = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork",
                                "--print-address=1"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        try:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
            ping = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--reply-timeout=60000",
                 "--dest=" + NAME, "/org/velodrop/Velodrop", "org.freedesktop.DBus.Peer.Ping"],
                env=env, capture_output=True, text=True, timeout=90)
            self.assertEqual(ping.returncode, 0, ping.stderr)
            owner = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                 "string:" + NAME], env=env, capture_output=True, text=True)
            pid = int(owner.stdout.split()[-1])
            self.assertEqual(os.readlink("/proc/%d/exe" % pid), os.path.join(self.bin, "velodrop"))
            os.kill(pid, signal.SIGTERM)
            end = time.monotonic() + 30
            while time.monotonic() < end and os.path.exists("/proc/%d" % pid):
                time.sleep(0.05)
            self.assertFalse(os.path.exists("/proc/%d" % pid), "it ends on SIGTERM")
        finally:
            bus.terminate()
            bus.wait(timeout=10)
            bus.stdout.close()
        self.assertEqual(sorted(os.listdir(self.bin)), before)
        self.assertTrue(os.path.exists(os.path.join(root, "config", "Velodrop", "Options.ini")))


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
