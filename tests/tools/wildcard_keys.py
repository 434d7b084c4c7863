#!/usr/bin/env python3
"""Witnesses for changes that only a wildcard line key tells apart, against a brute force.

A line key is the string of the key test, so a "*" in it fits every query key that reaches it:
`Q *=Kit` matches `Q ADDR=Kit`, which `Q NAME=Kit` does not. Thousands of generated pairs of
small databases, each pair one query id of the same two files, with line keys that hold "*", "_"
and "\\", are answered through the module (iop-db test) for a pool of queries built from every
short key over a small alphabet and the lines' own keys and values:
  - every witness that diff prints gets, from the module, the answers it claims on both files;
  - every id that some query of the pool answers differently is reported by diff, with a witness,
    or with a search that says it stopped;
  - every case that test --suggest prints passes on its database, and every counted line that
    some query of the pool decides (test --coverage=json) gets a case or a comment saying that
    the bound stopped the search.
A fixed seed makes every run the same. Before that, the examples of the three ways a wildcard
key used to hide a witness, each printed command run as printed."""
import itertools
import json
import os
import random
import re
import shlex
import subprocess
import sys
import tempfile

from diff_random import answers, exact_bytes, quoted

SEED = 25
IDS = 1500

KEY_PIECES = [b"A", b"N", b"*", b"_", b"\\", b"AM"]
VALUES = [b"Kit", b"Kit*", b"*", b"K_t", b"x", b"1"]
# Every query key of up to two characters over these, and the values a pool asks with.
BRUTE_KEYS = [b"".join(p) for n in (1, 2)
              for p in itertools.product([b"A", b"N", b"X", b"*", b"_", b"\\"], repeat=n)]
BRUTE_VALUES = [b"Kit", b"KitX", b"KXt", b"x", b"1", b"*", b""]


def key(rng):
    return b"".join(rng.choice(KEY_PIECES) for _ in range(rng.randint(1, 3)))


def condition(rng):
    return key(rng) + b"=" + rng.choice(VALUES)


def line(rng, id):
    return b" ".join([id] + [condition(rng) for _ in range(rng.choice([1, 1, 2, 2, 3]))])


def mutate(rng, id, lines):
    """One line's key made a wildcard key or a plain one, or a line added, dropped or moved."""
    lines = list(lines)
    kind = rng.randrange(5)
    at = rng.randrange(len(lines))
    words = lines[at].split(b" ")
    if kind <= 2:
        k = rng.randrange(1, len(words))
        _, _, value = words[k].partition(b"=")
        new_key = rng.choice([b"*", b"N*", b"*M", b"N_ME", b"NAME", b"_", b"A", key(rng)])
        words[k] = new_key + b"=" + value
        lines[at] = b" ".join(words)
    elif kind == 3:
        lines.insert(at, line(rng, id))
    elif len(lines) > 1:
        lines.append(lines.pop(at))
    return lines


def pool(rng, id, old, new):
    conds = [w.partition(b"=") for l in old + new for w in l.split(b" ")[1:]]
    keys = BRUTE_KEYS + [k for k, _, _ in conds]
    values = BRUTE_VALUES + [v.replace(b"*", b"").replace(b"_", b"i") for _, _, v in conds]
    asked = [(False, id, [(k, v)]) for k in keys for v in BRUTE_VALUES]
    for _ in range(120):
        n = rng.randint(2, 3)
        asked.append((False, id, [(rng.choice(keys), rng.choice(values)) for _ in range(n)]))
    return asked


def write(path, lines):
    with open(path, "wb") as f:
        f.write(b"\n".join(lines) + b"\n")


def check_diff(tool, rng, folder, problems):
    old, new, asked = [], [], []
    for n in range(IDS):
        id = b"W%04d" % n
        lines = [line(rng, id) for _ in range(rng.randint(1, 3))]
        changed = mutate(rng, id, lines)
        old += lines
        new += changed
        asked += pool(rng, id, lines, changed)
    old_db, new_db = os.path.join(folder, "old.db"), os.path.join(folder, "new.db")
    write(old_db, old)
    write(new_db, new)
    out = subprocess.run([*tool, "diff", "--format=json", old_db, new_db], capture_output=True)
    if out.returncode not in (0, 1):
        raise RuntimeError(f"iop-db diff: exit status {out.returncode}: {out.stderr!r}")
    reported = {c["id"].encode(): c for c in json.loads(out.stdout)}
    shown = [(c["witness"]["range"], id,
              [(exact_bytes(p["key"]), exact_bytes(p["value"]))
               for p in c["witness"]["query"]["pairs"]])
             for id, c in reported.items() if c["witness"]]
    old_answers = answers(tool, old_db, asked + shown, folder)
    new_answers = answers(tool, new_db, asked + shown, folder)
    differ = {id for (_, id, _), o, w in zip(asked, old_answers, new_answers) if o != w}
    for id in sorted(differ):
        c = reported.get(id)
        if c is None or (c["witness"] is None and not c["search_stopped"]):
            lines = [l for l in old if l.split(b" ")[0] == id], [l for l in new
                                                                 if l.split(b" ")[0] == id]
            problems.append(f"id {id!r} answers differently on the pool, but diff "
                            f"{'does not report it' if c is None else 'finds no witness'}: "
                            f"OLD {lines[0]!r} NEW {lines[1]!r}")
    for k, (_, id, _) in enumerate(shown):
        w = reported[id]["witness"]
        got = (old_answers[len(asked) + k], new_answers[len(asked) + k])
        if got != (w["old"] == "MATCH", w["new"] == "MATCH") or got[0] == got[1]:
            problems.append(f"witness {w} for {id!r}: the module answers {got}")
    stopped = sum(c["search_stopped"] for c in reported.values())
    return (f"diff: {IDS} pairs, {len(differ)} ids answer differently on the pool, "
            f"{len(shown)} witnesses confirmed, {stopped} searches stopped")


