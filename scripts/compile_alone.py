#!/usr/bin/env python3
"""Compiles sources and headers on their own, outside their unity batches.

The builds compile each target's sources in batches, so a source that lacks
an include can still build because an earlier file of its batch brought the
declaration in; a header that needs another header included before it is
hidden the same way. This check parses each named file alone, with the flags
of the batch it belongs to (read from the build's compile_commands.json), and
fails on the first file that does not compile.

Usage:
  compile_alone.py BUILD_DIR FILE...       the named files
  compile_alone.py BUILD_DIR --recent H    the files the commits of the last
                                           H hours before HEAD changed
  compile_alone.py BUILD_DIR --landing     the files that HEAD brings to the
                                           main line (the test command's
                                           check): on a branch, what it changed
                                           since it left main; on main, what
                                           the commits since the last merge and
                                           that merge brought
  compile_alone.py BUILD_DIR --all         every source and header

  --skip-checked-by OTHER_BUILD            leaves out the files that the other
                                           build checks (portable code is
                                           checked once, in the native build;
                                           the cross build takes only its own
                                           platform's files)
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SOURCE_SUFFIXES = (".cpp", ".c")
HEADER_SUFFIXES = (".h",)


def load_commands(build):
    """Maps each source file to the compile entry of the batch holding it."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    by_source = {}
    for entry in entries:
        path = entry["file"]
        if "/Unity/" not in path:
            by_source[os.path.abspath(path)] = entry
            continue
        with open(path) as unity:
            for line in unity:
                m = re.match(r'#include "(.+\.(?:cpp|c))"', line)
                if m:
                    by_source[os.path.abspath(m.group(1))] = entry
    return by_source


def syntax_command(entry, extra):
    """The entry's compiler call made a parse-only one: no output, no PCH."""
    args = shlex.split(entry["command"])
    out = []
    skip = False
    for i, arg in enumerate(args):
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c"):
            skip = True
            continue
        if i == len(args) - 1 and os.path.splitext(arg)[1] in (".cxx", ".cpp", ".c"):
            continue  # the batch or source itself
        # The test binaries' precompiled GoogleTest header is included for
        # every test file; a test file must name what it uses itself.
        if arg == "-include" and i + 1 < len(args) and "cmake_pch" in args[i + 1]:
            skip = True
            continue
        if arg.startswith("-Winvalid-pch"):
            continue
        out.append(arg)
    return out + ["-fsyntax-only"] + extra


def entries_for_header(header, by_source):
    """Flags a header may be parsed with: those of the sources beside it (a
    test's first, as the folder's tests include what its library does), and
    for a testing/ folder those of the tests it serves. None when this build
    compiles no source of the folder (the other platform's code); a folder
    of headers only is parsed with the flags of any test."""
    folder = os.path.dirname(header)
    folders = [folder]
    if os.path.basename(folder) == "testing":
        folders.append(os.path.dirname(folder))
    found = [(not s.endswith("_test.cpp"), s, e) for s, e in by_source.items() if os.path.dirname(s) in folders]
    if found:
        seen, result = set(), []
        for _, _, entry in sorted(found, key=lambda t: (t[0], t[1])):
            if entry["command"] not in seen:
                seen.add(entry["command"])
                result.append(entry)
        return result
    if any(n.endswith(SOURCE_SUFFIXES) for f in folders for n in os.listdir(f)):
        return None
    return [e for s, e in sorted(by_source.items()) if s.endswith("_test.cpp")][:1] or None


def check(path, by_source):
    if path.endswith(SOURCE_SUFFIXES):
        entry = by_source.get(path)
        if entry is None:
            return path, None  # not built by this build (the other platform's file)
        return path, subprocess.run(syntax_command(entry, [path]), cwd=entry["directory"],
                                    capture_output=True, text=True)
    entries = entries_for_header(path, by_source)
    if not entries:
        return path, None
    result = None
    for entry in entries[:3]:
        result = subprocess.run(syntax_command(entry, ["-x", "c++", "-include", path, "-"]),
                                cwd=entry["directory"], input="", capture_output=True, text=True)
        if result.returncode == 0:
            break
    return path, result


