#!/usr/bin/env python3
"""iop-db diff on random pairs of small databases: for every query id that some query answers
differently in the two files, diff reports the id with a witness, and every witness it shows
gets the answers it claims from the module (asked through iop-db test). Where the search
stops, the text and the JSON output say so alike. The databases use a
small alphabet with the comparison's wildcards and escape, bytes that are not UTF-8, CRs, range
keys and lines given many times; a fixed seed makes every run the same."""
import json
import os
import random
import re
import subprocess
import sys
import tempfile

SEED = 20
PAIRS = 300

# Pieces of keys and values. No space, quote or "=" (they end or split a token), and none of
# "#", "-" or "/" at the start of a line (a comment).
PIECES = [b"A", b"a", b"B", b"1", b"*", b"_", b"\\", b"\xc3", b"\x80", b"\xe0", b"\xc1\x81",
          b"\xc3\xa9", b"\xc3\x89", b"\r", b"ss", b"\xc3\x9f"]
IDS = [b"Q", b"R"]
BOUNDS = [b"KEY_START_PROD_ID", b"KEY_END_PROD_ID", b"key_start_prod_id"]


def token(rng, longest=3):
    return b"".join(rng.choice(PIECES) for _ in range(rng.randint(1, longest)))


def condition(rng):
    if rng.random() < 0.15:
        return rng.choice(BOUNDS) + b"=" + str(rng.randint(0, 300)).encode()
    value = token(rng) if rng.random() < 0.9 else b""
    return token(rng, 2) + b"=" + value


def line(rng):
    n = rng.choice([0, 1, 1, 2, 2, 3, 5, 6])
    return b" ".join([rng.choice(IDS)] + [condition(rng) for _ in range(n)])


def mutate(rng, lines):
    lines = list(lines)
    for _ in range(rng.randint(1, 3)):
        kind = rng.randrange(6)
        at = rng.randrange(len(lines)) if lines else 0
        if kind == 0 or not lines:
            lines.insert(at, line(rng))
        elif kind == 1:
            del lines[at]
        elif kind == 2:  # one condition more, or one less
            words = lines[at].split(b" ")
            if len(words) > 1 and rng.random() < 0.5:
                del words[rng.randrange(1, len(words))]
            else:
                words.append(condition(rng))
            lines[at] = b" ".join(words)
        elif kind == 3:  # one piece of a condition changed
            words = lines[at].split(b" ")
            k = rng.randrange(len(words))
            if k > 0:
                key, _, value = words[k].partition(b"=")
                words[k] = key + b"=" + (value + rng.choice(PIECES) if rng.random() < 0.5 else
                                         token(rng))
            lines[at] = b" ".join(words)
        elif kind == 4:  # a line given many times
            lines[at:at] = [lines[at]] * rng.choice([1, 5, 40])
        else:
            lines.append(lines.pop(at))
    return lines


def database(rng):
    lines = [line(rng) for _ in range(rng.randint(1, 4))]
    if rng.random() < 0.2:
        lines = lines * rng.randint(2, 30)
    return lines


def queries(rng, old, new):
    """A pool of queries: built from the lines' own keys and values, "*", and random text."""
    conds = [w for l in old + new for w in l.split(b" ")[1:] if b"=" in w]
    pool = []
    for _ in range(40):
        pairs = []
        for _ in range(rng.randint(1, 5)):
            key, _, value = (rng.choice(conds) if conds and rng.random() < 0.7 else
                             condition(rng)).partition(b"=")
            if rng.random() < 0.3:
                key = b"*"
            r = rng.random()
            if r < 0.25:
                value = b"*"
            elif r < 0.5:
                value = value.replace(b"*", b"").replace(b"_", b"x").replace(b"\\", b"")
            elif r < 0.6:
                value = token(rng)
            pairs.append((key, value))
        range_ = rng.random() < 0.3
        if range_:
            pairs[0] = (b"KEY_DID_PROD_ID_RANGE", str(rng.randint(-1, 301)).encode())
        pool.append((range_, rng.choice(IDS), pairs))
    return pool


