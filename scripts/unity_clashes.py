#!/usr/bin/env python3
"""Names that two source files of one target both define at file scope.

The builds compile each target's sources in batches of one translation unit
(unity builds), where two file-local definitions of one name clash. This finds
such pairs before the compiler does: every name a file defines at the top of
an unnamed namespace or as a static, and every type alias or using-declaration
at file scope that gives a name another meaning than in another file, per
target (a folder's library sources, its tests, and each nested library folder
on its own).
Usage: scripts/unity_clashes.py [folder...]
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP = {"build", "tests", "bench", ".git", "googletest", "testdata"}

DEFINITION = re.compile(
    r"^(?:template\s*<[^>]*>\s*)?(?:(?:static|inline|constexpr|constinit|const|\[\[maybe_unused\]\])\s+)*"
    r"(?:(?:class|struct|enum(?:\s+class)?|union)\s+(?P<type>[A-Za-z_]\w*)\b(?!\s*;)"
    r"|[A-Za-z_][\w:<>,\s\*&]*?[\s\*&](?P<name>[A-Za-z_]\w*)\s*(?:\(|=|\{|\[|;))")


def library_roots():
    roots = set()
    for dirpath, dirnames, filenames in os.walk(ROOT):
        dirnames[:] = [d for d in dirnames if d not in SKIP]
        if "CMakeLists.txt" in filenames and dirpath != ROOT:
            roots.add(os.path.relpath(dirpath, ROOT))
    return roots


def owner(path, roots):
    d = os.path.dirname(path)
    while d and d not in roots:
        d = os.path.dirname(d)
    return d


# A type alias or a using-declaration at file scope: two files may repeat
# one word for word, but not give the name another meaning.
USING = re.compile(r"^using\s+(?:(?P<alias>[A-Za-z_]\w*)\s*=\s*(?P<target>[^;]+)|(?!namespace\b)"
                   r"(?P<declared>[\w:]*::(?P<name>[A-Za-z_]\w*)))\s*;")


def file_scope_names(path):
    """The names a file defines at file scope, each with what an alias or a
    using-declaration makes it ("" for a definition of its own)."""
    names = {}
    depth = 0
    anonymous_depths = []
    with open(os.path.join(ROOT, path), errors="replace") as f:
        for line in f:
            stripped = line.strip()
            if depth == 0 or (anonymous_depths and depth == anonymous_depths[-1]):
                using = USING.match(line)
                if re.match(r"namespace\s*\{", stripped):
                    anonymous_depths.append(depth + 1)
                elif using:
                    if using.group("alias"):
                        names[using.group("alias")] = "= " + " ".join(using.group("target").split())
                    else:
                        names[using.group("name")] = "using " + using.group("declared")
                elif anonymous_depths or stripped.startswith("static "):
                    m = DEFINITION.match(line)
                    if m and not line.startswith((" ", "\t", "}", "#", "//", "TEST", "return", "using ", "namespace")):
                        name = m.group("type") or m.group("name")
                        if name not in ("operator", "main"):
                            names[name] = ""
            code = re.sub(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|//.*', "", line)
            depth += code.count("{") - code.count("}")
            while anonymous_depths and depth < anonymous_depths[-1]:
                anonymous_depths.pop()
    return names


def main():
    roots = library_roots()
    wanted = [os.path.normpath(a) for a in sys.argv[1:]]
    targets = defaultdict(list)
    for dirpath, dirnames, filenames in os.walk(ROOT):
        dirnames[:] = [d for d in dirnames if d not in SKIP]
        for name in filenames:
            if not name.endswith(".cpp"):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), ROOT)
            root = owner(path, roots)
            if not root or (wanted and not any(root == w or root.startswith(w + "/") for w in wanted)):
                continue
            kind = "tests" if name.endswith("_test.cpp") else "library"
            if "/testing/" in "/" + path:
                kind = "testing"
            targets[(root, kind)].append(path)
    clashes = 0
    for (root, kind), files in sorted(targets.items()):
        seen = defaultdict(list)
        meanings = defaultdict(set)
        for path in sorted(files):
            for name, meaning in file_scope_names(path).items():
                seen[name].append(path)
                meanings[name].add(meaning)
        for name, paths in sorted(seen.items()):
            # The same alias or using-declaration in several files is no clash.
            if len(meanings[name]) == 1 and "" not in meanings[name]:
                continue
            # Files of the other platform never share a build with these.
            for suffix in ("_posix", "_win32"):
                if sum(1 for p in paths if suffix in os.path.basename(p)) == len(paths) - 1 and len(paths) == 2 \
                        and any(("_win32" if suffix == "_posix" else "_posix") in os.path.basename(p) for p in paths):
                    paths = []
            if len(paths) > 1:
                clashes += 1
                print(f"{root} {kind}: {name}: {' '.join(paths)}")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main())
