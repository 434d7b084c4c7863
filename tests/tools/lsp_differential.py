#!/usr/bin/env python3
"""iop-db lsp against iop-db check on generated dirty databases: on the same text, the server's
diagnostics are check --format=json's findings (line, column, severity, rule, message); each quick
fix's edits do what its finding's fix in check --format=sarif does, labelled as
check --fix --unsafe --dry-run labels it, preferred exactly when safe; and the fix-all over the
whole text gives exactly the text that check --fix writes. Positions go through the protocol's
own line ends (LF, CRLF, a lone CR), in UTF-8 and in UTF-16 by turns; the texts are UTF-8, as a
JSON text must be.

usage: lsp_differential.py [--seed N] [--count N] TOOL..."""
import json
import os
import random
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import Server  # noqa: E402

IDS = ["Q", "R", "AB", "Q\r", "\"Q\"", "A=B", "__IOPFLAGS", "\\Q", "q"]
CONDITIONS = ["A=1", "A=1", "B=2", "NAME=Car*", "name=car*", "KEY_START_PROD_ID=0x10",
              "KEY_END_PROD_ID=007", "KEY_START_PROD_ID=5", "*=x", "a=", "=b", "\"K\"=\"V\"",
              "K=\"v w\"", "__KEY_ENABLE_VERBOSE=1", "ab", "A1", "V=1\r", "X=_", "Y=\\*",
              "NAME=\U0001f3a7\u00e9*"]
SEPARATORS = [" ", " ", " ", "  ", "\u00a0", "\t", "\u3000", "\u200b"]
SEVERITY = {1: "error", 2: "warning", 3: "note"}


def generated_text(rng):
    lines = []
    for _ in range(rng.randint(1, 9)):
        kind = rng.random()
        if kind < 0.1:
            lines.append(rng.choice(["# comment", "  # not one", "", "   ", "-x"]))
            continue
        if kind < 0.2 and lines:
            lines.append(rng.choice(lines))  # a duplicate, which another line shadows
            continue
        tokens = [rng.choice(IDS)] + [rng.choice(CONDITIONS) for _ in range(rng.randint(0, 6))]
        line = tokens[0]
        for t in tokens[1:]:
            line += rng.choice(SEPARATORS) + t
        line += rng.choice(["", "", "", "  ", "\r", " \r", "\r\r"])
        lines.append(line)
    text = "\n".join(lines) + rng.choice(["\n", "\n", "\n", ""])
    if rng.random() < 0.1:
        text = "\ufeff" + text
    if rng.random() < 0.05:
        at = rng.randrange(len(text) + 1)
        text = text[:at] + "\0" + text[at:]
    return text.encode()


def protocol_lines(data):
    """Start offsets of the protocol's lines of `data`."""
    starts = [0]
    for m in re.finditer(rb"\r\n|\r|\n", data):
        starts.append(m.end())
    return starts


def byte_of(data, starts, position, encoding):
    """The byte of a protocol position, its character counted in `encoding`."""
    if position["line"] >= len(starts):
        return len(data)
    start = starts[position["line"]]
    end = starts[position["line"] + 1] if position["line"] + 1 < len(starts) else len(data)
    line = data[start:end].rstrip(b"\r\n").decode()
    if encoding == "utf-8":
        return start + min(position["character"], len(line.encode()))
    units, at = 0, 0
    while at < len(line) and units < position["character"]:
        units += 2 if ord(line[at]) > 0xFFFF else 1
        at += 1
    return start + len(line[:at].encode())


def module_place(data, offset):
    """(line, column) of a byte as check counts them: LF lines and characters, from 1."""
    line_start = data.rfind(b"\n", 0, offset) + 1
    return data.count(b"\n", 0, offset) + 1, len(data[line_start:offset].decode()) + 1


def applied(data, edits):
    """`data` with the edits (begin, end, new bytes), which do not overlap, made."""
    for begin, end, text in sorted(edits, reverse=True):
        data = data[:begin] + text + data[end:]
    return data


def check(tool, path, *args, stdin=None):
    return subprocess.run([*tool, "check", *args, path], capture_output=True, timeout=60,
                          stdin=stdin)


