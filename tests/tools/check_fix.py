#!/usr/bin/env python3
"""iop-db check --fix: for each fixable rule a fault and a near miss that must stay untouched,
the label that the fix gets checked against the module itself (the original and the fixed file
asked the witness queries and a pool of queries made from their tokens through iop-db query),
the dry run's diff applied by patch and checked by git apply, idempotence, the atomic rewrite,
standard input, and the SARIF fixes applied back to the file."""
import itertools
import json
import re
import os
import shutil
import stat
import subprocess
import sys
import tempfile

BOM = b"\xef\xbb\xbf"
NBSP = "\u00a0".encode()
# (rule, label, fault, near miss, fixed fault): the near miss must stay as it is, the fault's
# line becomes the fixed text. The near miss comes first, but after a byte-order mark, which only
# the first line can have.
CASES = [
    ("byte-order-mark", "unsafe", BOM + b"B A=1\n", b"B2 A=1\n", b"B A=1\n"),
    ("byte-order-mark", "safe", BOM + b"# note\n", b"B2 A=1\n", b"# note\n"),
    ("cr-line-end", "safe", b"C A=1\r\n", b"C2 A=1\n", b"C A=1\n"),
    ("cr-in-line", "unsafe", b"L A=1\rM B=2\n", b"L2 A=1\n", b"L A=1\nM B=2\n"),
    ("cr-in-id", "unsafe", b"I\r\n", b"I2 A=1\n", b"I\n"),
    ("space-lookalike", "unsafe", b"S A=1" + NBSP + b"B=2\n", b"S2 N=Car" + NBSP + b"Kit\n",
     b"S A=1 B=2\n"),
    ("range-number", "unsafe", b"R KEY_START_PROD_ID=0x64\n", b"R2 KEY_START_PROD_ID=100\n",
     b"R KEY_START_PROD_ID=100\n"),
    ("shadowed-line", "safe", b"D A=1\nD A=1\n", b"D2 A=1\nD2 A=2\n", b"D A=1\n"),
    ("shadowed-line", "safe", b"E\nE A=1\n", b"E2 A=1\nE2\n", b"E\n"),
    ("verbose-switch", "unsafe", b"__IOPFLAGS __KEY_ENABLE_VERBOSE=1\n",
     b"#__IOPFLAGS __KEY_ENABLE_VERBOSE=1\n", b"#__IOPFLAGS __KEY_ENABLE_VERBOSE=1\n"),
    ("trailing-space", "safe", b"T A=1  \n", b"T2 A=1\n", b"T A=1\n"),
    ("too-many-conditions", "safe", b"F A=1 B=2 C=3 D=4 E=5 \r\n", b"F2 A=1 B=2 C=3 D=4 E=5\n",
     b"F A=1 B=2 C=3 D=4 E=5\n"),
]


def run(tool, *args, **kw):
    return subprocess.run([*tool, *args], capture_output=True, **kw)


def answer(tool, path, query, rng):
    args = ["query", "--range"] if rng else ["query"]
    out = run(tool, *args, "--", path, *query)
    return out.returncode


def query_pool(text):
    """Queries made from the tokens of the lines: each id with each condition, with all of a
    line's conditions, with a pair that fits nothing, and product ids around the bounds."""
    pool = set()
    for raw in text.split(b"\n"):
        for line in raw.split(b"\r"):
            tokens = [t for t in line.replace(NBSP, b" ").split(b" ") if t]
            if not tokens:
                continue
            ident, conds = tokens[0], [t for t in tokens[1:] if t.count(b"=") == 1]
            for ids in {ident, ident.strip(b"\r").lstrip(BOM)}:
                if not ids:
                    continue
                pool.add((False, (ids, b"NOKEY=NOVALUE")))
                for c in conds:
                    pool.add((False, (ids, c)))
                if conds:
                    pool.add((False, (ids, *conds)))
                for pid in (b"0", b"99", b"100", b"101"):
                    pool.add((True, (ids, b"KEY_DID_PROD_ID_RANGE=" + pid)))
    return pool


def witnesses(report):
    """The witness commands of a fix report, as (range, query words)."""
    found = []
    for line in report.split("\n"):
        line = line.strip()
        if line.startswith("iop-db query"):
            argv = subprocess.run(["sh", "-c", "printf '%s\\0' " + line[len("iop-db query"):]],
                                  capture_output=True).stdout.split(b"\0")[:-1]
            rng = argv[0] == b"--range"
            rest = argv[1:] if rng else argv
            assert rest[0] == b"--"
            found.append((rng, tuple(rest[2:])))
    return found


