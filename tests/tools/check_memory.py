#!/usr/bin/env python3
"""The tool's memory on files of many short lines, where what it keeps per line counts most.

iop-db check does not hold its findings: on a generated database with two million findings, in
each output format, its peak resident size stays within 16 MiB of a run on two thousand (holding
the findings would take hundreds). Every finding is counted, so a run that stopped early or lost
findings fails too.

check, test and diff stay within four times the size of their input files plus 32 MiB, on the
shapes that cost most per byte: lines of a query id alone ("Q"), each line an id of its own, and
one id with a distinct condition on each line. test asks a case that matches, so that it walks
the lines; diff compares the file with a copy of it.

The peaks are measured by /usr/bin/time, which starts the tool from a small process of its own: a
child forked from this script would count the script's memory as its own. Under a sanitizer or
an emulator the process's fixed cost is theirs: what a run on an empty database takes beyond
8 MiB is allowed on top."""
import os
import shutil
import subprocess
import sys
import tempfile

LINES = 1_000_000      # each "Q X": a short token, and from the second on a shadowed line
SMALL = 1_000
FINDINGS_PER_LINE = 2
SLACK_KIB = 16 * 1024  # what holding the findings would exceed a hundred times over
MARKS = {"text": b" [", "json": b'"rule": ', "sarif": b'"ruleId": '}


def run(tool, database, form, peak_file):
    """Starts iop-db check under /usr/bin/time; returns (process, output file)."""
    out = tempfile.TemporaryFile()
    # AddressSanitizer holds freed memory back, 256 MiB of it by default: not the tool's own.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1"
    command = ["/usr/bin/time", "-f", "%M", "-o", peak_file, *tool, "check", f"--format={form}",
               database]
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.DEVNULL)
    return process, out


def findings_in(out, form):
    out.seek(0)
    count, tail = 0, b""
    mark = MARKS[form]
    while chunk := out.read(1 << 20):
        block = tail + chunk
        count += block.count(mark)
        tail = block[-(len(mark) - 1):]
    return count


def measure(tool, database, lines):
    """Runs the three formats side by side: {format: peak resident KiB}, checking each."""
    peak_files = {form: f"{database}.{form}.peak" for form in MARKS}
    runs = {form: run(tool, database, form, peak_files[form]) for form in MARKS}
    peaks, problems = {}, []
    for form, (process, out) in runs.items():
        process.wait()
        with open(peak_files[form]) as f:
            peaks[form] = int(f.read().split()[-1])
        if process.returncode != 1:
            problems.append(f"{form}: exit status {process.returncode}, expected 1")
        found = findings_in(out, form)
        if found != FINDINGS_PER_LINE * lines - 1:
            problems.append(f"{form}: {found} findings, expected {FINDINGS_PER_LINE * lines - 1}")
        out.close()
    return peaks, problems


def check_findings(tool, scratch):
    """Problems of the findings test."""
    small, large = os.path.join(scratch, "small.db"), os.path.join(scratch, "large.db")
    with open(small, "wb") as f:
        f.write(b"Q X\n" * SMALL)
    with open(large, "wb") as f:
        f.write(b"Q X\n" * LINES)
    base, problems = measure(tool, small, SMALL)
    peak, more = measure(tool, large, LINES)
    problems += more
    for form in MARKS:
        print(f"{form}: {base[form]} KiB for {SMALL} lines, {peak[form]} KiB for {LINES} lines")
        if peak[form] > base[form] + SLACK_KIB:
            problems.append(f"{form}: memory grows with the findings")
    return problems


# name: (the database, a case that its last line decides). About 3 MB each: per-line costs of a
# few bytes show above the 32 MiB.
SHAPES = {
    "id-only": (b"Q\n" * 1_500_000, b"match Q A=1\n"),
    "distinct-ids": (b"".join(b"ID%07d A=1\n" % i for i in range(250_000)),
                     b"match ID0249999 A=1\n"),
    "distinct-conditions": (b"".join(b"Q A=%d\n" % i for i in range(350_000)),
                            b"match Q A=349999\n"),
}
BOUND_FACTOR = 4
BOUND_SLACK_KIB = 32 * 1024
NATIVE_FIXED_KIB = 8 * 1024


def peak_of(tool, arguments, peak_file):
    """Runs iop-db under /usr/bin/time: (exit status, peak resident KiB)."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1"
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file, *tool, *arguments],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    with open(peak_file) as f:
        return status, int(f.read().split()[-1])


def check_bound(tool, scratch):
    """Problems of the bound test."""
    empty = os.path.join(scratch, "empty.db")
    open(empty, "wb").close()
    _, fixed = peak_of(tool, ["check", empty], os.path.join(scratch, "empty.peak"))
    allowed_fixed = max(0, fixed - NATIVE_FIXED_KIB)
    problems = []
    for name, (text, case) in SHAPES.items():
        database = os.path.join(scratch, f"{name}.db")
        with open(database, "wb") as f:
            f.write(text)
        copy = os.path.join(scratch, f"{name}.copy.db")
        shutil.copyfile(database, copy)
        cases = os.path.join(scratch, f"{name}.cases")
        with open(cases, "wb") as f:
            f.write(case)
        kib = len(text) // 1024
        runs = {
            "check": (["check", database], kib, 0),
            "test": (["test", database, cases], kib, 0),
            "diff": (["diff", database, copy], 2 * kib, 0),
        }
        for command, (arguments, input_kib, expected) in runs.items():
            status, peak = peak_of(tool, arguments, os.path.join(scratch, f"{name}.peak"))
            bound = BOUND_FACTOR * input_kib + BOUND_SLACK_KIB + allowed_fixed
            print(f"{command} {name}: {peak} KiB for {input_kib} KiB of input, bound {bound} KiB")
            if status != expected:
                problems.append(f"{command} {name}: exit status {status}, expected {expected}")
            if peak > bound:
                problems.append(f"{command} {name}: {peak} KiB is above the bound {bound} KiB")
    return problems


def main():
    tool = sys.argv[1:]
    with tempfile.TemporaryDirectory() as scratch:
        problems = check_findings(tool, scratch) + check_bound(tool, scratch)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
