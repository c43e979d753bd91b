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

    def test_the_engines_inside_is_for_the_engine_and_the_parts_window(self):
        # (the file that includes the job's header, whether the check passes)
        rows = [("manager/List.cpp", False), ("tools/Get.cpp", False),
                ("ui/Window.cpp", True), ("engine/Download.cpp", True)]
        for source, passes in rows:
            with self.subTest(source), tempfile.TemporaryDirectory() as root:
                for folder, name, text in [("engine/internal", "BSCB.h", "#pragma once\n"),
                                           ("engine", "Download.h", "#pragma once\n"),
                                           tuple(source.split("/")) +
                                           ('#include "Download.h"\n#include "BSCB.h"\n',)]:
                    os.makedirs(os.path.join(root, folder), exist_ok=True)
                    with open(os.path.join(root, folder, name), "w") as f:
                        f.write(text)
                result = subprocess.run([sys.executable, SCRIPT, root], capture_output=True,
                                        text=True)
                self.assertEqual(result.returncode == 0, passes, result.stdout)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=2)
