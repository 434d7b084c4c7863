#!/usr/bin/env python3
"""iop-db lsp over pipes, as an editor's client drives it: the framing (several messages in one
write, one message in many, header names in any case), the lifecycle and its exit statuses, the
protocol's error for each bad input (bad JSON, a wrong header, an unknown method, a request
before initialize, a huge message, a document that is not UTF-8), positions in UTF-16 and UTF-8,
hover on each kind of line (the parser's cuts, a rejected line, range bounds, a NUL before it),
full and incremental changes, cancellation (a proof that runs for seconds blocks no
diagnostics, ends on $/cancelRequest or a change of its document and leaves no scratch file),
and the bounds on what a document costs. Every wait is bounded, so a hang fails the test."""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import Server  # noqa: E402

URI = "file:///tmp/lsp-test.db"
DIRTY = "Q A=1\nQ A=1\nR KEY_START_PROD_ID=0x64\nT A=1  \n"

problems = []


def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: got {got!r}, expected {wanted!r}")


def error_code(message):
    return message.get("error", {}).get("code")


def codes(diagnostics):
    return [(d["range"]["start"]["line"], d["code"]) for d in diagnostics]


def framing(tool):
    s = Server(tool)
    s.initialize()
    # Two messages in one write, the second with its header names in other cases and an extra
    # header; then one message a byte at a time.
    bodies = [json.dumps({"jsonrpc": "2.0", "id": 100 + i, "method": "shutdown" if i else "x"})
              .encode() for i in range(2)]
    s.send_raw(b"Content-Length: %d\r\n\r\n%s" % (len(bodies[0]), bodies[0]) +
               b"content-type: application/vscode-jsonrpc; charset=utf-8\r\n"
               b"CONTENT-LENGTH: %d\r\n\r\n%s" % (len(bodies[1]), bodies[1]))
    expect("the first of two messages in one write", error_code(s.response(100)), -32601)
    expect("the second, its header in capitals", s.response(101).get("result", "missing"), None)
    exit_body = json.dumps({"jsonrpc": "2.0", "method": "exit"}).encode()
    for byte in b"Content-Length: %d\r\n\r\n%s" % (len(exit_body), exit_body):
        s.send_raw(bytes([byte]))
    expect("exit after shutdown, sent byte by byte", s.wait(), 0)


def lifecycle(tool):
    s = Server(tool)
    expect("a request before initialize", error_code(s.call("textDocument/hover", {})), -32002)
    s.open(URI, DIRTY)  # a notification before initialize is dropped
    s.initialize()
    expect("initialize twice", error_code(s.call("initialize", {"capabilities": {}})), -32600)
    expect("hover on a document that was opened too early",
           error_code(s.call("textDocument/hover", {"textDocument": {"uri": URI},
                                                    "position": {"line": 0, "character": 0}})),
           -32602)
    expect("shutdown", s.call("shutdown").get("result", "missing"), None)
    expect("a request after shutdown", error_code(s.call("textDocument/hover", {})), -32600)
    s.notify("exit")
    expect("exit after shutdown", s.wait(), 0)

    # A change not yet linted when shutdown comes is never published: the client may stop
    # reading once shutdown is answered, and a large publication would then block the server.
    s = Server(tool)
    s.initialize()
    s.open(URI, DIRTY)
    s.diagnostics(URI)
    change = {"jsonrpc": "2.0", "method": "textDocument/didChange",
              "params": {"textDocument": {"uri": URI, "version": 2},
                         "contentChanges": [{"text": DIRTY + "Q A=2\n"}]}}
    shutdown = {"jsonrpc": "2.0", "id": 1, "method": "shutdown", "params": {}}
    s.send_raw(b"".join(b"Content-Length: %d\r\n\r\n%s" % (len(body), body)
                        for body in (json.dumps(change).encode(), json.dumps(shutdown).encode())))
    s.response(1)
    try:
        late = s.read(timeout=1.0)
    except TimeoutError:
        late = None
    expect("a publication after shutdown", late, None)
    s.notify("exit")
    expect("exit after a change left unlinted", s.wait(), 0)

    s = Server(tool)
    s.initialize()
    s.notify("exit")
    expect("exit without shutdown", s.wait(), 1)
    s = Server(tool)
    s.initialize()
    expect("the end of the input without exit", s.wait(), 1)
    s = Server(tool)
    s.notify("exit")
    expect("exit before initialize", s.wait(), 1)


