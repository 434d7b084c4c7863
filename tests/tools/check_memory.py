#!/usr/bin/env python3
"""iop-db check keeps its memory bounded by the longest line, not by the number of findings: on
a generated database with two million findings, in each output format, its peak resident size
stays within 16 MiB of a run on two thousand (holding the findings would take hundreds). The
peaks are measured by /usr/bin/time, which starts the tool from a small process of its own: a
child forked from this script would count the script's memory as its own. Every finding is
counted, so a run that stopped early or lost findings fails too."""
import os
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


def main():
    tool = sys.argv[1:]
    with tempfile.TemporaryDirectory() as scratch:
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
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
