#!/usr/bin/env python3
"""iop-db on inputs that a script easily hands it: character devices that never end, a FIFO
without a writer, a pipe, a sparse file larger than the module can load, output that cannot be
written, file names that are not UTF-8. Each is answered with its documented exit status and
message; a run that does not end within the timeout fails the test, whatever the machine."""
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

TIMEOUT = 20  # seconds; an answer comes at once, a hang never does
QUERY = ["ID", "A=1"]
# The largest file the module loads, as the tools state it: INT32_MAX rounded down to the page
# size, the most that one read() delivers.
LARGEST = (2**31 - 1) // os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PAGE_SIZE")


def run(tool, args, problems, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE):
    try:
        return subprocess.run([*tool, *args], stdin=stdin, stdout=stdout, stderr=stderr,
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        problems.append(f"iop-db {' '.join(args)}: no answer within {TIMEOUT} s")
        return None


def expect(tool, args, status, stderr_has, problems, stdout_has=None, **kw):
    done = run(tool, args, problems, **kw)
    if done is None:
        return
    err = (done.stderr or b"").decode("utf-8", "backslashreplace")
    out = (done.stdout or b"").decode("utf-8", "backslashreplace")
    if done.returncode != status:
        problems.append(f"iop-db {' '.join(args)}: exit status {done.returncode}, expected "
                        f"{status}\n{err}")
    if stderr_has not in err:
        problems.append(f"iop-db {' '.join(args)}: standard error lacks {stderr_has!r}:\n{err}")
    if stdout_has is not None and stdout_has not in out:
        problems.append(f"iop-db {' '.join(args)}: standard output lacks {stdout_has!r}:\n{out}")


def odd_files(tool, scratch, problems):
    fifo = os.path.join(scratch, "fifo")
    os.mkfifo(fifo)
    sparse = os.path.join(scratch, "huge.db")
    with open(sparse, "wb") as f:
        # One byte more than one read() delivers: INT32_MAX rounded down to the page size.
        f.truncate(LARGEST + 1)
    for path, what in [("/dev/zero", "a character device"), ("/dev/urandom", "a character device"),
                       (fifo, "a FIFO or pipe"), (scratch, "a directory")]:
        expect(tool, ["check", path], 2, f"cannot read {path}: {what}, not a regular file",
               problems)
        for command in ("query", "explain"):
            expect(tool, [command, path, *QUERY], 2,
                   f"cannot load {path}: db_open: db file is not a regular file", problems)
        # A cases file goes through the same checks as a database.
        expect(tool, ["test", "realistic.db", path], 2,
               f"cannot read {path}: {what}, not a regular file", problems)
    # A pipe, as a script hands it on standard input.
    for args, says in ((["check", "/dev/stdin"], "a FIFO or pipe, not a regular file"),
                       (["query", "/dev/stdin", *QUERY], "db file is not a regular file"),
                       (["explain", "/dev/stdin", *QUERY], "db file is not a regular file"),
        (["test", "realistic.db", "/dev/stdin"], "a FIFO or pipe, not a regular file")):
        reader, writer = os.pipe()
        os.write(writer, b"ID A=1\n")
        expect(tool, args, 2, says, problems, stdin=reader)
        os.close(reader)
        os.close(writer)
    expect(tool, ["check", sparse], 1, "", problems, stdout_has=":1:1: error: the file holds "
           f"{LARGEST + 1} bytes, more than the {LARGEST} that the module can load")
    # A finding about the whole file shows no line and no caret: the finding, then the summary.
    done = run(tool, ["check", sparse], problems)
    if done is not None and len(done.stdout.splitlines()) != 2:
        problems.append(f"check {sparse} prints more than the finding and the summary:\n"
                        f"{done.stdout.decode('utf-8', 'backslashreplace')}")
    for command in ("query", "explain"):
        expect(tool, [command, sparse, *QUERY], 2, f"cannot load {sparse}: the file holds "
               f"{LARGEST + 1} bytes, more than the {LARGEST} that the module can load", problems)
    expect(tool, ["test", "realistic.db", sparse], 2,
           f"cannot read {sparse}: {LARGEST + 1} bytes, more than the {LARGEST} that the module "
           "can load", problems)


def size_reported_as_zero(tool, problems):
    """A file whose size the system reports as 0 while a read returns text: the module reads as
    many bytes as the size says, so it loads the file as empty, and check lints it as that."""
    path = "/proc/self/status"
    if not os.path.exists(path) or os.stat(path).st_size != 0:
        print(f"{path} is absent or has a size: its case is skipped")
        return
    done = run(tool, ["check", path], problems)
    if done is not None and (done.returncode != 0 or done.stdout.decode().splitlines() != [
            f"{path}:1:1: warning: the file is empty, as when a download is cut short: the "
            "module loads it, and no query matches [empty-file]", "0 errors, 1 warning in 1 file"]):
        problems.append(f"check {path} does not lint it as the empty text the module loads:\n"
                        f"{done.stdout.decode('utf-8', 'backslashreplace')}")
    expect(tool, ["query", path, "Name:", "A=1"], 1, "", problems, stdout_has="read 0 bytes")


def unwritable_output(tool, problems):
    with open("/dev/full", "wb") as full:
        for args in (["check", "check/tab.db"], ["check", "--format=json", "check/tab.db"],
                     ["check", "--format=sarif", "check/tab.db"],
                     ["query", "realistic.db", "INTEROP_DISABLE_AAC", "NAME=x"],
                     ["explain", "realistic.db", "INTEROP_DISABLE_AAC", "NAME=x"],
                     ["help", "check"], ["--help"]):
            expect(tool, args, 2, "cannot write the output", problems, stdout=full)


def names_beyond_utf8(tool, scratch, problems):
    name = os.path.join(os.fsencode(scratch), b"caf\xe9 \x01:x.db")
    with open(name, "wb") as f:
        f.write(b"Q X\n")
    relative = os.path.relpath(name, os.fsencode(scratch))
    for form in ("json", "sarif"):
        done = subprocess.run([*tool, "check", f"--format={form}", relative], cwd=scratch,
                              capture_output=True, timeout=TIMEOUT)
        try:
            data = json.loads(done.stdout.decode("utf-8"))
        except ValueError as e:
            problems.append(f"{form} output for a name that is not UTF-8 does not parse: {e}")
            continue
        if form == "json":
            if data[0]["file"] != "caf\\xE9 \x01:x.db":
                problems.append(f"JSON names the file {data[0]['file']!r}")
        else:
            uri = data["runs"][0]["results"][0]["locations"][0]["physicalLocation"][
                "artifactLocation"]["uri"]
            if urllib.parse.unquote_to_bytes(uri) != relative or ":" in uri:
                problems.append(f"SARIF names the file {uri!r}")


def log_before_failure(tool, problems):
    """Where both streams are one, the module's messages come before the line they explain."""
    done = run(tool, ["query", "missing.db", *QUERY], problems, stderr=subprocess.STDOUT)
    if done is None:
        return
    lines = done.stdout.decode("utf-8").splitlines()
    if (len(lines) < 2 or "failed to open db file" not in lines[-2]
            or not lines[-1].startswith("iop-db query: cannot load missing.db: db_open: failed")):
        problems.append("the cannot-load line does not follow the module's messages:\n" +
                        "\n".join(lines))


def main():
    # One run changes directory: a tool named by a relative path must still be found.
    tool = [os.path.abspath(t) if os.path.exists(t) else t for t in sys.argv[1:]]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        odd_files(tool, scratch, problems)
        unwritable_output(tool, problems)
        size_reported_as_zero(tool, problems)
        names_beyond_utf8(tool, scratch, problems)
    log_before_failure(tool, problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
