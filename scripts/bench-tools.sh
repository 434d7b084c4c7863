#!/usr/bin/env bash
# Times `iop-db diff` and `iop-db test` on two 100,000-line databases that differ in five lines,
# and prints the wall time and peak memory of each run (figures for docs/database-format.md), with
# `test --coverage` on the same cases and `test --suggest` on 10,000 of those lines; then
# the same for `diff`, `test` and `check` on pairs shaped to make the witness search and the
# comparison work hard (their output is held by tests/tools/diff_shapes.py, not their time); then
# for check, test and diff on the files of short lines that cost the most memory per byte
# (tests/tools/check_memory.py holds smaller ones to the bound), with the bound beside each
# figure: four times the input plus 32 MiB; then check --fix against check on the first database
# with a fixable fault on every hundredth line; the dry run's diff of a file that changes on
# every line; last, the language server's time from an edit to its diagnostics and its memory on
# 10,000- and 100,000-line buffers (docs/editors.md).
#
#   scripts/bench-tools.sh [LINES]
#
# Builds iop-db in Release in build-bench/; the databases go to build-bench/tools/.
set -euo pipefail
cd "$(dirname "$0")/.."
lines="${1:-100000}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DIOP_DB_BENCH=ON >/dev/null
cmake --build build-bench -j4 --target iop-db >/dev/null
out=build-bench/tools
mkdir -p "$out"

