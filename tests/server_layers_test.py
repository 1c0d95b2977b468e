"""The server's libraries point one way: the libraries that server/'s build files declare link no
circle, and a file includes server headers only from its own library and those its library links,
directly or through others. So the bottom library (server/base) includes from no other, the encoders
and the platform from no room of the core, and no room from one above it. Every server folder with
sources is a library of its own, so no file escapes the check."""
import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SERVER = os.path.join(ROOT, "server")
LIBRARY = re.compile(r"vymora_library\(\s*NAME\s+(\w+)([^)]*)\)")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"(server/[^"\n]+)"', re.MULTILINE)


def libraries(root):
    """{folder under root: (library, [the vymora_ libraries it links])} from the folders' build files."""
    found = {}
    for folder, _, names in os.walk(root):
        if "CMakeLists.txt" not in names:
            continue
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as build:
            for name, rest in LIBRARY.findall(build.read()):
                deps = [word for word in rest.split() if word.startswith("vymora_")]
                found[os.path.relpath(folder, os.path.dirname(root)).replace(os.sep, "/")] = (name, deps)
    return found


def circles(links):
    """Each library from which a path of links leads back to it, sorted."""
    looped = set()
    for start in links:
        seen, stack = set(), list(links[start])
        while stack:
            library = stack.pop()
            if library == start:
                looped.add(start)
                break
            if library not in seen:
                seen.add(library)
                stack += links.get(library, [])
    return sorted(looped)


def reach(links, library):
    """The library itself and every library it links, directly or through others."""
    seen, stack = {library}, [library]
    while stack:
        for dep in links.get(stack.pop(), []):
            if dep not in seen:
                seen.add(dep)
                stack.append(dep)
    return seen


def upward(folders, sources):
    """'file includes header' for each include of a server header the file's library does not link.
    folders: {folder: (library, deps)}; sources: {file path: text}."""
    links = {library: deps for library, deps in folders.values()}
    found = []
    for path, text in sorted(sources.items()):
        library = folders[os.path.dirname(path)][0]
        for header in INCLUDE.findall(text):
            owner = folders.get(os.path.dirname(header))
            if owner is None or owner[0] not in reach(links, library):
                found.append(f"{path} includes {header}")
    return found


def server_sources():
    sources = {}
    for folder, _, names in os.walk(SERVER):
        for name in sorted(n for n in names if n.endswith((".h", ".cpp"))):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as source:
                sources[os.path.relpath(path, ROOT).replace(os.sep, "/")] = source.read()
    return sources


class ServerLayers(unittest.TestCase):
    def test_the_libraries_link_no_circle(self):
        folders = libraries(SERVER)
        self.assertEqual(circles({library: deps for library, deps in folders.values()}), [])

    def test_every_source_folder_is_a_library(self):
        folders = libraries(SERVER)
        self.assertEqual(sorted({os.path.dirname(p) for p in server_sources()} - set(folders)), [])

    def test_every_include_points_down(self):
        self.assertEqual(upward(libraries(SERVER), server_sources()), [])

    def test_the_guard_sees_an_upward_include_and_a_circle(self):
        folders = {
            "server/base": ("vymora_base", []),
            "server/encoders": ("vymora_encoders", ["vymora_base"]),
            "server/core/link": ("vymora_link", ["vymora_base"]),
            "server/core/session": ("vymora_session", ["vymora_link", "vymora_encoders"]),
        }
        cases = [
            ("server/encoders/A.cpp", '#include "server/base/Rect.h"', []),
            ("server/core/session/A.cpp", '#include "server/base/Rect.h"', []),
            ("server/core/session/A.h", '#include "server/core/session/B.h"', []),
            ("server/base/A.h", '#include "server/encoders/Encoder.h"',
             ["server/base/A.h includes server/encoders/Encoder.h"]),
            ("server/core/link/A.cpp", '  #  include "server/core/session/B.h"',
             ["server/core/link/A.cpp includes server/core/session/B.h"]),
            ("server/encoders/A.cpp", '#include "server/core/Gone.h"',
             ["server/encoders/A.cpp includes server/core/Gone.h"]),
            ("server/encoders/A.cpp", '#include <server/core/session/B.h>', []),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path, text=text):
                self.assertEqual(upward(folders, {path: text}), expected)
        links = {library: deps for library, deps in folders.values()}
        self.assertEqual(circles(links), [])
        links["vymora_base"] = ["vymora_session"]
        self.assertEqual(circles(links), ["vymora_base", "vymora_encoders", "vymora_link", "vymora_session"])


if __name__ == "__main__":
    unittest.main()
