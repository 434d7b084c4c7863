#!/usr/bin/env python3
"""iop-db check --fix, what its proof claims: a change that the witness search cannot decide is
left undecided and never made, even with --unsafe; every witness printed holds when its command
is run on the file it names, as that file is on disk after the run (with and without --dry-run
and --unsafe, for fixes of the first round and of later ones); and the rounds go on until no fix
is pending, so that a second run finds nothing more to make."""
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Lines whose change keeps every answer, which the search cannot show: undecided.
UNDECIDED = [
    b"\xef\xbb\xbfQ NAME=K*\nQ NAME=*\n\xef\xbb\xbfQ NAME=*\n",
    b"\xef\xbb\xbfQ NAME=K**\nQ NAME=K*\n\xef\xbb\xbfQ NAME=K*\n",
]

# Texts with unsafe fixes in the first round and in later ones.
WITNESSED = [
    b"\xef\xbb\xbfQ A=1\xc2\xa0B=2\n",
    b"R X Y=1\r\xc2\xa0S=1\n",
    b"AAC A=1\r\xe3\x80\x80NAME=1\n",
    b"__IOPFLAGS\xc2\xa0__KEY_ENABLE_VERBOSE=1\n",
    b"__IOPFLAGS\r\n",
    b"Q KEY_START_PROD_ID=0x10 KEY_END_PROD_ID=0x20\nQ\tA=1\nQ A=1\r\n",
    b"INTEROP_X NAME=Kit\xc2\xa0A=1\rINTEROP_X\r\n",
]

# A text that the generator of the differential made, which takes more than four rounds.
ROUNDS = (b"Q\r\nQ*\r\nB=2  =x1\n\xe3\x80\x80\xef\xbb\xbfQ\r\nQ*\r NAME=Kit*\xe3\x80\x80NAME=Kit "
          b"\rV=\xc3\xa9\t\n\nQ\r\nV=\xc3\xa9 KEY_START_PROD_ID= 16\rK=\"a b\" NAME=* "
          b"KEY_START_PROD_ID=0x10\n Q A=\n")

WITNESS = re.compile(r"^  witness: (NO MATCH|MATCH) in (.+?), (NO MATCH|MATCH) in (.+):$")


def run(tool, *args, cwd):
    return subprocess.run([*tool, *args], capture_output=True, cwd=cwd)


def check_undecided(tool, work, problems):
    for n, text in enumerate(UNDECIDED):
        for options in (["--fix"], ["--fix", "--unsafe"]):
            db = work / f"u{n}.db"
            db.write_bytes(text)
            out = run(tool, "check", *options, db.name, cwd=work)
            report = out.stdout.decode(errors="replace")
            if "not fixed (undecided: " not in report or "1 undecided" not in report:
                problems.append(f"{options} on {text!r}: not undecided:\n{report}")
            if db.read_bytes() != text:
                problems.append(f"{options} on {text!r}: an undecided fix was made")


def check_witnesses(tool, bash, work, problems):
    shown = 0
    for n, text in enumerate(WITNESSED):
        for options in (["--dry-run"], ["--unsafe", "--dry-run"], [], ["--unsafe"]):
            db = work / f"w{n}.db"
            db.write_bytes(text)
            out = run(tool, "check", "--fix", *options, db.name, cwd=work)
            lines = (out.stderr if "--dry-run" in options else out.stdout).decode().splitlines()
            for k, line in enumerate(lines):
                m = WITNESS.match(line)
                if not m:
                    continue
                shown += 1
                sides = {m.group(2): m.group(1), m.group(4): m.group(3)}
                command = lines[k + 1].strip()
                if db.name not in sides:
                    problems.append(f"{options} on {text!r}: no side is {db.name}: {line}")
                    continue
                # The command as printed, with this build's iop-db in place of the first word.
                ours = " ".join(shlex.quote(t) for t in tool)
                asked = subprocess.run([bash, "-c", ours + command[len("iop-db"):]],
                                       capture_output=True, cwd=work)
                said = {0: "MATCH", 1: "NO MATCH"}.get(asked.returncode, "failed")
                if said != sides[db.name]:
                    problems.append(
                        f"{options} on {text!r}: {command} answers {said} on {db.name} as it is "
                        f"on disk, the witness says {sides[db.name]}:\n" + "\n".join(lines))
    if shown < 20:
        problems.append(f"only {shown} witnesses shown: the texts no longer test them")


def check_rounds(tool, work, problems):
    for options in (["--fix"], ["--fix", "--unsafe"]):
        db = work / "rounds.db"
        db.write_bytes(ROUNDS)
        first = run(tool, "check", *options, db.name, cwd=work).stdout.decode()
        again = run(tool, "check", *options, db.name, cwd=work).stdout.decode()
        if "not tried" in first:
            problems.append(f"{options}: the rounds left fixes pending:\n{first}")
        if ": 0 fixes made, " not in again:
            problems.append(f"{options}: a second run still finds fixes to make:\n{again}")


def main():
    tool = sys.argv[1:]
    bash = shutil.which("bash")
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        check_undecided(tool, work, problems)
        check_witnesses(tool, bash, work, problems)
        check_rounds(tool, work, problems)
    for p in problems:
        print(p, file=sys.stderr)
    print(f"{0 if problems else 3} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