def compare_one(tool, server, encoding, n, data, path, problems):
    def problem(what):
        problems.append(f"text {n} {data!r} in {encoding}: {what}")

    uri = "file://" + path
    server.open(uri, data.decode(), version=n)
    diagnostics = server.diagnostics(uri, n)
    starts = protocol_lines(data)
    got = []
    for d in diagnostics:
        line, column = module_place(data, byte_of(data, starts, d["range"]["start"], encoding))
        got.append((line, column, SEVERITY[d["severity"]], d["code"], d["message"]))
    wanted = [(f["line"], f["column"], f["severity"], f["rule"], f["message"])
              for f in json.loads(check(tool, path, "--format=json").stdout)]
    if got != wanted:
        problem(f"diagnostics {got} differ from check's {wanted}")

    sarif = json.loads(check(tool, path, "--format=sarif").stdout)["runs"][0]["results"]
    sarif_edits = {}
    for r in sarif:
        for fix in r.get("fixes", []):
            place = (r["locations"][0]["physicalLocation"]["region"]["startLine"],
                     r["locations"][0]["physicalLocation"]["region"]["startColumn"], r["ruleId"])
            sarif_edits[place] = [(c["deletedRegion"]["byteOffset"],
                                   c["deletedRegion"]["byteLength"],
                                   c["insertedContent"]["text"])
                                  for c in fix["artifactChanges"][0]["replacements"]]
    labels = check(tool, path, "--fix", "--unsafe", "--dry-run").stderr.decode()
    whole = {"start": {"line": 0, "character": 0}, "end": {"line": len(starts), "character": 0}}
    reply = server.call("textDocument/codeAction", {
        "textDocument": {"uri": uri}, "range": whole,
        "context": {"diagnostics": [], "only": ["quickfix"]}})
    for action in reply.get("result", []):
        d = action["diagnostics"][0]
        line, column = module_place(data, byte_of(data, starts, d["range"]["start"], encoding))
        edits = [(byte_of(data, starts, e["range"]["start"], encoding),
                  byte_of(data, starts, e["range"]["end"], encoding), e["newText"].encode())
                 for e in action["edit"]["changes"][uri]]
        theirs = [(b, b + n, t.encode()) for b, n, t in sarif_edits.get((line, column, d["code"]),
                                                                         [])]
        if not theirs or applied(data, edits) != applied(data, theirs):
            problem(f"{action['title']}: edits {edits} do not do what check's {theirs} do")
        label = action["data"]["label"]
        if action.get("isPreferred", False) != (label == "safe"):
            problem(f"{action['title']}: preferred is {action.get('isPreferred')}")
        said = f"{path}:{line}:{column}: would fix ({label}): "
        if label != "undecided" and not any(
                s.startswith(said) and s.endswith(f"[{d['code']}]") for s in labels.splitlines()):
            problem(f"{action['title']}: check --fix --unsafe labels it otherwise:\n{labels}")
    if "error" in reply:
        problem(f"code actions: {reply['error']}")

    reply = server.call("textDocument/codeAction", {
        "textDocument": {"uri": uri}, "range": whole,
        "context": {"diagnostics": [], "only": ["source.fixAll.iop-db"]}})
    fixed = data
    for action in reply.get("result", []):
        fixed = applied(data, [(byte_of(data, starts, e["range"]["start"], encoding),
                                byte_of(data, starts, e["range"]["end"], encoding), e["newText"].encode())
                               for e in action["edit"]["changes"][uri]])
    with open(path, "rb") as f:
        written = check(tool, "-", "--fix", stdin=f).stdout
    if fixed != written:
        problem(f"the fix-all gives {fixed!r}, check --fix writes {written!r}")
    server.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
    server.diagnostics(uri)


def main():
    args = sys.argv[1:]
    seed, count = 29, 150
    while args and args[0].startswith("--"):
        if args[0] == "--seed":
            seed = int(args[1])
        elif args[0] == "--count":
            count = int(args[1])
        args = args[2:]
    tool, rng, problems = args, random.Random(seed), []
    servers = {}
    for encoding in ("utf-8", "utf-16"):
        servers[encoding] = Server(tool)
        servers[encoding].initialize([encoding])
    with tempfile.TemporaryDirectory() as scratch:
        for n in range(1, count + 1):
            path = os.path.join(scratch, f"{n}.db")
            data = generated_text(rng)
            with open(path, "wb") as f:
                f.write(data)
            encoding = ("utf-8", "utf-16")[n % 2]
            compare_one(tool, servers[encoding], encoding, n, data, path, problems)
    for server in servers.values():
        if server.stop() != 0:
            problems.append("the server's exit status is not 0")
    for p in problems[:20]:
        print(p)
    print(f"{count} texts (seed {seed}), {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