def main():
    tool = sys.argv[1:]
    problems = []
    work = tempfile.mkdtemp()
    try:
        for rule, label, fault, near, fixed in CASES:
            path = os.path.join(work, "case.db")
            first, second = (fault, near) if fault.startswith(BOM) else (near, fault)
            original = first + second
            expected = fixed + near if fault.startswith(BOM) else near + fixed
            with open(path, "wb") as f:
                f.write(original)
            dry = run(tool, "check", "--fix", "--dry-run", path)
            report = dry.stderr.decode("utf-8", "backslashreplace")
            if not re.search(r"\(%s[):].*\[%s\]" % (label, rule), report):
                problems.append(f"{rule}: dry run does not label the fix {label}:\n{report}")
            with open(path, "rb") as f:
                if f.read() != original:
                    problems.append(f"{rule}: the dry run wrote the file")
            run(tool, "check", "--fix", "--unsafe", path)
            with open(path, "rb") as f:
                got = f.read()
            if got != expected:
                problems.append(f"{rule}: fixed to {got!r}, expected {expected!r}")
            # The proven label against the module: every query of the pool answers alike for a
            # safe fix; each witness of an unsafe one answers differently.
            before = os.path.join(work, "before.db")
            with open(before, "wb") as f:
                f.write(original)
            differ = [q for q in query_pool(original + got)
                      if answer(tool, before, q[1], q[0]) != answer(tool, path, q[1], q[0])]
            shown = witnesses(report)
            if label == "safe" and (differ or shown):
                problems.append(f"{rule}: labelled safe, but answers differ: {differ} {shown}")
            if label == "unsafe":
                if not shown:
                    problems.append(f"{rule}: unsafe without a witness:\n{report}")
                for rng, q in shown:
                    if answer(tool, before, q, rng) == answer(tool, path, q, rng):
                        problems.append(f"{rule}: witness {q} answers alike")
            # Idempotence: fixing the fixed file changes nothing and leaves it unwritten.
            mtime = os.stat(path).st_mtime_ns
            again = run(tool, "check", "--fix", "--unsafe", path)
            with open(path, "rb") as f:
                if f.read() != got or os.stat(path).st_mtime_ns != mtime:
                    problems.append(f"{rule}: fixing the fixed file changed it")
            if b"0 fixes made" not in again.stdout:
                problems.append(f"{rule}: a second fix made something: {again.stdout!r}")

        # The dry run's diff, applied by patch -p1 and checked by git apply, gives the file that
        # --fix writes; the diff is golden.
        os.makedirs(os.path.join(work, "tree"), exist_ok=True)
        tree = os.path.join(work, "tree")
        text = b"".join(c[3] + c[2] for c in CASES if c[1] == "safe")
        for name in ("a.db", "b.db"):
            with open(os.path.join(tree, name), "wb") as f:
                f.write(text)
        dry = run(tool, "check", "--fix", "--dry-run", "a.db", cwd=tree)
        golden = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "fixtures", "check", "fix-safe.diff")
        with open(golden, "rb") as f:
            expected = f.read().replace(b"a/FILE", b"a/a.db").replace(b"b/FILE", b"b/a.db")
        if dry.stdout != expected and os.environ.get("IOP_DB_UPDATE_GOLDEN") == "1":
            with open(golden, "wb") as f:
                f.write(dry.stdout.replace(b"a/a.db", b"a/FILE").replace(b"b/a.db", b"b/FILE"))
        elif dry.stdout != expected:
            problems.append(f"the dry run's diff differs from {golden}:\n{dry.stdout!r}")
        check = subprocess.run(["git", "apply", "--check", "-"], input=dry.stdout, cwd=tree,
                               capture_output=True)
        if check.returncode != 0:
            problems.append(f"git apply --check refuses the diff: {check.stderr!r}")
        patched = subprocess.run(["patch", "-p1", "-s"], input=dry.stdout, cwd=tree,
                                 capture_output=True)
        run(tool, "check", "--fix", "b.db", cwd=tree)
        with open(os.path.join(tree, "a.db"), "rb") as a, open(os.path.join(tree, "b.db"),
                                                               "rb") as b:
            if patched.returncode != 0 or a.read() != b.read():
                problems.append(f"patch -p1 of the diff does not give the fixed file: "
                                f"{patched.stderr!r}")

        # A file without fixable findings is not written; its mode survives a rewrite.
        clean = os.path.join(tree, "clean.db")
        with open(clean, "wb") as f:
            f.write(b"Q A=1\n")
        os.utime(clean, ns=(1_000_000_000, 1_000_000_000))
        run(tool, "check", "--fix", clean)
        if os.stat(clean).st_mtime_ns != 1_000_000_000:
            problems.append("a file without fixes was written")
        moded = os.path.join(tree, "moded.db")
        with open(moded, "wb") as f:
            f.write(b"Q A=1 \n")
        os.chmod(moded, 0o640)
        run(tool, "check", "--fix", moded)
        if stat.S_IMODE(os.stat(moded).st_mode) != 0o640:
            problems.append("the rewrite did not keep the file's mode")

        # The rewrite fails in a read-only directory: the file stays, the tool says why.
        locked = os.path.join(work, "locked")
        os.mkdir(locked)
        target = os.path.join(locked, "x.db")
        with open(target, "wb") as f:
            f.write(b"Q A=1 \n")
        os.chmod(locked, 0o555)
        # Root writes to any directory: the tool then runs as nobody, who owns the file.
        as_user = []
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                print("check_fix.py: skipping the read-only directory: root, and no setpriv")
                as_user = None
            else:
                os.chown(locked, 65534, 65534)
                os.chown(target, 65534, 65534)
                os.chmod(work, 0o755)
                as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        if as_user is not None:
            res = subprocess.run([*as_user, *tool, "check", "--fix", target], capture_output=True)
            with open(target, "rb") as f:
                if res.returncode != 2 or f.read() != b"Q A=1 \n" or b"left as it was" not in \
                        res.stderr or os.listdir(locked) != ["x.db"]:
                    problems.append(f"read-only directory: {res.returncode} {res.stderr!r}")
        os.chmod(locked, 0o755)
        full_disk(tool, problems)
        fix_positions(tool, problems, work)

        # Standard input: the fixed text on stdout.
        res = run(tool, "check", "--fix", "-", input=b"Q A=1  \r\nQ A=1\n")
        if res.stdout != b"Q A=1\n":
            problems.append(f"stdin: {res.stdout!r}")

        # SARIF fixes: each replacement applied by its bytes gives the file --fix --unsafe makes
        # (where one round suffices), and its region's lines and columns stand where its bytes do.
        sarif_path = os.path.join(work, "sarif.db")
        text = b"".join(c[3] + c[2] for c in CASES if c[0] not in ("cr-in-line", "byte-order-mark"))
        with open(sarif_path, "wb") as f:
            f.write(text)
        log = json.loads(run(tool, "check", "--format=sarif", sarif_path).stdout)
        edits = []
        for result in log["runs"][0]["results"]:
            for fix in result.get("fixes", []):
                if not fix["description"]["text"]:
                    problems.append(f"SARIF fix without a description: {fix}")
                (change,) = fix["artifactChanges"]
                if not change["artifactLocation"]["uri"].endswith("sarif.db"):
                    problems.append(f"SARIF fix of another file: {change}")
                for r in change["replacements"]:
                    region = r["deletedRegion"]
                    lines = text.split(b"\n")
                    start = sum(len(x) + 1 for x in lines[:region["startLine"] - 1]) + len(
                        lines[region["startLine"] - 1].decode()[:region["startColumn"] - 1]
                        .encode())
                    if start != region["byteOffset"]:
                        problems.append(f"SARIF region lines and bytes differ: {region}")
                    edits.append((region["byteOffset"], region["byteLength"],
                                  r["insertedContent"]["text"].encode()))
        for offset, length, new in sorted(edits, reverse=True):
            text = text[:offset] + new + text[offset + length:]
        run(tool, "check", "--fix", "--unsafe", sarif_path)
        with open(sarif_path, "rb") as f:
            fixed = f.read()
        if text != fixed:
            problems.append(f"SARIF fixes give {text!r}, --fix --unsafe {fixed!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print(p)
    return 1 if problems else 0


# (options, text, fix reports that plain check has no finding for): files where a later round
# finds text that the fixes of an earlier one moved, by lines (a line deleted), by columns and
# within a line (a byte-order mark removed, a line split at its CRs).
POSITION_CASES = [
    ((), BOM + b"# header\r\nQ A=1 \r\nQ A=1\nR KEY_START_PROD_ID=0x64\n"
     b"__IOPFLAGS __KEY_ENABLE_VERBOSE=1\n", set()),
    (("--unsafe",), b"Q A=1 \r\nQ A=1\nL A=1\rM X=1\rN A=1 \nR KEY_START_PROD_ID=0x64\n",
     {(3, 18, "trailing-space")}),
]


def positions(output, kinds, name="pos.db"):
    """The (line, column, rule) of the findings or fix reports of file `name` in an output."""
    found = re.findall(r"^%s:(\d+):(\d+): (?:%s)\b.* \[([\w-]+)\]$" % (re.escape(name), kinds),
                       output.decode("utf-8", "backslashreplace"), re.M)
    return [(int(line), int(column), rule) for line, column, rule in found]


def fix_positions(tool, problems, work):
    """Fix reports and, in a dry run, the findings left name the file on disk: where plain check
    finds the same rule, at one of its positions. After a rewrite, the findings left stand where
    plain check finds them in the file written; on standard input, in the text written."""
    findings = "error|warning|note"
    reports = "would fix|fixed|not fixed"
    path = os.path.join(work, "pos.db")
    for options, text, unreported in POSITION_CASES:
        with open(path, "wb") as f:
            f.write(text)
        plain = positions(run(tool, "check", "pos.db", cwd=work).stdout, findings)
        at = {}
        for line, column, rule in plain:
            at.setdefault(rule, set()).add((line, column))
        dry = run(tool, "check", "--fix", "--dry-run", *options, "pos.db", cwd=work)
        shown = positions(dry.stderr, reports) + positions(dry.stderr, findings)
        for line, column, rule in sorted(set(shown)):
            if (line, column) not in at.get(rule, {(line, column)}):
                problems.append(f"dry run {options}: {rule} at {line}:{column}, but plain check "
                                f"finds it at {sorted(at[rule])}:\n{dry.stderr.decode()}")
        for p in unreported - set(shown):
            problems.append(f"dry run {options}: no fix report at {p}:\n{dry.stderr.decode()}")
        if not any(rule in at for _, _, rule in shown):
            problems.append(f"dry run {options}: no position to compare")
        fixed = run(tool, "check", "--fix", *options, "pos.db", cwd=work)
        again = run(tool, "check", "pos.db", cwd=work)
        if positions(fixed.stdout, findings) != positions(again.stdout, findings):
            problems.append(f"--fix {options}: the findings left are not where check finds them "
                            f"in the file written:\n{fixed.stdout.decode()}{again.stdout.decode()}")
        piped = subprocess.run([*tool, "check", "--fix", *options, "-"], input=text,
                               capture_output=True)
        with open(path, "wb") as f:
            f.write(piped.stdout)
        again = run(tool, "check", "pos.db", cwd=work)
        if positions(piped.stderr, findings, "-") != positions(again.stdout, findings):
            problems.append(f"--fix {options} -: the findings left are not where check finds them "
                            f"in the text written:\n{piped.stderr.decode()}")


def full_disk(tool, problems):
    """A full disk, from a tmpfs of 64 KiB in a private mount namespace: the rewrite fails and the
    file stays as it was."""
    if shutil.which("unshare") is None or os.geteuid() != 0:
        print("check_fix.py: skipping the full-disk case: needs root and unshare")
        return
    # The tool's command comes last, whole: a cross build runs it under its emulator.
    script = """set -e
mnt=$1 copy=$2
shift 2
mount -t tmpfs -o size=64k tmpfs "$mnt"
awk 'BEGIN { for (i = 0; i < 2000; ++i) print "Q A=1 " }' > "$mnt/x.db"
cp "$mnt/x.db" "$copy"
cat /dev/zero > "$mnt/pad" 2>/dev/null || true
if "$@" check --fix "$mnt/x.db" > /dev/null 2> "$copy.err"; then echo written; fi
cmp -s "$mnt/x.db" "$copy" && echo intact
grep -q 'left as it was' "$copy.err" && echo said
ls -a "$mnt"
"""
    mnt = tempfile.mkdtemp()
    copy = tempfile.mktemp()
    res = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", mnt, copy, *tool],
                         capture_output=True)
    shutil.rmtree(mnt, ignore_errors=True)
    for leftover in (copy, copy + ".err"):
        if os.path.exists(leftover):
            os.unlink(leftover)
    if res.returncode != 0 and b"mount" in res.stderr:
        print(f"check_fix.py: skipping the full-disk case: {res.stderr!r}")
        return
    out = res.stdout.decode()
    if "written" in out or "intact" not in out or "said" not in out or ".fix-" in out:
        problems.append(f"full disk: {out!r} {res.stderr!r}")


if __name__ == "__main__":
    sys.exit(main())