def errors(tool):
    s = Server(tool)
    s.initialize()
    s.send_raw(b"Content-Length: 9\r\n\r\n{\"id\": 1,")
    expect("bad JSON", error_code(s.read()), -32700)
    s.send_raw(b"Content-Lenght: 2\r\n\r\n{}")
    expect("a header without Content-Length", error_code(s.read()), -32700)
    s.send_raw(b"Content-Length: 12x\r\n\r\n")
    expect("a Content-Length that is no number", error_code(s.read()), -32700)
    s.send_raw(b"X" * 20000 + b"\r\n\r\n")
    expect("a header longer than any", error_code(s.read()), -32700)
    s.send_raw(b"Content-Length: 2\r\n\r\n[]")
    expect("a batch, which the protocol does not use", error_code(s.read()), -32600)
    s.send({"jsonrpc": "1.0", "id": 7, "method": "shutdown"})
    expect("a message of another JSON-RPC", error_code(s.response(7)), -32600)
    expect("an unknown method", error_code(s.call("textDocument/formatting", {})), -32601)
    s.notify("$/unknownNotification", {})  # dropped without an answer
    expect("hover without a position",
           error_code(s.call("textDocument/hover", {"textDocument": {"uri": URI}})), -32602)
    # A huge message is skipped as it comes, and the server goes on.
    huge = 48 << 20
    s.send_raw(b"Content-Length: %d\r\n\r\n" % huge)
    block = b" " * (1 << 20)
    for _ in range(huge // len(block)):
        s.send_raw(block)
    expect("a message above the bound", error_code(s.read()), -32600)
    # A document that is not UTF-8 cannot be a JSON text, so the message is no JSON.
    body = b'{"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": ' \
           b'{"uri": "file:///bad.db", "languageId": "iopdb", "version": 1, "text": "Q A=\xff\n"}}}'
    s.send_raw(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    expect("a document that is not UTF-8", error_code(s.read()), -32700)
    body = b'{"jsonrpc": "2.0", "id": 9, "method": "x", "params": "\\ud800"}'
    s.send_raw(b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    expect("a lone surrogate", error_code(s.read()), -32700)
    s.open(URI, DIRTY)
    expect("diagnostics after every error", codes(s.diagnostics(URI)),
           [(1, "shadowed-line"), (2, "range-number"), (3, "trailing-space")])
    expect("the exit status after errors", s.stop(), 0)


def positions(tool):
    # U+1F600 takes two UTF-16 code units and four UTF-8 bytes; U+00E9 one and two.
    text = "N NAME=\U0001f600\u00e9\tX\n"
    for encodings, wanted, column in ((None, "utf-16", 10), (["utf-8", "utf-16"], "utf-8", 13)):
        s = Server(tool)
        result = s.initialize(encodings)
        expect("the position encoding chosen", result["capabilities"]["positionEncoding"], wanted)
        s.open(URI, text)
        tab = [d for d in s.diagnostics(URI) if d["code"] == "tab"]
        expect(f"the tab's column in {wanted}", tab[0]["range"]["start"]["character"] if tab
               else None, column)
        s.stop()


def changes(tool):
    s = Server(tool)
    s.initialize()
    s.open(URI, "A X=1\nB Y=2\n")
    expect("a clean text", s.diagnostics(URI, 1), [])
    # Incremental: a duplicate of line 1 inserted, then a CRLF line end, in one change each.
    s.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 2},
                                         "contentChanges": [{"range": {
                                             "start": {"line": 2, "character": 0},
                                             "end": {"line": 2, "character": 0}},
                                             "text": "A X=1\n"}]})
    s.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 3},
                                         "contentChanges": [{"range": {
                                             "start": {"line": 1, "character": 5},
                                             "end": {"line": 1, "character": 5}},
                                             "text": "\r"}]})
    expect("a burst of changes, linted once", codes(s.diagnostics(URI)),
           [(1, "cr-line-end"), (2, "shadowed-line")])
    expect("no diagnostics for the versions in between",
           [n for n in s.notifications if n.get("method") == "textDocument/publishDiagnostics"],
           [])
    s.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": 4},
                                         "contentChanges": [{"text": "C\tZ=1\n"}]})
    expect("a full change", codes(s.diagnostics(URI, 4)), [(0, "tab")])
    s.notify("textDocument/didClose", {"textDocument": {"uri": URI}})
    expect("closing clears the diagnostics", s.diagnostics(URI), [])
    s.stop()


