#!/usr/bin/env python3
"""The layer check against a small tree of its own: an include of a layer above fails it in
either form, a header of the same layer or of the system passes.

Usage: test_check_layers.py CHECK_LAYERS_SCRIPT
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


class LayerCheck(unittest.TestCase):
    def check(self, include):
        with tempfile.TemporaryDirectory() as root:
            for folder, name, text in [("ui", "Window.h", "#pragma once\n"),
                                       ("engine", "Job.h", "#pragma once\n"),
                                       ("engine", "Job.cpp", include + "\n")]:
                os.makedirs(os.path.join(root, folder), exist_ok=True)
                with open(os.path.join(root, folder, name), "w") as f:
                    f.write(text)
            return subprocess.run([sys.executable, SCRIPT, root], capture_output=True,
                                  text=True)

    def test_includes_by_form(self):
        # (the include in engine/Job.cpp, whether the check passes)
        rows = [('#include "Window.h"', False), ("#include <Window.h>", False),
                ("#  include <ui/Window.h>", False), ('#include "Job.h"', True),
                ("#include <Job.h>", True), ("#include <QFile>", True),
                ("#include <curl/curl.h>", True)]
        for include, passes in rows:
            with self.subTest(include):
                result = self.check(include)
                self.assertEqual(result.returncode == 0, passes, result.stdout)
                if not passes:
                    self.assertIn("engine/Job.cpp (engine) includes", result.stdout)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=2)