def check_suggest(tool, rng, folder, problems):
    db, asked = [], []
    for n in range(IDS // 3):
        id = b"S%04d" % n
        lines = [line(rng, id) for _ in range(rng.randint(2, 3))]
        db += lines
        asked += pool(rng, id, lines, [])
    path = os.path.join(folder, "suggest.db")
    write(path, db)
    cases = os.path.join(folder, "pool.txt")
    with open(cases, "wb") as f:
        for _, id, pairs in asked:
            f.write(b" ".join([b"match", quoted(id)] + [quoted(k + b"=" + v) for k, v in pairs])
                    + b"\n")
    out = subprocess.run([*tool, "test", "--coverage=json", "--coverage-output=" +
                          os.path.join(folder, "pool.json"), path, cases], capture_output=True)
    if out.returncode not in (0, 1):
        raise RuntimeError(f"iop-db test --coverage: exit status {out.returncode}: {out.stderr!r}")
    with open(os.path.join(folder, "pool.json")) as f:
        decidable = {l["line"] for l in json.load(f)["exception_lines"]
                     if l["state"] == "counted" and l["decided"] > 0}
    none = os.path.join(folder, "none.txt")
    with open(none, "wb") as f:
        f.write(b"no-match NOID A=1\n")
    out = subprocess.run([*tool, "test", "--suggest", path, none], capture_output=True)
    suggested = re.findall(rb"^match@(\d+) .*$", out.stdout, re.M)
    not_found = {int(n): why for n, why in
                 re.findall(rb"^# [^\n]*:(\d+): no case found (.*)$", out.stdout, re.M)}
    for n in decidable:
        if n in not_found and not not_found[n].startswith(b"within the bound"):
            problems.append(f"line {n} of the suggest database: a query of the pool decides it, "
                            f"but --suggest says {not_found[n]!r}: {db[n - 1]!r}")
    written = os.path.join(folder, "suggested.txt")
    with open(written, "wb") as f:
        f.write(b"".join(re.findall(rb"^match@\d+ .*\n", out.stdout, re.M)))
    out = subprocess.run([*tool, "test", path, written], capture_output=True)
    if out.returncode != 0:
        problems.append(f"a suggested case fails: {out.stdout.decode(errors='replace')[:2000]}")
    return (f"suggest: {len(db)} lines, {len(decidable)} decided by the pool, "
            f"{len(suggested)} cases suggested and passing, {len(not_found)} not found")


# OLD, NEW: diff shows a witness whose two commands answer as it says.
DIFF_EXAMPLES = [
    (b"INTEROP_X *=Kit\n", b"INTEROP_X NAME=Kit\n"),
    (b"R NAME=Kit*\nR ADDR=00:11*\n", b"R NAME=Kit*\nR *=Kit*\n"),
    (b"R NAME=Kit*\nR ADDR=00:11*\n", b"R *=Kit*\n"),
    (b"Q A_=1\n", b"Q AX=1\n"),
]
# A database whose line 2 only a query key other than its own "*" can decide.
SUGGEST_EXAMPLE = b"Q NAME=Kit\nQ *=Kit\n"


def check_examples(tool, folder, problems):
    old_db, new_db = os.path.join(folder, "old.db"), os.path.join(folder, "new.db")
    for old, new in DIFF_EXAMPLES:
        for path, text in ((old_db, old), (new_db, new)):
            with open(path, "wb") as f:
                f.write(text)
        out = subprocess.run([*tool, "diff", old_db, new_db], capture_output=True).stdout
        said = re.search(rb"witness: (MATCH|NO MATCH) in .*, (MATCH|NO MATCH) in .*:\n"
                         rb" +iop-db (query .*)\n +iop-db (query .*)\n", out)
        if not said:
            problems.append(f"diff of {old!r} and {new!r} shows no witness:\n{out.decode()}")
            continue
        for answer, command in ((said[1], said[3]), (said[2], said[4])):
            ran = subprocess.run([*tool, *shlex.split(command.decode())], capture_output=True)
            if (b"NO MATCH" in ran.stdout) != (answer == b"NO MATCH") or ran.returncode > 1:
                problems.append(f"witness of {old!r} and {new!r}: iop-db {command!r} does not "
                                f"answer {answer!r}:\n{ran.stdout.decode()}")
    with open(old_db, "wb") as f:
        f.write(SUGGEST_EXAMPLE)
    cases = os.path.join(folder, "cases.txt")
    with open(cases, "wb") as f:
        f.write(b"match Q NAME=Kit\n")
    out = subprocess.run([*tool, "test", "--suggest", old_db, cases], capture_output=True).stdout
    suggested = re.findall(rb"^match@2 .*\n", out, re.M)
    with open(cases, "wb") as f:
        f.write(b"".join(suggested))
    if not suggested or subprocess.run([*tool, "test", old_db, cases],
                                       capture_output=True).returncode != 0:
        problems.append(f"test --suggest on {SUGGEST_EXAMPLE!r}: no passing case for line 2:\n"
                        f"{out.decode()}")


def main():
    tool = sys.argv[1:]
    rng = random.Random(SEED)
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        check_examples(tool, folder, problems)
        figures = [check_diff(tool, rng, folder, problems),
                   check_suggest(tool, rng, folder, problems)]
    print("\n".join(problems[:10]))
    print("; ".join(figures) + f"; {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