def quoted(text):
    return b'"' + text.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def answers(tool, db, asked, folder):
    """The module's answer to each query, asked through iop-db test: True for MATCH."""
    cases = os.path.join(folder, "cases.txt")
    with open(cases, "wb") as f:
        for range_, id, pairs in asked:
            f.write(b" ".join([b"match"] + ([b"--range"] if range_ else []) + [quoted(id)] +
                              [quoted(k + b"=" + v) for k, v in pairs]) + b"\n")
    out = subprocess.run([*tool, "test", "--format=tap", db, cases], capture_output=True)
    if out.returncode not in (0, 1):
        raise RuntimeError(f"iop-db test {db}: exit status {out.returncode}: {out.stderr!r}")
    verdicts = re.findall(rb"^(ok|not ok) \d+", out.stdout, re.M)
    if len(verdicts) != len(asked):
        raise RuntimeError(f"iop-db test {db}: {len(verdicts)} verdicts for {len(asked)} cases")
    return [v == b"ok" for v in verdicts]


def exact_bytes(text):
    """A text of the witness's exact query in diff's JSON: a string, or {"hex": ...} for bytes
    that are not UTF-8."""
    return text.encode("utf-8") if isinstance(text, str) else bytes.fromhex(text["hex"])


def main():
    tool = sys.argv[1:]
    rng = random.Random(SEED)
    problems = []
    differing_ids = witnesses = alike = stopped = 0
    with tempfile.TemporaryDirectory() as folder:
        old_db, new_db = os.path.join(folder, "old.db"), os.path.join(folder, "new.db")
        for n in range(PAIRS):
            old = database(rng)
            new = mutate(rng, old)
            for path, lines in ((old_db, old), (new_db, new)):
                with open(path, "wb") as f:
                    f.write(b"\n".join(lines) + b"\n")
            out = subprocess.run([*tool, "diff", "--format=json", old_db, new_db],
                                 capture_output=True)
            text = subprocess.run([*tool, "diff", old_db, new_db], capture_output=True).stdout
            reported = {c["id"].encode(): c for c in json.loads(out.stdout)}
            for id, c in reported.items():
                said = (b"query id " + id + b": the lines differ; the witness search stopped after "
                        + str(c.get("candidates")).encode() + b" candidate") in text
                if said != c.get("search_stopped", False) or (said and c["witness"]):
                    problems.append(f"pair {n}: id {id!r}: the text and the JSON output disagree "
                                    f"on the search: {c}\n{text.decode(errors='replace')}")
                stopped += c.get("search_stopped", False)
            pool = queries(rng, old, new)
            shown = [(c["witness"]["range"], id,
                      [(exact_bytes(p["key"]), exact_bytes(p["value"]))
                       for p in c["witness"]["query"]["pairs"]])
                     for id, c in reported.items() if c["witness"]]
            asked = pool + shown
            old_answers = answers(tool, old_db, asked, folder)
            new_answers = answers(tool, new_db, asked, folder)
            differ = {id for (_, id, _), o, w in zip(pool, old_answers, new_answers) if o != w}
            for id in sorted(differ):
                differing_ids += 1
                c = reported.get(id)
                if c is None:
                    problems.append(f"pair {n}: id {id!r} answers differently, but diff does not "
                                    f"report it\nOLD {old!r}\nNEW {new!r}")
                elif c["witness"] is None:
                    problems.append(f"pair {n}: id {id!r} answers differently, but diff shows no "
                                    f"witness\nOLD {old!r}\nNEW {new!r}")
            for id, c in reported.items():
                if c["witness"] is None and id not in differ:
                    alike += 1
            for k, (range_, id, pairs) in enumerate(shown):
                witnesses += 1
                w = reported[id]["witness"]
                got = (old_answers[len(pool) + k], new_answers[len(pool) + k])
                claimed = (w["old"] == "MATCH", w["new"] == "MATCH")
                if got != claimed or got[0] == got[1]:
                    problems.append(f"pair {n}: witness {w} for {id!r}: the module answers {got}")
    print("\n".join(problems[:10]))
    print(f"{PAIRS} pairs: {differing_ids} ids with answers that differ on the pool, "
          f"{witnesses} witnesses shown and confirmed, {alike} ids reported without a witness "
          f"where no query of the pool tells the sides apart ({stopped} of them where the "
          f"search stopped); {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
