#!/usr/bin/env python3
"""test --coverage through its consumers and its promises: lcov --summary reads the tracefile
with the text summary's figures and genhtml draws the database, also one with nothing to count
(skipped, exit 77, without lcov);
--fail-under at and around the threshold; --suggest's lines, appended to the cases, pass and
make every suggested line decide; a case too costly to compare is not asked and fails."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

DB = "coverage/lines.db"
CASES = "coverage/cases.txt"


def run(tool, *args):
    return subprocess.run(tool + list(args), stdin=subprocess.DEVNULL, capture_output=True)


def summary_figures(text):
    """(lines decided, lines, branches hit, branches) of the text report."""
    lines = re.search(r"^lines decided: (\d+) of (\d+) \(([\d.]+%)\)", text, re.M)
    branches = re.search(r"^conditions met and not met: (\d+) of (\d+) \(([\d.]+%)\)", text, re.M)
    return lines.groups() + branches.groups()


def check_lcov(tool, work, failures):
    if shutil.which("lcov") is None or shutil.which("genhtml") is None:
        print("lcov and genhtml are not installed (Debian package lcov): the tracefile is not "
              "read back")
        return False
    info = os.path.join(work, "lines.info")
    text = run(tool, "test", "--coverage", DB, CASES).stdout.decode()
    run(tool, "test", "--coverage=lcov", f"--coverage-output={info}", DB, CASES)
    rc = ["--rc", "lcov_branch_coverage=1"]
    summary = subprocess.run(["lcov", "--summary", info] + rc, capture_output=True, text=True)
    report = summary.stdout + summary.stderr
    lines = re.search(r"lines\.+: ([\d.]+%) \((\d+) of (\d+) lines\)", report)
    branches = re.search(r"branches\.+: ([\d.]+%) \((\d+) of (\d+) branches\)", report)
    if summary.returncode != 0 or not lines or not branches:
        failures.append(f"lcov --summary cannot read the tracefile:\n{report}")
    else:
        figures = (lines[2], lines[3], lines[1], branches[2], branches[3], branches[1])
        if figures != summary_figures(text):
            failures.append(f"lcov --summary gives {figures}, the text {summary_figures(text)}")
    html = os.path.join(work, "html")
    drawn = subprocess.run(["genhtml", "--branch-coverage", "-o", html, info],
                           capture_output=True, text=True)
    page = os.path.join(html, "coverage", "lines.db.gcov.html")
    if drawn.returncode != 0 or not os.path.exists(page):
        failures.append(f"genhtml does not draw the database:\n{drawn.stdout}{drawn.stderr}")
    else:
        with open(page, encoding="utf-8", errors="replace") as f:
            content = f.read()
        # A decided line is drawn covered, a line no case decides uncovered.
        for line, kind in ((2, "lineCov"), (3, "lineNoCov"), (9, "lineNoCov")):
            if not re.search(rf'<span class="lineNum">\s*{line} </span>.*?<span class="{kind}">',
                             content):
                failures.append(f"genhtml does not draw line {line} as {kind}")
        # Unreachable and shadowed lines have no record: drawn as text, neither way.
        for line in (4, 7):
            if not re.search(rf'<span class="lineNum">\s*{line} </span>\s*:\s*: ', content):
                failures.append(f"genhtml draws line {line} as a counted line")
    return True


def check_lcov_empty(tool, work, failures):
    """A database with nothing to count (comments only, rejected lines only, no bytes): the
    tracefile is one that lcov --summary reads, at the text's rate, and genhtml draws."""
    cases = os.path.join(work, "any.txt")
    with open(cases, "wb") as f:
        f.write(b"no-match Q A=1\n")
    for name, text in (("comments.db", b"# nothing here\n\n"), ("rejected.db", b"Q A=1 BCD\n"),
                       ("no-bytes.db", b"")):
        db, info = os.path.join(work, name), os.path.join(work, name + ".info")
        with open(db, "wb") as f:
            f.write(text)
        shown = run(tool, "test", "--coverage", db, cases).stdout.decode()
        run(tool, "test", "--coverage=lcov", f"--coverage-output={info}", db, cases)
        summary = subprocess.run(["lcov", "--summary", info, "--rc", "lcov_branch_coverage=1"],
                                 capture_output=True, text=True)
        rate = re.search(r"lines\.+: ([\d.]+%)", summary.stdout + summary.stderr)
        if summary.returncode != 0 or not rate or rate[1] != summary_figures(shown)[2]:
            failures.append(f"{name}: lcov --summary reads {summary.stdout}{summary.stderr}, "
                            f"the text {summary_figures(shown)}")
        html = os.path.join(work, name + ".html")
        drawn = subprocess.run(["genhtml", "--branch-coverage", "-o", html, info],
                               capture_output=True, text=True)
        if drawn.returncode != 0 or not os.path.exists(os.path.join(html, "index.html")):
            failures.append(f"{name}: genhtml refuses the tracefile:\n{drawn.stderr}")