# Query ids with about five lines each, one to five conditions, wildcards, range lines and
# comments; NEW changes a value, a range bound, a key's case (no answer changes), moves a line
# and deletes one. The cases file asks 1,000 questions, half of them of the changed ids.
/usr/bin/python3 - "$lines" "$out" <<'PY'
import random, sys
lines, out = int(sys.argv[1]), sys.argv[2]
random.seed(12)
db, ids = [], [f"INTEROP_ID_{i:05d}" for i in range(lines // 5)]
for n in range(lines):
    if n % 50 == 0:
        db.append(f"# block {n // 50}")
        continue
    id = random.choice(ids)
    conds = [f"NAME=Carkit_{n}*", f"ADDR=00:1a:{n % 256:02x}:*", f"VENDOR_ID=0x{n % 4096:04x}",
             f"KEY_START_PROD_ID={n % 1000}", f"KEY_END_PROD_ID={n % 1000 + 100}"]
    db.append(" ".join([id] + random.sample(conds, random.randint(1, 5))))
new = list(db)
changed = [i for i in range(len(db)) if not db[i].startswith("#")][1000::(lines // 6)][:5]
new[changed[0]] = new[changed[0]].replace("*", "x*", 1)
new[changed[1]] = new[changed[1]].replace("KEY_END_PROD_ID=", "KEY_END_PROD_ID=1", 1)
new[changed[2]] = new[changed[2]].replace("NAME=", "name=", 1)
new.append(new.pop(changed[3]))
del new[changed[4] - 1]
open(f"{out}/old.db", "w").write("\n".join(db) + "\n")
open(f"{out}/new.db", "w").write("\n".join(new) + "\n")
with open(f"{out}/cases.txt", "w") as f:
    for k in range(1000):
        line = db[random.choice(changed)] if k % 2 else random.choice(db[1:])
        if line.startswith("#"):
            line = db[1]
        id, *conds = line.split(" ")
        pairs = [c.replace("*", "") for c in conds if "PROD_ID" not in c]
        pairs += ["KEY_DID_PROD_ID_RANGE=" + c.split("=")[1] for c in conds if "START" in c]
        pairs = pairs or ["NAME=Carkit"]
        f.write(f"match --range {id} {' '.join(pairs[:5])}\n")
PY

# diff and test exit with 1 when they find differences or failures; anything else, or no figure
# from /usr/bin/time (package time), stops the script instead of printing a stale one.
measure() {
  rm -f "$out/time"
  local status=0
  /usr/bin/time -f "%e s, %M KB peak" -o "$out/time" "$@" >"$out/stdout" 2>/dev/null || status=$?
  if ((status > 1)) || [[ ! -s "$out/time" ]]; then
    echo "bench-tools.sh: $* failed (exit status $status)" >&2
    exit 1
  fi
  printf '%-60s %s\n' "$*" "$(tail -1 "$out/time")"
}
measure build-bench/iop-db diff "$out/old.db" "$out/new.db"
tail -1 "$out/stdout"
measure build-bench/iop-db diff "$out/old.db" "$out/old.db"
measure build-bench/iop-db test "$out/new.db" "$out/cases.txt"
tail -1 "$out/stdout"
# Coverage of the same cases, in each form: within twice the time of the test without it.
for format in text lcov; do
  measure build-bench/iop-db test --coverage=$format --coverage-output="$out/coverage.$format" \
    "$out/new.db" "$out/cases.txt"
done
grep '^lines decided' "$out/coverage.text"
# A case suggested for every line of a 10,000-line database that one case covers: within 10 s.
head -n 10000 "$out/old.db" >"$out/suggest.db"
head -n 1 "$out/cases.txt" >"$out/suggest.txt"
measure build-bench/iop-db test --suggest "$out/suggest.db" "$out/suggest.txt"
printf '%s suggested, %s not found\n' "$(grep -c '^match@' "$out/stdout")" \
  "$(grep -c '^# .*no case found' "$out/stdout" || true)"

# The hard shapes: a long pattern that is not UTF-8, a "*" and a stray byte in turn; many lines of
# five long keys whose values are characters cut short; one id of 50,000 lines whose conditions
# answer alike; a line given 2,500 times against a line without conditions.
/usr/bin/python3 tests/tools/diff_shapes.py --write "$out"
for shape in star five kk many; do
  measure build-bench/iop-db diff "$out/${shape}_old.db" "$out/${shape}_new.db"
  tail -1 "$out/stdout"
  measure build-bench/iop-db check "$out/${shape}_old.db"
  measure build-bench/iop-db test "$out/${shape}_new.db" "$out/cases.txt"
done

# Short lines: 10 MB of "Q" lines, 1,000,000 lines each an id of its own (14 MB), 2,000,000 lines
# "Q A=i" (22 MB); test asks a case that the last line decides.
/usr/bin/python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
shapes = {
    "q10mb": (b"Q\n" * (10 * 1024 * 1024 // 2), b"match Q A=1\n"),
    "ids1m": (b"".join(b"ID%07d A=1\n" % i for i in range(1000000)), b"match ID0999999 A=1\n"),
    "qa2m": (b"".join(b"Q A=%d\n" % i for i in range(2000000)), b"match Q A=1999999\n"),
}
for name, (text, case) in shapes.items():
    open(f"{out}/{name}.db", "wb").write(text)
    open(f"{out}/{name}.copy.db", "wb").write(text)
    open(f"{out}/{name}.cases", "wb").write(case)
PY
bound() {
  local kib=0 file
  for file in "$@"; do kib=$((kib + $(stat -c %s "$file") / 1024)); done
  echo "  bound: $((4 * kib + 32 * 1024)) KB"
}
for shape in q10mb ids1m qa2m; do
  db="$out/$shape.db"
  measure build-bench/iop-db check "$db"
  bound "$db"
  measure build-bench/iop-db test "$db" "$out/$shape.cases"
  bound "$db"
  measure build-bench/iop-db diff "$db" "$out/$shape.copy.db"
  bound "$db" "$out/$shape.copy.db"
done

# check --fix: OLD with a fixable fault on every hundredth line, in turn trailing spaces, a CR
# before the LF, a copy of the line before it and a hexadecimal range bound (unsafe: its witness
# is searched and asked of the module). --fix rewrites a copy; --dry-run writes nothing.
/usr/bin/python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
lines = open(f"{out}/old.db").read().split("\n")[:-1]
for n in range(99, len(lines), 100):
    if lines[n].startswith("#"):
        continue
    kind = (n // 100) % 4
    if kind == 0:
        lines[n] += "  "
    elif kind == 1:
        lines[n] += "\r"
    elif kind == 2:
        lines[n] = lines[n - 1] if not lines[n - 1].startswith("#") else lines[n] + "  "
    else:
        lines[n] = lines[n].split(" ")[0] + " KEY_START_PROD_ID=0x%x" % (n % 4096)
open(f"{out}/fix.db", "w").write("\n".join(lines) + "\n")
PY
measure build-bench/iop-db check "$out/fix.db"
tail -1 "$out/stdout"
measure build-bench/iop-db check --fix --dry-run "$out/fix.db"
cp "$out/fix.db" "$out/fixed.db"
measure build-bench/iop-db check --fix "$out/fixed.db"
grep 'fixes made' "$out/stdout"
bound "$out/fix.db"
measure build-bench/iop-db check --fix --unsafe --dry-run "$out/fix.db"
bound "$out/fix.db"

# The dry run's diff on 100,000 lines that each lose their trailing spaces (1.4 MB): one changed
# stretch as long as the file, which the diff walks in time linear in its lines; beside it --fix,
# which writes the same text, so that the difference is the diff's.
/usr/bin/python3 - "$out" <<'PY'
import sys
open(f"{sys.argv[1]}/trailing.db", "wb").write(
    b"".join(b"T%06d A=1  \n" % i for i in range(100000)))
PY
measure build-bench/iop-db check --fix --dry-run "$out/trailing.db"
bound "$out/trailing.db"
cp "$out/trailing.db" "$out/trailing.fixed.db"
measure build-bench/iop-db check --fix "$out/trailing.fixed.db"

# test against the size of the database: 1.2 MB of 60,000 rejected lines before one usable line,
# whose reports the module would write on every query, with 99,000 cases (1.2 MB): within 5 s
# and the bound; then test and test --coverage on 20,000 lines of 10 ids with 14,000 cases, half
# of them matching and all of them not matching in turn (coverage counts on the module's scan
# as it answers, so it adds little to plain test).
/usr/bin/python3 - "$out" <<'PY'
import random, sys
out = sys.argv[1]
random.seed(25)
open(f"{out}/rejected.db", "w").write(
    "".join(f"Q{n % 100} A={n} novalue\n" for n in range(60000)) + "Q A=1\n")
open(f"{out}/rejected.cases", "w").write("match Q A=1\n" * 99000)
ids = [f"INTEROP_{i}" for i in range(10)]
db = [f"{random.choice(ids)} NAME=Car{n}* ADDR=00:{n % 256:02x}* VENDOR_ID=0x{n % 4096:04x}"
      for n in range(20000)]
open(f"{out}/cover.db", "w").write("\n".join(db) + "\n")
mixed, missing = [], []
for k in range(14000):
    id, name, addr, vendor = random.choice(db).split(" ")
    missing.append(f"no-match {id} {name.replace('*', '')} ADDR=zz {vendor}")
    mixed.append(f"match {id} {name.replace('*', '')} {addr.replace('*', '')} {vendor}"
                 if k % 2 else f"no-match {id} NAME=Zed ADDR=x")
open(f"{out}/cover-mixed.cases", "w").write("\n".join(mixed) + "\n")
open(f"{out}/cover-missing.cases", "w").write("\n".join(missing) + "\n")
PY
measure build-bench/iop-db test "$out/rejected.db" "$out/rejected.cases"
bound "$out/rejected.db" "$out/rejected.cases"
for cases in mixed missing; do
  measure build-bench/iop-db test "$out/cover.db" "$out/cover-$cases.cases"
  measure build-bench/iop-db test --coverage "$out/cover.db" "$out/cover-$cases.cases"
done

# check --fix where its proof works hardest: an unsafe group proven in parts (1,200 lines of one
# id, each with two hexadecimal bounds; 20,001 lines of one id with trailing spaces and one with
# a hexadecimal bound), within 5 s; and a fix on every line (100,000 lines with trailing spaces;
# 40,000 ids with one hexadecimal bound each) against the memory bound.
bench_fix_proof() {
  /usr/bin/python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
shapes = {
    "fix_hex1200": "".join("INTEROP_X NAME=Device_%04d* KEY_START_PROD_ID=0x%04x KEY_END_PROD_ID=0x%04x\n"
                           % (i, i, i + 16) for i in range(1200)),
    "fix_trail20001": "".join("Q NAME=Dev%05d   \n" % i for i in range(20000))
                      + "Q KEY_START_PROD_ID=0x10\n",
    "fix_trail100k": "".join("Q%05d A=1  \n" % i for i in range(100000)),
    "fix_ids40k": "".join("ID%05d KEY_START_PROD_ID=0x10\n" % i for i in range(40000)),
}
for name, text in shapes.items():
    open(f"{out}/{name}.db", "w").write(text)
PY
  local shape
  for shape in fix_hex1200 fix_trail20001; do
    measure build-bench/iop-db check --fix --dry-run "$out/$shape.db"
    cp "$out/$shape.db" "$out/$shape.fixed.db"
    measure build-bench/iop-db check --fix --unsafe "$out/$shape.fixed.db"
  done
  for shape in fix_trail100k fix_ids40k; do
    cp "$out/$shape.db" "$out/$shape.fixed.db"
    measure build-bench/iop-db check --fix "$out/$shape.fixed.db"
    bound "$out/$shape.db"
  done
}
bench_fix_proof

/usr/bin/python3 bench/lsp_latency.py build-bench/iop-db 10000 100000
