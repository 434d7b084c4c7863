#!/usr/bin/env python3
"""The TAP output of iop-db test as prove, the TAP reader of Perl, reads it: every failing case is
a failure and every passing one a plain pass, whatever '#', '\\' or directive words (TODO, SKIP)
its text holds. Skipped where prove is not installed."""
import re
import shutil
import subprocess
import sys


def main():
    split = sys.argv.index("--")
    tool, (database, cases) = sys.argv[1:split], sys.argv[split + 1:]
    prove = shutil.which("prove")
    if prove is None:
        print("prove is not installed: skipped")
        return 77
    own = subprocess.run([*tool, "test", database, cases], stdin=subprocess.DEVNULL,
                         capture_output=True)
    failing = sorted(int(m) for m in re.findall(rb"^\S+:(\d+): expected", own.stdout, re.M))
    numbers = [n for n, line in enumerate(open(cases, "rb").read().split(b"\n"), 1)
               if line.strip() and not line.startswith(b"#")]
    failing = [numbers.index(n) + 1 for n in failing]  # case numbers, as TAP counts them
    run = subprocess.run([prove, "-v", "--exec", " ".join([*tool, "test", "--format=tap",
                                                            database]), cases],
                         stdin=subprocess.DEVNULL, capture_output=True)
    out = run.stdout.decode("utf-8", "backslashreplace")
    problems = []
    if not failing:
        problems.append("the cases file has no failing case to show")
    # prove lists the failures as "Failed tests:  1-3, 5".
    summary = re.search(r"Failed tests?:\s+([\d, -]+)", out)
    read = []
    for part in summary.group(1).replace(" ", "").split(",") if summary else []:
        first, _, last = part.partition("-")
        read += range(int(first), int(last or first) + 1)
    if read != failing:
        problems.append(f"prove reads the failing cases as {read or 'none'}, not {failing}")
    for word in ("TODO passed", "skipped", "unexpectedly succeeded"):
        if word in out:
            problems.append(f"prove reports {word!r}: a description was read as a directive")
    if run.returncode == 0:
        problems.append("prove exits with 0")
    if problems:
        print(out)
    print("\n".join(problems) or f"prove reads {len(failing)} failing cases as failures")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
