"""The server's libraries point one way: the libraries that server/'s build files declare link no
circle, and a file includes server headers only from its own library and those its library links,
directly or through others. So the bottom library (server/base) includes from no other, the encoders
and the platform from no room of the core, and no room from one above it. Every server folder with
sources is a library of its own, named after the folder, so no file escapes the check. The folders
follow the links too: no folder holds a library that links below one outside it while another inside
it links above that one, so the folders read in the order the libraries link, and server/CMakeLists.txt
adds each library after every one it links."""
import os
import re
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SERVER = os.path.join(ROOT, "server")
LIBRARY = re.compile(r"vymora_library\(\s*NAME\s+(\w+)([^)]*)\)")
SUBDIRECTORY = re.compile(r"^add_subdirectory\((\S+)\)", re.MULTILINE)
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


def misnamed(folders):
    """'folder: library' for each library not named vymora_ and its folder's name."""
    return [f"{folder}: {library}" for folder, (library, _) in sorted(folders.items())
            if library != "vymora_" + folder.rsplit("/", 1)[-1]]


def folder_circles(folders):
    """The folders from which, counting each folder's libraries with those in the folders under it, a
    path of links leads back into the folder, sorted. folders: {folder: (library, deps)}."""
    owner = {library: folder for folder, (library, _) in folders.items()}
    depth = max(folder.count("/") for folder in folders)
    looped = set()
    for level in range(1, depth + 1):
        def group(folder):
            return "/".join(folder.split("/")[:level + 1])
        links = {}
        for folder, (_, deps) in folders.items():
            links.setdefault(group(folder), set()).update(
                group(owner[dep]) for dep in deps if dep in owner and group(owner[dep]) != group(folder))
        looped.update(circles(links))
    return sorted(looped)


def out_of_order(order, folders):
    """'library links dep' for each link to a library that order (the folders in the order the build adds
    them) adds later, and 'folder not added' for each library folder order leaves out."""
    position = {folders[folder][0]: index for index, folder in enumerate(order) if folder in folders}
    found = [f"{folder} not added" for folder in sorted(set(folders) - set(order))]
    for folder in order:
        library, deps = folders.get(folder, (None, []))
        found += [f"{library} links {dep}" for dep in deps if position.get(dep, -1) > position[library]]
    return found


def build_order():
    """The server's library folders in the order server/CMakeLists.txt adds them."""
    with open(os.path.join(SERVER, "CMakeLists.txt"), encoding="utf-8") as build:
        return ["server/" + folder for folder in SUBDIRECTORY.findall(build.read())]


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

    def test_every_library_is_named_after_its_folder(self):
        self.assertEqual(misnamed(libraries(SERVER)), [])

    def test_the_folders_follow_the_links(self):
        self.assertEqual(folder_circles(libraries(SERVER)), [])

    def test_the_build_adds_each_library_after_those_it_links(self):
        self.assertEqual(out_of_order(build_order(), libraries(SERVER)), [])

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


    def test_the_guard_sees_a_misnamed_library_and_a_folder_out_of_order(self):
        folders = {
            "server/base": ("vymora_base", []),
            "server/platform": ("vymora_platform", ["vymora_trace", "vymora_base"]),
            "server/core": ("vymora_core", ["vymora_capture"]),
            "server/core/trace": ("vymora_trace", ["vymora_base"]),
            "server/core/capture": ("vymora_capture", ["vymora_platform", "vymora_trace"]),
        }
        self.assertEqual(misnamed(folders), [])
        self.assertEqual(misnamed({"server/platform/windows": ("vymora_platform", [])}),
                         ["server/platform/windows: vymora_platform"])
        # The platform links the tracing inside the core, and the core's capture links the platform.
        self.assertEqual(folder_circles(folders), ["server/core", "server/platform"])
        folders["server/trace"] = folders.pop("server/core/trace")
        self.assertEqual(folder_circles(folders), [])
        order = ["server/base", "server/trace", "server/platform", "server/core/capture", "server/core"]
        self.assertEqual(out_of_order(order, folders), [])
        self.assertEqual(out_of_order(order[:1] + order[2:] + order[1:2], folders),
                         ["vymora_platform links vymora_trace", "vymora_capture links vymora_trace"])
        self.assertEqual(out_of_order(order[1:], folders), ["server/base not added"])


if __name__ == "__main__":
    unittest.main()
