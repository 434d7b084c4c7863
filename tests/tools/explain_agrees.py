#!/usr/bin/env python3
"""iop-db explain on random small databases and queries, plain and match-and-range: explain asks
the module and fails with exit status 3 where the walk it explains differs, so every run must
end with 0 or 1 and an answer line that names a line exactly when the answer is MATCH. The
databases and queries are diff_random.py's (wildcards, escapes, bytes that are not UTF-8, CRs,
range keys, repeated lines); a fixed seed makes every run the same."""
import os
import random
import re
import subprocess
import sys
import tempfile

from diff_random import database, queries

SEED = 27
DATABASES = 60
QUERIES = 20  # of each database's pool

ANSWER = re.compile(rb"\nanswer: (MATCH at line \d+|NO MATCH)\n\Z")


def main():
    tool = sys.argv[1:]
    rng = random.Random(SEED)
    failures = []
    runs = 0
    with tempfile.TemporaryDirectory() as folder:
        db = os.path.join(folder, "random.db")
        for _ in range(DATABASES):
            lines = database(rng)
            with open(db, "wb") as f:
                f.write(b"\n".join(lines) + b"\n")
            for range_, id, pairs in queries(rng, lines, lines)[:QUERIES]:
                args = ["explain"] + (["--range"] if range_ else []) + ["--", db, id]
                args += [k + b"=" + v for k, v in pairs]
                out = subprocess.run([*tool, *args], stdin=subprocess.DEVNULL,
                                     capture_output=True)
                runs += 1
                answer = ANSWER.search(out.stdout)
                if out.returncode in (0, 1) and answer and \
                        answer.group(1).startswith(b"MATCH") == (out.returncode == 0):
                    continue
                failures.append(f"exit status {out.returncode} for {args[1:]!r} on\n"
                                f"{lines!r}\n{out.stderr.decode('utf-8', 'backslashreplace')}")
    for failure in failures[:10]:
        print(failure)
    print(f"explain_agrees.py: {runs} runs, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
