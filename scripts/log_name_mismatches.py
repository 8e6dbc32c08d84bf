#!/usr/bin/env python3
"""Lists hand-written "Class::Method" strings that do not name the function
they are used in.

A log line names the function it comes from. A string spelt out by hand
drifts when code is moved or renamed; this finds the strings that have.
A string written at file scope into a constant is checked in every function
that uses the constant. Functions and their extents come from Universal
Ctags. Usage: log_name_mismatches.py [--all] [ROOT]; --all lists every
hand-written name with its function, not only the mismatches. Exits 1 when
any mismatch is found.

A tag that log readers and tests match keeps its written name, also in the
helpers an operation was split into; it carries the comment FIXED_MARK on the
line above one of its uses in the file, and its uses are counted apart.
"""
import json
import os
import re
import subprocess
import sys

NAME = re.compile(r'"([A-Za-z_][A-Za-z0-9_]*(?:::~?[A-Za-z_][A-Za-z0-9_]*)+)"')
CONSTANT = re.compile(r'\b(k[A-Za-z0-9_]+)\s*(?:\[\s*\])?\s*=\s*$')
FIXED_MARK = "// Fixed log tag:"
SOURCE_DIRS = ["app", "atoms", "audio", "base", "convert", "frames", "h264", "media", "net",
               "platform", "sockets", "streaming", "tray", "video"]


def is_source(path):
    return path.endswith((".cpp", ".h")) and not path.endswith("_test.cpp") \
        and "/testing/" not in path and "/testdata/" not in path


def functions_of(root, paths):
    """Maps each path to its functions: (first line, last line, qualified name)."""
    out = subprocess.run(
        ["ctags", "--output-format=json", "--languages=C++", "--langmap=C++:+.h",
         "--kinds-C++=f", "--fields=+ne", "-o", "-"] + paths,
        cwd=root, capture_output=True, text=True, check=True).stdout
    table = {}
    for line in out.splitlines():
        tag = json.loads(line)
        if "end" not in tag:
            continue
        # A lambda is tagged as a function "__anon..." of the function it is
        # written in: it names that function.
        parts = tag.get("scope", "").split("::") + [tag["name"]]
        name = "::".join(part for part in parts if part and not part.startswith("__anon"))
        table.setdefault(tag["path"], []).append((tag["line"], tag["end"], name))
    return table


def enclosing(functions, line):
    """The innermost function whose extent holds line, or None."""
    best = None
    for first, last, name in functions:
        if first <= line <= last and (best is None or last - first < best[1] - best[0]):
            best = (first, last, name)
    return best[2] if best else None


def strip_comments(text):
    # Keeps line numbers: comments become blanks, newlines stay.
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/', blank, text, flags=re.S)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    show_all = "--all" in sys.argv
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    paths = []
    for top in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                path = os.path.relpath(os.path.join(dirpath, f), root)
                if is_source(path):
                    paths.append(path)
    paths.sort()
    table = functions_of(root, paths)
    found = []  # (path, line, written name, function)
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            raw = f.read()
        text = strip_comments(raw)
        lines = text.split("\n")
        raw_lines = raw.split("\n")
        fixed = set()
        for number, line in enumerate(raw_lines):
            if FIXED_MARK in line and number + 1 < len(raw_lines):
                # The marked statement may take a few lines.
                for below in raw_lines[number + 1:number + 4]:
                    fixed.update(NAME.findall(below))
        functions = table.get(path, [])
        for number, line in enumerate(lines, start=1):
            for match in NAME.finditer(line):
                written = match.group(1)
                function = enclosing(functions, number)
                if function is not None:
                    found.append((path, number, written, function, written in fixed))
                    continue
                # At file scope: the constant it is written into, checked where
                # it is used. The constant's name may stand on the line before.
                before = (lines[number - 2] + " " if number > 1 else "") + line[:match.start()]
                constant = CONSTANT.search(before)
                if constant is None:
                    continue
                use = re.compile(r"\b%s\b" % re.escape(constant.group(1)))
                for other, other_line in enumerate(lines, start=1):
                    if other == number or not use.search(other_line):
                        continue
                    function = enclosing(functions, other)
                    if function is not None:
                        found.append((path, other, written, function, written in fixed))
    mismatches = [entry for entry in found if entry[2] != entry[3] and not entry[4]]
    kept = [entry for entry in found if entry[2] != entry[3] and entry[4]]
    for path, line, written, function, is_fixed in (found if show_all else mismatches):
        mark = "" if written == function else "  FIXED TAG" if is_fixed else "  MISMATCH"
        print(f"{path}:{line}: \"{written}\" in {function}{mark}")
    print(f"{len(mismatches)} mismatches in {len(found)} uses of hand-written function names "
          f"({len(kept)} more uses of fixed tags in other functions)")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