# (line, character, what the hover says) on HOVER_TEXT; None where it gives nothing.
HOVER_TEXT = ("# comment\nE\nE A=1\nB KEY_START_PROD_ID=0x10 KEY_END_PROD_ID=007\n"
              "T \"K\"=\"V\" ab C=1\nR A=1 BCD\nF A=1 B=2 C=3 D=4 E=5 G=6\nX Y=1\r\n\0\nN A=1\n")
HOVER_CASES = [
    (0, 0, None),
    (1, 0, ["query id: E\n", "conditions: none, so it matches every query of its id",
            "reached by a scan: yes\ndecided first by an earlier line: no"]),
    (2, 0, ["reached by a scan: no, line 2 has the same query id and no conditions"]),
    (3, 4, ["lower bound of the match-and-range query: the module reads '0x10' as 0"]),
    (3, 30, ["upper bound of the match-and-range query: the module reads '007' as 7"]),
    (4, 0, ["conditions, as the module reads them: K=V\n",
            "the token 'ab' is under 3 bytes: the conditions end there"]),
    (5, 0, ["rejected: condition 'BCD' holds no '='", "reached by a scan: no, the module skips"]),
    (6, 0, ["E=5\n", "a token follows the fifth condition"]),
    (7, 0, ["conditions, as the module reads them: Y=1\n"]),
    (9, 0, ["reached by a scan: no, a NUL byte on line 9 ends the module's text"]),
]


def hover(tool):
    s = Server(tool)
    s.initialize()
    s.open(URI, HOVER_TEXT)
    s.diagnostics(URI)
    for line, character, parts in HOVER_CASES:
        result = s.call("textDocument/hover", {"textDocument": {"uri": URI},
                                               "position": {"line": line, "character": character}})
        value = (result.get("result") or {}).get("contents", {}).get("value")
        if parts is None:
            expect(f"hover on line {line + 1}", value, None)
        for part in parts or []:
            if part not in (value or ""):
                problems.append(f"hover on line {line + 1}: {part!r} not in {value!r}")
    definition = s.call("textDocument/definition", {"textDocument": {"uri": URI},
                                                    "position": {"line": 2, "character": 0}})
    expect("the definition of an unreachable line", definition["result"]["range"]["start"],
           {"line": 1, "character": 0})
    s.stop()


