#!/usr/bin/env python3
"""iop-db lsp on large buffers: the time from an edit to its diagnostics, for single edits and
for a burst that the server coalesces, and the server's peak resident size against the bound of
four times the open documents plus 32 MiB; with the time of the quick fixes of one line. Then the
peak on the shapes of short lines that cost check the most memory per byte.

usage: lsp_latency.py TOOL LINES...   (scripts/bench-tools.sh runs it on 10,000 and 100,000)"""
import os
import random
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "tools"))
from lsp_client import Server  # noqa: E402


def buffer(lines, rng):
    """Lines of the benchmark databases' shape, a finding on every hundredth."""
    out = []
    for n in range(lines):
        if n % 50 == 0:
            out.append(f"# block {n // 50}")
            continue
        conds = [f"NAME=Carkit_{n}*", f"ADDR=00:1a:{n % 256:02x}:*", f"VENDOR_ID=0x{n % 4096:04x}",
                 f"KEY_START_PROD_ID={n % 1000}", f"KEY_END_PROD_ID={n % 1000 + 100}"]
        line = " ".join([f"INTEROP_ID_{rng.randrange(lines // 5):05d}"] +
                        rng.sample(conds, rng.randint(1, 5)))
        out.append(line + ("  " if n % 100 == 99 else ""))
    return "\n".join(out) + "\n"


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(tool, lines):
    rng = random.Random(lines)
    text = buffer(lines, rng)
    uri = f"file:///bench-{lines}.db"
    s = Server(tool)
    s.initialize()
    started = time.monotonic()
    s.open(uri, text, version=1)
    first = len(s.diagnostics(uri, 1))
    opened = time.monotonic() - started
    latencies = []
    for version in range(2, 32):
        line = rng.randrange(lines)
        change = {"range": {"start": {"line": line, "character": 0},
                            "end": {"line": line, "character": 0}}, "text": "Q A=1\n"}
        started = time.monotonic()
        s.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": version},
                                             "contentChanges": [change]})
        s.diagnostics(uri, version)
        latencies.append(time.monotonic() - started)
    # A burst: 50 keystrokes as fast as the pipe takes them, on one line.
    started = time.monotonic()
    for k in range(50):
        s.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": 100 + k},
                                             "contentChanges": [{"range": {
                                                 "start": {"line": 5, "character": 0},
                                                 "end": {"line": 5, "character": 0}},
                                                 "text": "x"}]})
    s.diagnostics(uri, 149)
    burst = time.monotonic() - started
    published = sum(1 for n in s.notifications
                    if n.get("method") == "textDocument/publishDiagnostics")
    started = time.monotonic()
    s.call("textDocument/codeAction", {"textDocument": {"uri": uri}, "range": {
        "start": {"line": 99, "character": 0}, "end": {"line": 99, "character": 0}},
        "context": {"diagnostics": [], "only": ["quickfix"]}})
    quick_fix = time.monotonic() - started
    peak = peak_kib(s.proc.pid)
    s.stop()
    bound = 4 * len(text.encode()) // 1024 + 32 * 1024
    print(f"{lines} lines ({len(text.encode()) / 1e6:.1f} MB, {first} findings): open "
          f"{opened * 1000:.0f} ms; edit to diagnostics median "
          f"{statistics.median(latencies) * 1000:.0f} ms, max {max(latencies) * 1000:.0f} ms; "
          f"50 changes in a burst {burst * 1000:.0f} ms, {published + 1} publications; "
          f"quick fixes of one line {quick_fix * 1000:.0f} ms; peak {peak / 1024:.1f} MiB "
          f"(bound {bound / 1024:.1f} MiB)")


def shapes(tool):
    for name, text in (("10 MB of Q lines", "Q\n" * (5 << 20)),
                       ("1,000,000 lines each an id of its own",
                        "".join("ID%07d A=1\n" % i for i in range(1000000)))):
        s = Server(tool)
        s.initialize()
        started = time.monotonic()
        s.open("file:///shape.db", text)
        count = len(s.diagnostics("file:///shape.db", timeout=300))
        opened = time.monotonic() - started
        peak = peak_kib(s.proc.pid)
        s.stop()
        bound = 4 * len(text) // 1024 + 32 * 1024
        print(f"{name} ({len(text) / 1e6:.1f} MB): open to {count} diagnostics "
              f"{opened * 1000:.0f} ms; peak {peak / 1024:.1f} MiB (bound {bound / 1024:.1f} MiB)")


def main():
    for lines in sys.argv[2:]:
        measure([sys.argv[1]], int(lines))
    shapes([sys.argv[1]])


if __name__ == "__main__":
    main()
