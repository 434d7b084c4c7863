#!/usr/bin/env python3
"""Android.bp's cc_test against CMake's test of the same name: the C++ sources that each builds
into it must be the same files. Soong's side is the module's srcs and those of its defaults, globs
expanded, less its exclude_srcs; CMake's is the list that the build writes at configure time (the
test's own sources and those of every library of the project that it links). A drift planted on
either side must be found too, so that a check that sees nothing cannot pass.

usage: android_bp_sources.py SOURCE_DIR CMAKE_LIST [MODULE]"""

import glob
import os
import re
import sys

TOKEN = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:[^"\\]|\\.)*"|[A-Za-z_][A-Za-z0-9_]*|-?\d+|[{}\[\]:,=]',
                   re.S)


def tokens(text):
    at = 0
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m:
            raise SyntaxError(f"Android.bp: cannot read {text[at:at + 20]!r}")
        at = m.end()
        if not m.group().isspace() and not m.group().startswith(("//", "/*")):
            yield m.group()


class Reader:
    """Blueprint's values: strings, numbers, booleans, lists and maps; modules are `type { ... }`."""

    def __init__(self, text):
        self.toks = list(tokens(text))
        self.at = 0

    def peek(self):
        return self.toks[self.at] if self.at < len(self.toks) else None

    def take(self, want=None):
        tok = self.peek()
        if tok is None or (want is not None and tok != want):
            raise SyntaxError(f"Android.bp: expected {want or 'more'}, found {tok}")
        self.at += 1
        return tok

    def value(self):
        tok = self.take()
        if tok.startswith('"'):
            return tok[1:-1]
        if tok == "[":
            items = []
            while self.peek() != "]":
                items.append(self.value())
                if self.peek() == ",":
                    self.take()
            self.take("]")
            return items
        if tok == "{":
            return self.properties()
        return tok

    def properties(self):
        props = {}
        while self.peek() != "}":
            name = self.take()
            self.take(":")
            props[name] = self.value()
            if self.peek() == ",":
                self.take()
        self.take("}")
        return props

    def modules(self):
        found = []
        while self.peek() is not None:
            kind = self.take()
            if self.peek() == "=":  # a variable
                self.take()
                self.value()
                continue
            self.take("{")
            found.append((kind, self.properties()))
        return found


def soong_sources(source_dir, bp_text, module):
    modules = Reader(bp_text).modules()
    by_name = {props.get("name"): props for _, props in modules}
    if module not in by_name:
        raise SystemExit(f"android_bp_sources.py: Android.bp has no module {module}")
    own = by_name[module]
    srcs, excludes = [], []
    for props in [by_name[d] for d in own.get("defaults", [])] + [own]:
        srcs += props.get("srcs", [])
        excludes += props.get("exclude_srcs", [])

    def expand(patterns):
        files = set()
        for pattern in patterns:
            hits = glob.glob(os.path.join(source_dir, pattern), recursive=True)
            files |= {os.path.relpath(h, source_dir) for h in hits} if "*" in pattern else {pattern}
        return files

    return {f for f in expand(srcs) - expand(excludes) if f.endswith((".cpp", ".cc", ".c"))}


def drift(source_dir, bp_text, cmake, module):
    """What keeps the two lists apart, one line each, or nothing."""
    soong = soong_sources(source_dir, bp_text, module)
    return ([f"CMake builds {f} into {module}, Android.bp does not" for f in sorted(cmake - soong)] +
            [f"Android.bp builds {f} into {module}, CMake does not" for f in sorted(soong - cmake)])


def main():
    source_dir, cmake_list = sys.argv[1], sys.argv[2]
    module = sys.argv[3] if len(sys.argv) > 3 else "iop_db_core_test"
    with open(os.path.join(source_dir, "Android.bp")) as f:
        bp_text = f.read()
    with open(cmake_list) as f:
        cmake = {line.strip() for line in f if line.strip()}
    problems = drift(source_dir, bp_text, cmake, module)
    for p in problems:
        print(f"android_bp_sources.py: {p}")
    if problems:
        return 1

    # Planted drifts, each of which must be told: a listed test left out of Android.bp, one added
    # to it alone, and a source of the core's that CMake no longer builds (a glob's file).
    listed = sorted(f for f in cmake if f.startswith("tests/") and f'"{f}",' in bp_text)[0]
    core = sorted(f for f in cmake if f.startswith("src/"))[0]
    extra = "tests/module_test.cpp"
    planted = [
        (bp_text.replace(f'"{listed}",', "", 1), cmake,
         f"CMake builds {listed} into {module}, Android.bp does not"),
        (bp_text.replace(f'"{listed}",', f'"{extra}", "{listed}",', 1), cmake,
         f"Android.bp builds {extra} into {module}, CMake does not"),
        (bp_text, cmake - {core}, f"Android.bp builds {core} into {module}, CMake does not"),
    ]
    for text, sources, told in planted:
        if drift(source_dir, text, sources, module) != [told]:
            print(f"android_bp_sources.py: a planted drift went unseen: {told}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
