#!/usr/bin/env python3
"""iop-db lsp in a real editor: Debian's Neovim, headless, starts the server through its built-in
LSP client (lsp_neovim.lua) on a dirty database and reports what it received. Checked here: the
diagnostics are check --format=json's findings, the shadowed line carries the line that decides
it first, hover reads the line as the module does, definition and the client's jump land on the
deciding line, the quick fixes carry their proven labels, and the fix-all, applied by Neovim,
leaves exactly the text that check --fix writes, whose diagnostics then follow the client's
incremental changes. The editor runs under a timeout, in a home of its own."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

DIRTY = (b"INTEROP_A NAME=Car*\n"
         b"INTEROP_A NAME=car*\n"
         b"INTEROP_B KEY_START_PROD_ID=0x64\n"
         b"INTEROP_C ADDR=11:22:33  \n"
         b"INTEROP_D A=1 ab B=2\n")
SEVERITY = {1: "error", 2: "warning", 3: "note"}


def main():
    tool = sys.argv[1:]
    nvim = shutil.which("nvim")
    if nvim is None:
        print("nvim is not installed (scripts/install-deps.sh installs it)")
        return 1
    problems = []
    with tempfile.TemporaryDirectory() as home:
        db = os.path.join(home, "dirty.db")
        with open(db, "wb") as f:
            f.write(DIRTY)
        findings = json.loads(subprocess.run([*tool, "check", "--format=json", db],
                                             capture_output=True, timeout=60).stdout)
        with open(db, "rb") as f:
            fixed = subprocess.run([*tool, "check", "--fix", "-"], stdin=f, capture_output=True,
                                   timeout=60).stdout.decode()
        fixed_db = os.path.join(home, "fixed.db")
        with open(fixed_db, "w") as f:
            f.write(fixed)
        fixed_findings = json.loads(subprocess.run([*tool, "check", "--format=json", fixed_db],
                                                   capture_output=True, timeout=60).stdout)
        out = os.path.join(home, "result.json")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home,
                   XDG_STATE_HOME=home, XDG_CACHE_HOME=home, IOP_DB_FILE=db, IOP_DB_RESULT=out,
                   IOP_DB_LSP_CMD=json.dumps([os.path.abspath(tool[-1]) if i == len(tool) - 1
                                              else t for i, t in enumerate(tool)] + ["lsp"]))
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsp_neovim.lua")
        try:
            run = subprocess.run([nvim, "--headless", "--clean", "-c", "luafile " + script],
                                 env=env, capture_output=True, timeout=120, cwd=home,
                                 stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            print("Neovim did not finish within 120 s")
            return 1
        if not os.path.exists(out):
            print(f"Neovim wrote no result (status {run.returncode}):\n{run.stderr.decode()}")
            return 1
        with open(out) as f:
            seen = json.load(f)
    if os.environ.get("LSP_NEOVIM_SHOW"):
        print(json.dumps(seen, indent=1))
    if "problem" in seen:
        problems.append("in Neovim: " + seen["problem"])
    got = [(d["line"], d["column"], SEVERITY[d["severity"]], d["code"], d["message"])
           for d in seen.get("diagnostics", [])]
    wanted = [(f["line"], f["column"], f["severity"], f["rule"], f["message"]) for f in findings]
    if sorted(got) != sorted(wanted):
        problems.append(f"diagnostics {got}\n  differ from check's {wanted}")
    shadowed = [d for d in seen.get("diagnostics", []) if d["code"] == "shadowed-line"]
    if not shadowed or shadowed[0]["related"][0]["location"]["range"]["start"]["line"] != 0:
        problems.append(f"the shadowed line does not point at line 1: {shadowed}")
    hover = seen.get("hover", "")
    for part in ("query id: INTEROP_A", "NAME=car*", "decided first by an earlier line: line 1"):
        if part not in hover:
            problems.append(f"hover lacks {part!r}: {hover!r}")
    definition = seen.get("definition") or {}
    if definition.get("range", {}).get("start", {}).get("line") != 0 or \
            not definition.get("uri", "").endswith("/dirty.db"):
        problems.append(f"definition of line 2: {definition}")
    if seen.get("jumped_to") != 1:
        problems.append(f"the client's jump to the definition went to line {seen.get('jumped_to')}")
    fixes = seen.get("quick_fixes", [])
    if [(f["title"].split(" (")[1].split(":")[0], f.get("preferred")) for f in fixes] != \
            [("unsafe", None)] or "KEY_DID_PROD_ID_RANGE=" not in fixes[0]["title"]:
        problems.append(f"the quick fixes of line 3, with their witness: {fixes}")
    if seen.get("fixed") != fixed:
        problems.append(f"the fix-all ({seen.get('fix_all')}) left {seen.get('fixed')!r},\n"
                        f"  check --fix writes {fixed!r}")
    got = sorted((d["line"], d["column"], d["code"]) for d in seen.get("fixed_diagnostics", []))
    wanted = sorted((f["line"], f["column"], f["rule"]) for f in fixed_findings)
    if got != wanted:
        problems.append(f"after the fix-all, through the client's incremental changes, the "
                        f"diagnostics {got}\n  differ from check's on the fixed text {wanted}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
