#!/usr/bin/env python3
"""Checks that every project include follows the libraries' declared layering.

Each folder with a CMakeLists.txt that makes a library (tarnix_library) owns
its files and those of its sub-folders that make no library of their own;
files under a testing/ folder belong to the library's test helpers
(<name>_testing, or its test program when it has no helper library) and
*_test.cpp files to its test program (<name>_tests).
A library may include its own headers and those of every library it depends
on, directly or through others, as its CMake files declare them
(tarnix_library/tarnix_testing/tarnix_tests DEPS, target_link_libraries,
the DEPS of its kernel units). Test code (test programs and helpers) stands
on its library's layer: besides what it declares, it may include the headers
and test helpers of every library its library depends on; a library never
includes a test helper. Any other include runs up (the included library
depends on the includer) or sideways (neither depends on the other) and
fails the check.

Usage: layering_check.py [ROOT]   (ROOT defaults to the project folder)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
CALL = re.compile(r'\b(tarnix_library|tarnix_testing|tarnix_tests|tarnix_kernel_unit|target_link_libraries)\s*\(',
                  re.IGNORECASE)
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.inc')
LINK_KEYWORDS = {'PUBLIC', 'PRIVATE', 'INTERFACE'}


def strip_comments(text):
    return re.sub(r'#[^\n]*', '', text)


def calls(text):
    """(command, [arguments]) for each call of interest; arguments split on blanks."""
    text = strip_comments(text)
    for m in CALL.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == '(':
                depth += 1
            elif text[i] == ')':
                depth -= 1
            i += 1
        yield m.group(1).lower(), text[m.end():i - 1].split()


def keyword_list(args, keyword, keywords):
    """The values after keyword up to the next keyword of the call."""
    out, taking = [], False
    for a in args:
        if a in keywords:
            taking = a == keyword
        elif taking:
            out.append(a)
    return out


def area_list(root):
    with open(os.path.join(root, 'CMakeLists.txt')) as f:
        text = strip_comments(f.read())
    m = re.search(r'set\s*\(\s*TARNIX_AREAS\s+([^)]*)\)', text)
    if not m:
        raise SystemExit('layering check: no TARNIX_AREAS list in the top CMakeLists.txt')
    return m.group(1).split()


class Layout:
    def __init__(self, root):
        self.root = root
        self.folder_library = {}  # folder (relative) -> library name
        self.deps = {}            # target -> set of targets it names
        self.testing = set()
        self.tests = set()
        tops = sorted({a.split('/')[0] for a in area_list(root)})
        self.tops = tops
        for top in tops:
            for folder, _, files in os.walk(os.path.join(root, top)):
                if 'CMakeLists.txt' in files:
                    self.read_lists(os.path.relpath(folder, root))

    def read_lists(self, folder):
        with open(os.path.join(self.root, folder, 'CMakeLists.txt')) as f:
            text = f.read()
        for command, args in calls(text):
            if not args:
                continue
            name = args[0]
            if command == 'tarnix_library':
                self.folder_library[folder] = name
                self.deps.setdefault(name, set()).update(keyword_list(args[1:], 'DEPS', {'DEPS'}))
            elif command == 'tarnix_testing':
                self.testing.add(name)
                deps = self.deps.setdefault(name + '_testing', set())
                deps.add(name)
                deps.update(keyword_list(args[1:], 'DEPS', {'DEPS'}))
            elif command == 'tarnix_tests':
                self.tests.add(name)
                deps = self.deps.setdefault(name + '_tests', set())
                deps.add(name)
                deps.update(keyword_list(args[1:], 'DEPS', {'DEPS', 'LOCKS', 'SHARED_STATE'}))
            elif command == 'tarnix_kernel_unit':
                self.deps.setdefault(name, set()).update(
                    keyword_list(args[2:], 'DEPS', {'DEPS', 'SOURCES', 'BUILD2_OPTIONS', 'BUILD3_OPTIONS'}))
            elif command == 'target_link_libraries':
                self.deps.setdefault(name, set()).update(a for a in args[1:] if a not in LINK_KEYWORDS)

    def owner(self, path):
        """The target that owns a project file (relative path), or None."""
        parts = path.split('/')
        for n in range(len(parts) - 1, 0, -1):
            folder = '/'.join(parts[:n])
            library = self.folder_library.get(folder)
            if library is None:
                continue
            inner = parts[n:]
            testing = 'testing' in inner[:-1]
            if testing and library in self.testing:
                return library + '_testing'
            # Without a helper library the testing/ files serve the test program alone.
            if (testing or os.path.splitext(parts[-1])[0].endswith('_test')) and library in self.tests:
                return library + '_tests'
            return library
        return None

    def closure(self, target):
        seen, todo = set(), [target]
        while todo:
            t = todo.pop()
            for d in self.deps.get(t, ()):
                if d not in seen:
                    seen.add(d)
                    todo.append(d)
        # A library's test helpers come with its test program.
        if target.endswith('_tests') and target[:-6] in self.testing:
            seen |= self.closure(target[:-6] + '_testing') | {target[:-6] + '_testing'}
        return seen


def is_test_code(target):
    return target.endswith(('_tests', '_testing'))


def layer(target):
    """The library whose layer a target stands on (its tests' and helpers' too)."""
    for suffix in ('_tests', '_testing'):
        if target.endswith(suffix):
            return target[:-len(suffix)]
    return target


def check(root):
    layout = Layout(root)
    faults = []
    for top in layout.tops:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/')
                includer = layout.owner(path)
                if includer is None:
                    continue
                with open(os.path.join(root, path), errors='replace') as f:
                    text = f.read()
                reach = layout.closure(includer)
                for m in INCLUDE.finditer(text):
                    header = m.group(1)
                    if not os.path.isfile(os.path.join(root, header)):
                        continue
                    included = layout.owner(header)
                    if included is None or included == includer or included in reach:
                        continue
                    line = text.count('\n', 0, m.start()) + 1
                    if not is_test_code(includer):
                        if is_test_code(included):
                            faults.append(f'{path}:{line}: {includer} includes {header}, a test helper of {included}')
                            continue
                        below, mine = included, includer
                    else:
                        # Test code stands on its library's layer: it may use
                        # what that library may, and those libraries' test helpers.
                        below, mine = layer(included), layer(includer)
                        if below == mine or below in layout.closure(mine):
                            continue
                    way = 'up' if mine in layout.closure(below) else 'sideways'
                    faults.append(f'{path}:{line}: {includer} includes {header} of {included}, '
                                  f'which it does not depend on ({way})')
    return faults


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f'layering check: {len(faults)} include(s) against the declared dependencies', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
