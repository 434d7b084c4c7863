#!/usr/bin/env python3
"""iop-db diff on shapes that make the witness search work hard: what it prints for each. The
search counts its work instead of timing it, so the output is the same on every machine; the
time of each shape is printed by scripts/bench-tools.sh, not tested here.

  diff_shapes.py TOOL...         checks the output of TOOL diff on each shape
  diff_shapes.py --write DIR     only writes the shapes, as NAME_old.db and NAME_new.db"""
import json
import os
import re
import subprocess
import sys
import tempfile


def five(i, last):
    keys = [b"K%03d" % j + b"x" * 96 for j in range(5)]
    return b"Q%d " % i + b" ".join(k + b"=\xc3" for k in keys[:4]) + b" " + keys[4] + b"=" + last


SHAPES = {
    # A long pattern that is not UTF-8: every witness is a value as long, and the comparison
    # of such a value costs its length times the pattern's.
    "star": (b"Q A=" + b"*\x80\x80" * 60000 + b"\n",
             b"Q A=" + b"*\x80\x80" * 60000 + b"\x80\x80\n"),
    # Values cut short inside a character, which only a "*" in the query fits.
    "five": (b"".join(five(i, b"\xc3") + b"\n" for i in range(2000)),
             b"".join(five(i, b"\xc3\xc3") + b"\n" for i in range(2000))),
    # One id of 50,000 lines that differ but answer alike: the search runs out of budget.
    "kk": (b"".join(b"Q K%d=\xc3 K%d=\xc3\n" % (i, i) for i in range(50000)),
           b"".join(b"Q K%d=\xc3\n" % i for i in range(50000))),
    # One line given 2,500 times against a line without conditions.
    "many": (b"Q A=1\n" * 2500, b"Q\n"),
    # A value cut short, against no line of its id.
    "cut": (b"Q A=\xc3\n", b"# x\n"),
}


def write(folder):
    for name, (old, new) in SHAPES.items():
        for side, text in (("old", old), ("new", new)):
            with open(os.path.join(folder, f"{name}_{side}.db"), "wb") as f:
                f.write(text)


STOPPED = re.compile(r"^query id Q: the lines differ; the witness search stopped after "
                     r"(\d+) candidates$", re.M)


def check(tool, folder):
    problems = []
    for name in SHAPES:
        old, new = (os.path.join(folder, f"{name}_{side}.db") for side in ("old", "new"))
        text = subprocess.run([*tool, "diff", old, new], capture_output=True)
        js = subprocess.run([*tool, "diff", "--format=json", old, new], capture_output=True)
        out = text.stdout.decode("utf-8", "replace")
        changes = json.loads(js.stdout)
        summary = out.splitlines()[-1] if out else ""
        expected = {
            "star": "1 query id differs: 0 with an answer that changes, 1 without a witness; "
                    "the witness search stopped for 1",
            "five": "2000 query ids differ: 2000 with an answer that changes, 0 without a witness",
            "kk": "1 query id differs: 0 with an answer that changes, 1 without a witness; "
                  "the witness search stopped for 1",
            "many": "1 query id differs: 1 with an answer that changes, 0 without a witness",
            "cut": "1 query id differs: 1 with an answer that changes, 0 without a witness",
        }[name]
        if text.returncode != 1 or summary != expected:
            problems.append(f"{name}: exit status {text.returncode}, summary {summary!r}")
        stopped = STOPPED.search(out)
        if name in ("star", "kk"):
            if not stopped or not changes[0].get("search_stopped") or \
                    changes[0].get("candidates") != int(stopped.group(1)):
                problems.append(f"{name}: the stopped search is not reported alike: {changes}")
        elif stopped or any(c.get("search_stopped") or c["witness"] is None for c in changes):
            problems.append(f"{name}: a change without a witness")
        if "no witness was found" in out:
            problems.append(f"{name}: says that no witness was found")
    many = subprocess.run([*tool, "diff", "many_old.db", "many_new.db"], cwd=folder,
                          capture_output=True).stdout.decode().splitlines()
    if many[1:6] != ["  - 2500 x many_old.db:1: Q A=1", "  + many_new.db:1: Q",
                     "  witness: NO MATCH in many_old.db, MATCH in many_new.db:",
                     "    iop-db query -- many_old.db Q NOKEY=NOVALUE",
                     "    iop-db query -- many_new.db Q NOKEY=NOVALUE"]:
        problems.append(f"many: {many}")
    cut = subprocess.run([*tool, "diff", "cut_old.db", "cut_new.db"], cwd=folder,
                         capture_output=True).stdout.decode().splitlines()
    if cut[2:5] != ["  witness: MATCH in cut_old.db, NO MATCH in cut_new.db:",
                    "    iop-db query -- cut_old.db Q 'A=*'", "    iop-db query -- cut_new.db Q 'A=*'"]:
        problems.append(f"cut: {cut}")
    print("\n".join(problems) or f"{len(SHAPES)} shapes: the output holds")
    return 1 if problems else 0


def main():
    if sys.argv[1:2] == ["--write"]:
        write(sys.argv[2])
        return 0
    with tempfile.TemporaryDirectory() as folder:
        write(folder)
        # The shapes are asked by their names, from their folder, so that the output is the same.
        tool = [os.path.abspath(t) if os.path.exists(t) else t for t in sys.argv[1:]]
        return check(tool, folder)


if __name__ == "__main__":
    sys.exit(main())
