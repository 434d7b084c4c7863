#!/usr/bin/env python3
"""Every witness that iop-db diff shows holds: asked with iop-db query of each file, it gets the
answers the JSON output gives, and they differ. The JSON output names the same ids, in the same
order, as the text output."""
import json
import re
import subprocess
import sys


def run(tool, *args):
    return subprocess.run([*tool, *args], stdin=subprocess.DEVNULL, capture_output=True)


def main():
    split = sys.argv.index("--")
    tool, (old, new) = sys.argv[1:split], sys.argv[split + 1:]
    out = run(tool, "diff", "--format=json", old, new)
    changes = json.loads(out.stdout)
    problems = []
    if out.returncode != (1 if changes else 0):
        problems.append(f"exit status {out.returncode} with {len(changes)} changed ids")
    text = run(tool, "diff", old, new).stdout.decode()
    named = [line.split(" ")[2].rstrip(":") for line in text.splitlines()
             if line.startswith("query id ")]
    if named != [c["id"] for c in changes]:
        problems.append(f"text output names {named}, JSON {[c['id'] for c in changes]}")
    witnesses = 0
    for c in changes:
        w = c["witness"]
        # JSON holds only Unicode text: a byte that is not UTF-8 comes as the text \xHH, and such a
        # witness cannot be asked again from it.
        if w is None or any(re.search(r"\\x[0-9A-F]{2}", p) for p in w["pairs"]):
            continue
        witnesses += 1
        if w["old"] == w["new"]:
            problems.append(f"{c['id']}: a witness with the same answer {w['old']}")
        for file, expected in ((old, w["old"]), (new, w["new"])):
            query = run(tool, "query", *(["--range"] if w["range"] else []), file, c["id"],
                        *w["pairs"])
            answer = query.stdout.decode().splitlines()[-1]
            if answer != expected:
                problems.append(f"{c['id']}: iop-db query {file} answers {answer}, not {expected}")
    if witnesses == 0:
        problems.append("no witness to check")
    print("\n".join(problems) or f"{witnesses} witnesses hold")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