def recent_files(hours):
    head_time = int(subprocess.check_output(["git", "-C", ROOT, "log", "-1", "--format=%ct"], text=True))
    since = head_time - hours * 3600
    names = subprocess.check_output(
        ["git", "-C", ROOT, "log", f"--since={since}", "--name-only", "--format=", "--diff-filter=AMR"], text=True)
    return sorted({os.path.join(ROOT, n) for n in names.split() if n})


def _git(*args):
    return subprocess.run(["git", "-C", ROOT, *args], capture_output=True, text=True)


def landing_files():
    """The files HEAD lands on the main line. A window in hours measures how
    busy the last hours were, not what one change touched: on a fresh clone
    four hours of a working day were five hundred files, more than a whole
    build's compile time. The branch point (or, on main itself, the last
    merge) bounds the check by the change under test instead."""
    head = _git("rev-parse", "HEAD").stdout.strip()
    base = None
    for main in ("origin/main", "main"):
        found = _git("merge-base", "HEAD", main)
        if found.returncode == 0 and found.stdout.strip():
            base = found.stdout.strip()
            break
    if base is None or base == head:
        # On the main line: back along its first parents to the last merge,
        # whose first parent is the base (the merged branch is checked too).
        line = _git("rev-list", "--first-parent", "--parents", "-n", "200", "HEAD").stdout.split("\n")
        base = None
        for entry in line:
            ids = entry.split()
            if len(ids) > 2:
                base = ids[1]
                break
        if base is None:  # no merge in reach: the last commit alone
            parent = _git("rev-parse", "-q", "--verify", "HEAD^")
            base = parent.stdout.strip() if parent.returncode == 0 else None
    if base is None:
        return all_files()
    names = subprocess.check_output(["git", "-C", ROOT, "diff", "--name-only", "--diff-filter=AMR", base, "HEAD"],
                                    text=True)
    return sorted({os.path.join(ROOT, n) for n in names.split() if n})


def all_files():
    names = subprocess.check_output(["git", "-C", ROOT, "ls-files"], text=True)
    return [os.path.join(ROOT, n) for n in names.split()]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("files", nargs="*")
    parser.add_argument("--recent", type=int, metavar="HOURS")
    parser.add_argument("--landing", action="store_true")
    parser.add_argument("--skip-checked-by", metavar="OTHER_BUILD")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    args = parser.parse_intermixed_args()

    if args.all:
        files = all_files()
    elif args.recent is not None:
        files = recent_files(args.recent)
    elif args.landing:
        files = landing_files()
    else:
        files = [os.path.abspath(f) for f in args.files]
    # Only the project's own C++ that still exists; test data and fuzz inputs are not code.
    files = [f for f in files if f.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES) and os.path.exists(f)
             and "/testdata/" not in f]
    by_source = load_commands(os.path.abspath(args.build))
    # The other platform's files are not this build's to check.
    windows = any("mingw" in e["command"].split()[0] for e in by_source.values())
    other = "_posix" if windows else "_win32"
    files = [f for f in files if not os.path.splitext(os.path.basename(f))[0].endswith(other)
             and not os.path.splitext(os.path.basename(f))[0].endswith(other + "_test")]
    if args.skip_checked_by:
        checked_there = load_commands(os.path.abspath(args.skip_checked_by))
        files = [f for f in files
                 if not (f in checked_there if f.endswith(SOURCE_SUFFIXES) else entries_for_header(f, checked_there))]

    failed = 0
    checked = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, result in pool.map(lambda p: check(p, by_source), files):
            if result is None:
                continue
            checked += 1
            if result.returncode != 0:
                failed += 1
                print(f"compile_alone: {os.path.relpath(path, ROOT)} does not compile on its own:")
                print(result.stderr[:4000])
    print(f"compile_alone: {checked} files checked, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
