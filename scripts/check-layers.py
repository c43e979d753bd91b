#!/usr/bin/env python3
"""Fails when a file includes a header of a layer it may not use.

Every folder of the tree is a layer; a header belongs to the layer of the folder it lies in.
Dependencies point downwards only; the service's internal headers (platform/net/internal)
are for the service itself, its tests and its fuzz targets, and the engine's (engine/internal:
the job, its target file, its marks) for the engine, its tests and the Part's window, whose
events carry the job. The list and the command line see only the engine's contract.

Usage: check-layers.py SOURCE_DIR
"""
import os
import re
import sys

# The layers each layer may include, itself included.
ALLOWED = {
    "platform/core": {"platform/core"},
    "platform/net": {"platform/core", "platform/net", "platform/net/internal"},
    "platform/net/internal": {"platform/core", "platform/net", "platform/net/internal"},
    "platform/graphics": {"platform/core", "platform/graphics"},
    "engine": {"platform/core", "platform/net", "engine", "engine/internal"},
    "engine/internal": {"platform/core", "platform/net", "engine", "engine/internal"},
    "widgets": {"platform/core", "platform/graphics", "widgets"},
    "manager": {"platform/core", "platform/net", "engine", "manager"},
    # The Part's window takes the component's job in its own events (engine/internal).
    "ui": {"platform/core", "platform/net", "platform/graphics", "engine", "engine/internal",
           "widgets", "manager", "ui"},
    # The remote endpoint, a front end beside the windows and the command line.
    "remote": {"platform/core", "platform/net", "engine", "manager", "remote"},
    "app": {"platform/core", "platform/net", "platform/graphics", "engine", "widgets", "manager",
            "ui", "remote", "app"},
    "tools": {"platform/core", "platform/net", "platform/graphics", "engine", "widgets",
              "manager", "tools"},
    "bench": {"platform/core", "platform/net", "platform/graphics", "engine", "widgets",
              "manager", "ui", "bench"},
}
# Both forms: a header of ours named in angle brackets is still ours.
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.M)


def layer_of(folder):
    """The layer of a folder: the longest layer that is it or holds it; None for a folder
    that is no layer (tests, fuzz targets)."""
    for layer in sorted(ALLOWED, key=len, reverse=True):
        if folder == layer or folder.startswith(layer + "/"):
            return layer
    return None


def main():
    root = os.path.abspath(sys.argv[1])
    headers = {}  # header name -> layer
    sources = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
        for name in files:
            if name.endswith((".h", ".cpp")):
                relative = os.path.relpath(os.path.join(folder, name), root)
                sources.append(relative)
                if name.endswith(".h"):
                    headers[name] = layer_of(os.path.dirname(relative))
    wrong = []
    for source in sources:
        layer = layer_of(os.path.dirname(source))
        if layer is None:
            continue  # tests and fuzz targets may reach anything
        with open(os.path.join(root, source), encoding="utf-8") as f:
            text = f.read()
        for quoted, angled in INCLUDE.findall(text):
            included = quoted or angled
            home = headers.get(os.path.basename(included))
            if home is not None and home not in ALLOWED[layer]:
                wrong.append("%s (%s) includes %s (%s)" % (source, layer, included, home))
    for line in wrong:
        print("layering: " + line)
    print("layering: %d files, %d wrong includes" % (len(sources), len(wrong)))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
