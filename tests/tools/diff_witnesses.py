#!/usr/bin/env python3
"""Every witness that iop-db diff shows holds and can be asked again from the output exactly:
each command of the text output, run as printed by /bin/sh, gets from iop-db query the answer
that diff gives for its file; the query of the JSON output, decoded byte for byte, gets the same
answers, and they differ. The JSON output names the same ids, in the same order, as the text
output. Arguments: the tool, "--", then pairs of OLD and NEW files."""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def run(tool, *args):
    return subprocess.run([*tool, *args], stdin=subprocess.DEVNULL, capture_output=True)


def text_of(value):
    """A text of the JSON query: a string, or {"hex": ...} for bytes that are not UTF-8."""
    return bytes.fromhex(value["hex"]) if isinstance(value, dict) else value.encode()


def answer_of(done):
    lines = done.stdout.decode("utf-8", "backslashreplace").splitlines()
    return lines[-1] if lines else f"nothing (status {done.returncode})"


def check_pair(tool, shell_path, old, new, problems):
    out = run(tool, "diff", "--format=json", old, new)
    changes = json.loads(out.stdout)
    if out.returncode != (1 if changes else 0):
        problems.append(f"exit status {out.returncode} with {len(changes)} changed ids")
    text = run(tool, "diff", old, new).stdout.decode("utf-8", "backslashreplace")
    named = [line.split(" ")[2].rstrip(":") for line in text.splitlines()
             if line.startswith("query id ")]
    if named != [c["id"] for c in changes]:
        problems.append(f"text output names {named}, JSON {[c['id'] for c in changes]}")

    witnesses = 0
    for c in changes:
        w = c["witness"]
        if w is None:
            continue
        witnesses += 1
        if w["old"] == w["new"]:
            problems.append(f"{c['id']}: a witness with the same answer {w['old']}")
        q = w["query"]
        pairs = [text_of(p["key"]) + b"=" + text_of(p["value"]) for p in q["pairs"]]
        for file, expected in ((old, w["old"]), (new, w["new"])):
            answer = answer_of(run(tool, "query", *(["--range"] if w["range"] else []), "--",
                                   file, text_of(q["id"]), *pairs))
            if answer != expected:
                problems.append(f"{c['id']}: the JSON query asked of {file} answers {answer}, "
                                f"not {expected}")

    # "  witness: A in OLD, B in NEW:", then the command for OLD and the one for NEW.
    lines = text.splitlines()
    shown = 0
    env = dict(os.environ, PATH=shell_path + os.pathsep + os.environ.get("PATH", ""))
    for at, line in enumerate(lines):
        m = re.fullmatch(r"  witness: (MATCH|NO MATCH) in (.*), (MATCH|NO MATCH) in (.*):", line)
        if m is None:
            continue
        shown += 1
        for command, expected in ((lines[at + 1], m.group(1)), (lines[at + 2], m.group(3))):
            done = subprocess.run(["/bin/sh", "-c", command], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True)
            if answer_of(done) != expected:
                problems.append(f"{command!r} run by /bin/sh answers {answer_of(done)}, not "
                                f"{expected}\n{done.stderr.decode('utf-8', 'replace')}")
    if shown != witnesses:
        problems.append(f"{old} {new}: the text output shows {shown} witness commands, the JSON "
                        f"{witnesses} witnesses")
    return witnesses


def main():
    split = sys.argv.index("--")
    tool, files = sys.argv[1:split], sys.argv[split + 1:]
    problems = []
    witnesses = 0
    with tempfile.TemporaryDirectory() as bin_dir:
        # The printed commands name the tool as installed: iop-db on the PATH.
        wrapper = os.path.join(bin_dir, "iop-db")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join(map(shlex.quote, tool)) + ' "$@"\n')
        os.chmod(wrapper, 0o755)
        for old, new in zip(files[::2], files[1::2]):
            witnesses += check_pair(tool, bin_dir, old, new, problems)
    if witnesses == 0:
        problems.append("no witness to check")
    print("\n".join(problems) or f"{witnesses} witnesses hold")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
