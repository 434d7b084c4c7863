#!/usr/bin/env python3
"""Runs iop-db once, without a terminal, and checks its exit status and its standard output:
byte for byte against a golden file, or for a text it must contain. With IOP_DB_UPDATE_GOLDEN=1
in the environment a golden file that differs is rewritten with the output instead, and the run
still fails on every other check (docs/building.md)."""
import argparse
import difflib
import os
import subprocess
import sys

UPDATE_GOLDEN = os.environ.get("IOP_DB_UPDATE_GOLDEN") == "1"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("--golden", help="file that standard output must equal")
    parser.add_argument("--contains", help="text that standard output must contain")
    parser.add_argument("--stderr-contains", help="text that standard error must contain")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    out = run.stdout.decode("utf-8", "backslashreplace")
    err = run.stderr.decode("utf-8", "backslashreplace")
    failures = []
    if run.returncode != args.status:
        failures.append(f"exit status {run.returncode}, expected {args.status}")
    if args.golden is not None:
        with open(args.golden, "rb") as f:
            golden = f.read()
        if run.stdout != golden and UPDATE_GOLDEN:
            with open(args.golden, "wb") as f:
                f.write(run.stdout)
            print(f"rewrote {os.path.abspath(args.golden)}")
        elif run.stdout != golden:
            diff = difflib.unified_diff(
                golden.decode("utf-8", "backslashreplace").splitlines(keepends=True),
                out.splitlines(keepends=True), args.golden, "stdout")
            failures.append("standard output differs from the golden file:\n" + "".join(diff))
    if args.contains is not None and args.contains not in out:
        failures.append(f"standard output lacks {args.contains!r}")
    if args.stderr_contains is not None and args.stderr_contains not in err:
        failures.append(f"standard error lacks {args.stderr_contains!r}")
    if failures:
        print("$ " + " ".join(command))
        print("\n".join(failures))
        print("--- standard error:\n" + err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
