#!/usr/bin/env python3
"""The two output formats of iop-db check agree: for each database given, the JSON output parses
back into exactly the findings that the text output reports, with the same exit status. Colour
codes appear on a terminal only, and never in JSON."""
import json
import os
import pty
import re
import subprocess
import sys

HEADER = re.compile(r"^(.+):(\d+):(\d+): (error|warning): (.+) \[([a-z0-9-]+)\]$")
CARET = re.compile(r"^ *\^~*$")
MEMBERS = {"file": str, "line": int, "column": int, "severity": str, "rule": str, "message": str}
ESCAPE = b"\x1b["


def check(tool, *args):
    return subprocess.run([*tool, "check", *args], stdin=subprocess.DEVNULL, capture_output=True)


def on_terminal(tool, *args):
    """Standard output of iop-db check when it is a terminal."""
    master, slave = pty.openpty()
    process = subprocess.Popen([*tool, "check", *args], stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=subprocess.DEVNULL)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO once the other side is closed
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    process.wait()
    return out


def text_findings(stdout, problems):
    """Each finding is three lines (header, source line, caret line); a summary line ends it."""
    lines = stdout.decode("utf-8").split("\n")
    if lines[-1] != "" or len(lines) < 2:
        problems.append("text output does not end in a summary line and a newline")
        return []
    body = lines[:-2]
    if len(body) % 3 != 0:
        problems.append(f"text output has {len(body)} lines before the summary, not 3 per finding")
        return []
    findings = []
    for header, caret in zip(body[0::3], body[2::3]):
        match = HEADER.match(header)
        if match is None:
            problems.append(f"not a finding header: {header!r}")
            continue
        if CARET.match(caret) is None:
            problems.append(f"not a caret line: {caret!r}")
        file, line, column, severity, message, rule = match.groups()
        findings.append((file, int(line), int(column), severity, rule, message))
    return findings


def json_findings(stdout, problems):
    try:
        data = json.loads(stdout.decode("utf-8"))
    except ValueError as e:
        problems.append(f"JSON output does not parse: {e}")
        return []
    if not isinstance(data, list):
        problems.append("JSON output is not an array")
        return []
    findings = []
    for item in data:
        if not isinstance(item, dict) or set(item) != set(MEMBERS):
            problems.append(f"JSON finding without exactly the members {sorted(MEMBERS)}: {item}")
            continue
        wrong = [k for k, t in MEMBERS.items() if type(item[k]) is not t]
        if wrong or item["severity"] not in ("error", "warning"):
            problems.append(f"JSON finding with members of the wrong type or value: {item}")
            continue
        findings.append(tuple(item[k] for k in MEMBERS))
    return findings


def main():
    # The command that runs iop-db (an emulator may come first), then "--" and the databases.
    split = sys.argv.index("--")
    tool, databases = sys.argv[1:split], sys.argv[split + 1:]
    problems = []
    total = 0
    for database in databases:
        text, as_json = check(tool, database), check(tool, "--format=json", database)
        if text.returncode != as_json.returncode:
            problems.append(f"{database}: exit status {text.returncode} as text, "
                            f"{as_json.returncode} as JSON")
        expected = text_findings(text.stdout, problems)
        got = json_findings(as_json.stdout, problems)
        if expected != got:
            problems.append(f"{database}: text and JSON findings differ:\n  {expected}\n  {got}")
        if ESCAPE in text.stdout or ESCAPE in as_json.stdout:
            problems.append(f"{database}: colour codes without a terminal")
        total += len(got)
    if total == 0:
        problems.append("no finding at all in the databases given: nothing was compared")

    # On a terminal the severities are coloured.
    coloured = on_terminal(tool, databases[0])
    if b"\x1b[1;31m" not in coloured and b"\x1b[1;35m" not in coloured:
        problems.append(f"no colour on a terminal: {coloured[:200]!r}")
    if ESCAPE in on_terminal(tool, "--format=json", databases[0]):
        problems.append("colour codes in JSON on a terminal")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
