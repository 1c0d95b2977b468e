"""The tray's libraries depend one way: a file includes tray headers from its own library and those
below it only (base <- ui <- diagnostics <- app <- tools <- program, each a folder of tray/), so no
library needs another above it to link, and the program's entry point sits in the top folder alone; and common/, which both programs link, includes from neither."""
import os
import re
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TRAY = os.path.join(ROOT, "tray")
# What both programs link sits below both: it includes from neither.
COMMON = os.path.join(ROOT, "common")
PROGRAM_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"((?:server|tray)/[^"\n]+)"', re.MULTILINE)
# Folders from the bottom up, each the sources of one library.
LAYERS = ["base", "ui", "diagnostics", "app", "tools", "program"]
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"tray/([^"\n]+)/[^/"\n]+"', re.MULTILINE)


def rank(folder):
    return LAYERS.index(folder) if folder in LAYERS else None


class Layers(unittest.TestCase):
    def test_every_include_points_down(self):
        upward = []
        for layer in LAYERS:
            folder = os.path.join(TRAY, layer)
            for name in sorted(n for n in os.listdir(folder) if n.endswith((".h", ".cpp"))):
                with open(os.path.join(folder, name), encoding="utf-8") as source:
                    for target in INCLUDE.findall(source.read()):
                        if rank(target) is None or rank(target) > rank(layer):
                            upward.append(f"tray/{layer}/{name} includes from tray/{target}")
        self.assertEqual(upward, [])

    def test_every_source_folder_is_a_layer(self):
        # A library folder left out of the list above would escape the check; so would one nested in another.
        unlisted = []
        for folder, _, names in os.walk(TRAY):
            layer = os.path.relpath(folder, TRAY).replace(os.sep, "/")
            if any(n.endswith((".h", ".cpp")) for n in names) and rank(layer) is None:
                unlisted.append(f"tray/{layer}")
        self.assertEqual(unlisted, [])

    def test_the_shared_library_includes_from_neither_program(self):
        upward = []
        for folder, _, names in os.walk(COMMON):
            for name in sorted(n for n in names if n.endswith((".h", ".cpp"))):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as source:
                    for target in PROGRAM_INCLUDE.findall(source.read()):
                        upward.append(f"{os.path.relpath(path, ROOT)} includes {target}")
        self.assertEqual(upward, [])


if __name__ == "__main__":
    unittest.main()