def check_floor(tool, failures):
    # lines.db: 3 of 5 counted lines decide, 60%.
    for floor, status in (("0", 0), ("59.9999", 0), ("60", 0), ("60.0", 0), ("60.0001", 1),
                          ("61", 1), ("100", 1), ("101", 2), ("6O", 2), ("", 2), ("60.", 2),
                          ("-1", 2)):
        got = run(tool, "test", f"--fail-under={floor}", DB, CASES)
        if got.returncode != status:
            failures.append(f"--fail-under={floor}: exit {got.returncode}, expected {status}")
        if status == 1 and b"60.0% of the lines decide a case" not in got.stderr:
            failures.append(f"--fail-under={floor}: no reason on stderr: {got.stderr!r}")


def check_suggest(tool, work, failures):
    got = run(tool, "test", "--suggest", DB, CASES).stdout.decode()
    suggested = [line for line in got.splitlines() if line.startswith("match@")]
    wanted = {int(line.split()[0][6:]) for line in suggested}
    if wanted != {3, 9}:
        failures.append(f"--suggest offers cases for lines {sorted(wanted)}, not 3 and 9:\n{got}")
    more = os.path.join(work, "more.txt")
    with open(CASES) as f, open(more, "w") as out:
        out.write(f.read() + "\n".join(suggested) + "\n")
    again = run(tool, "test", "--coverage=json", DB, more)
    if again.returncode != 0:
        failures.append(f"the suggested cases do not pass:\n{again.stdout.decode()}")
    report = json.loads(again.stdout.decode().split("\n", 1)[1])
    decided = {l["line"] for l in report["exception_lines"] if l.get("decided", 0) > 0}
    if not wanted <= decided:
        failures.append(f"lines {sorted(wanted - decided)} still decide no case")
    again = run(tool, "test", "--suggest", DB, more).stdout.decode()
    if "match@" in again:
        failures.append(f"--suggest offers cases where every line decides:\n{again}")


def check_bound(tool, work, failures):
    # The comparison of this value with this pattern runs for about a minute.
    db, cases = os.path.join(work, "slow.db"), os.path.join(work, "slow.txt")
    with open(db, "wb") as f:
        f.write(b"Q A=" + b"*\x80\x80" * 60000 + b"\nQ A=1\n")
    with open(cases, "wb") as f:
        f.write(b"match Q A=" + b"\x80" * 120000 + b"\nmatch@2 Q A=1\n")
    got = run(tool, "test", "--coverage", db, cases)
    out = got.stdout.decode("utf-8", "backslashreplace")
    if got.returncode != 1 or ":1: expected match, got not asked: its comparisons could take" \
            not in out or "over the bound of 1000000000" not in out:
        failures.append(f"the costly case is not refused as failed (exit {got.returncode}):\n{out}")
    if "2 cases: 1 passed, 1 failed" not in out or "1 case run, 1 not run" not in out:
        failures.append(f"the costly case is counted as run or passing:\n{out}")


def main():
    tool = sys.argv[1:]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        read_back = check_lcov(tool, work, failures)
        if read_back:
            check_lcov_empty(tool, work, failures)
        check_floor(tool, failures)
        check_suggest(tool, work, failures)
        check_bound(tool, work, failures)
    for failure in failures:
        print(failure)
    if failures:
        return 1
    return 0 if read_back else 77


if __name__ == "__main__":
    sys.exit(main())