def cancellation(tool, scratch):
    s = Server(tool, env=dict(os.environ, TMPDIR=scratch))
    s.initialize()
    slow = "".join("S KEY_START_PROD_ID=0x%x KEY_END_PROD_ID=%d\n" % (i, i + 5)
                   for i in range(2000))
    s.open("file:///slow.db", slow)
    s.diagnostics("file:///slow.db")
    whole = {"start": {"line": 0, "character": 0}, "end": {"line": 2000, "character": 0}}
    running = s.request("textDocument/codeAction", {"textDocument": {"uri": "file:///slow.db"},
                                                    "range": whole, "context": {"diagnostics": []}})
    queued = s.request("textDocument/codeAction", {"textDocument": {"uri": "file:///slow.db"},
                                                   "range": whole, "context": {"diagnostics": []}})
    started = time.monotonic()
    s.open(URI, DIRTY)
    diagnostics = s.diagnostics(URI)
    waited = time.monotonic() - started
    answered = [n.get("id") for n in s.notifications if "method" not in n]
    expect("answers to the proofs before the diagnostics of another document", answered, [])
    if waited > 2:
        problems.append(f"diagnostics waited {waited:.1f} s for a proof")
    expect("diagnostics while a proof runs", len(diagnostics), 3)
    s.notify("$/cancelRequest", {"id": queued})
    s.notify("$/cancelRequest", {"id": running})
    expect("the queued proof cancelled", error_code(s.response(queued)), -32800)
    expect("the running proof cancelled", error_code(s.response(running)), -32800)
    # A proof whose document changes meanwhile is answered ContentModified, running or queued.
    running = s.request("textDocument/codeAction", {"textDocument": {"uri": "file:///slow.db"},
                                                    "range": whole, "context": {"diagnostics": []}})
    queued = s.request("textDocument/codeAction", {"textDocument": {"uri": "file:///slow.db"},
                                                   "range": whole, "context": {"diagnostics": []}})
    s.notify("textDocument/didChange", {"textDocument": {"uri": "file:///slow.db", "version": 2},
                                         "contentChanges": [{"text": slow + "S A=1\n"}]})
    expect("a running proof of a changed document", error_code(s.response(running)), -32801)
    expect("a queued proof of a changed document", error_code(s.response(queued)), -32801)
    # The server goes on: a proof asked after the cancellation is answered.
    fixes = s.call("textDocument/codeAction", {
        "textDocument": {"uri": URI}, "range": {"start": {"line": 3, "character": 0},
                                                "end": {"line": 3, "character": 0}},
        "context": {"diagnostics": [], "only": ["quickfix"]}})
    expect("a proof after cancelling", [a["title"] for a in fixes.get("result", [])],
           ["remove the trailing spaces (safe) [trailing-space]"])
    expect("exit with a proof cancelled", s.stop(), 0)
    expect("scratch files left by the proofs", os.listdir(scratch), [])


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def bounds(tool):
    """Diagnostics stop at 10,000 and one more counts the rest; the outline stops at 20,000
    entries; the server's peak stays within four times the open documents plus 32 MiB. The bound
    is the native build's: where the runtime alone takes more than 8 MiB (a sanitizer's, whose
    every allocation costs half as much again, or an emulator's) it is not checked."""
    # AddressSanitizer keeps freed memory from reuse up to 256 MiB, which would count here.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
               ":quarantine_size_mb=1")
    s = Server(tool, env=env)
    s.initialize()
    fixed = peak_kib(s.proc.pid)
    shadowed = "Q\n" * 12000
    s.open("file:///many.db", shadowed)
    diagnostics = s.diagnostics("file:///many.db")
    expect("diagnostics of 11,999 findings", len(diagnostics), 10001)
    expect("the one that counts the rest", diagnostics[-1]["message"] if diagnostics else None,
           "1999 more findings from here on, which the editor is not shown: iop-db check lists "
           "them all")
    ids = "".join("I%d\n" % i for i in range(30000))
    s.open("file:///ids.db", ids)
    s.diagnostics("file:///ids.db")
    symbols = s.call("textDocument/documentSymbol", {"textDocument": {"uri": "file:///ids.db"}})
    expect("the outline of 30,000 ids", len(symbols["result"]), 10001)
    expect("its last entry", symbols["result"][-1]["name"], "20000 more lines with a query id, "
           "left out")
    # A finding on each of 100,000 lines.
    trailing = "".join("INTEROP_ID_%05d NAME=Carkit_%d*  \n" % (i % 20000, i) for i in range(100000))
    s.open("file:///trailing.db", trailing)
    s.diagnostics("file:///trailing.db")
    s.call("textDocument/documentSymbol", {"textDocument": {"uri": "file:///trailing.db"}})
    peak = peak_kib(s.proc.pid)
    bound = 4 * len(shadowed + ids + trailing) // 1024 + 32 * 1024
    if fixed <= 8 * 1024 and peak > bound:
        problems.append(f"the server's peak of {peak} KiB is above the bound of {bound} KiB")
    s.stop()


def main():
    tool = sys.argv[1:]
    for test in (framing, lifecycle, errors, positions, changes, hover, cancellation, bounds):
        try:
            if test is cancellation:
                with tempfile.TemporaryDirectory() as scratch:
                    test(tool, scratch)
            else:
                test(tool)
        except (TimeoutError, EOFError, KeyError, IndexError) as e:
            problems.append(f"{test.__name__}: {type(e).__name__}: {e}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
