#!/usr/bin/env python3
"""What check --fix writes, through its real consumers: the dry run's diff, for files named in
every way (a space, characters that git quotes, ../, absolute paths, a symbolic link, files in
two directories), applied by patch -p1 and by git apply, gives what --fix writes; a change that
cannot be shown as text is named as diff names a binary change and exits with 2. The rewrite
follows a symbolic link to the file, keeps its owner, group and mode, refuses a file with more
than one hard link, an owner or group it cannot give, and a file that another writer changed
during the run, and tells a fix as made only when the file was written."""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

NBSP = "\u00a0".encode()
# Texts that each fix in its own way: lines changed, deleted, split and emptied, CR line ends, a
# last line without LF, a changed stretch longer than the diff looks ahead with a line deleted in
# it, a file that becomes empty.
TRAILING = b"# head\nT A=1  \nT2 A=1\nT3 A=1\nT4 A=1\nT A=1  \n"
MIXED = b"C A=1\r\nD A=1\nD A=1\nL A=1\rM B=2\nS A=1" + NBSP + b"B=2\nR KEY_START_PROD_ID=0x64"
STRETCH = b"".join(b"Q%d A=1 \n" % i for i in range(100)) + b"Q50 A=1 \n" + \
    b"".join(b"Q%d A=1 \n" % i for i in range(100, 200)) + b"END A=1\n"
BOM_ONLY = b"\xef\xbb\xbf"


def run(tool, *args, **kw):
    return subprocess.run([*tool, *args], capture_output=True, **kw)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree_state(root):
    """Every file under root: its bytes, or where a symbolic link points."""
    state = {}
    for top, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, root)
            state[rel] = ("link", os.readlink(path)) if os.path.islink(path) else read(path)
    return state


def make_tree(root):
    """work/ is where the runs start; out/ lies outside it."""
    names = {
        "work/a.db": TRAILING,
        "work/sub dir/a b.db": STRETCH,
        'work/q"\t\\\u00e9.db': MIXED,
        "work/line\nbreak.db": TRAILING,
        "work/releases/v5.db": MIXED,
        "out/x.db": BOM_ONLY + b"# only\n",
        "out/deep/y.db": STRETCH,
        "out/empty.db": BOM_ONLY,
    }
    for name, data in names.items():
        write(os.path.join(root, name), data)
    os.symlink("releases/v5.db", os.path.join(root, "work", "current.db"))


# Each as the files are given from work/.
NAMINGS = [
    ["a.db"],
    ["sub dir/a b.db"],
    ['q"\t\\\u00e9.db', "line\nbreak.db"],
    ["./a.db", "releases/../sub dir/a b.db"],
    ["current.db"],
    ["../out/x.db"],
    ["../out/x.db", "../out/deep/y.db", "../out/empty.db"],
    ["a.db", "../out/deep/y.db"],
    ["@WORK@/a.db"],
    ["@OUT@/deep/y.db"],
]


def check_diffs(tool, problems):
    """Each naming: the dry run's diff applied by patch -p1 and by git apply in the directory
    that it names the files from gives the tree that --fix --unsafe leaves."""
    for names in NAMINGS:
        with tempfile.TemporaryDirectory() as top:
            trees = {}
            for kind in ("dry", "fixed", "patch", "git"):
                trees[kind] = os.path.join(top, kind)
                make_tree(trees[kind])

            def given(kind):
                return [n.replace("@WORK@", os.path.join(trees[kind], "work"))
                        .replace("@OUT@", os.path.join(trees[kind], "out")) for n in names]

            dry = run(tool, "check", "--fix", "--unsafe", "--dry-run", *given("dry"),
                      cwd=os.path.join(trees["dry"], "work"))
            err = dry.stderr.decode("utf-8", "backslashreplace")
            if tree_state(trees["dry"]) != tree_state(trees["patch"]):
                problems.append(f"{names}: the dry run wrote a file")
            base = re.search(r"names the files from (.*), which holds them all", err)
            where = os.path.relpath(base[1], trees["dry"]) if base else "work"
            if (base is None) != all(not n.startswith(("../", "@OUT@")) for n in names):
                problems.append(f"{names}: the diff's directory is {where}:\n{err}")
            run(tool, "check", "--fix", "--unsafe", *given("fixed"),
                cwd=os.path.join(trees["fixed"], "work"))
            wanted = tree_state(trees["fixed"])
            for kind, command in (("patch", ["patch", "-p1", "--batch"]),
                                  ("git", ["git", "apply", "-"])):
                applied = subprocess.run(command, input=dry.stdout, capture_output=True,
                                         cwd=os.path.join(trees[kind], where))
                got = tree_state(trees[kind])
                if applied.returncode != 0 or got != wanted:
                    changed = sorted(k for k in wanted if got.get(k) != wanted[k])
                    problems.append(f"{names}: {' '.join(command)} exits "
                                    f"{applied.returncode}, files {changed} differ from --fix:"
                                    f"\n{applied.stdout!r}{applied.stderr!r}\n{dry.stdout!r}")
            if dry.returncode not in (0, 1):
                problems.append(f"{names}: the dry run exits {dry.returncode}:\n{err}")


def check_binary(tool, problems):
    """A text with a NUL byte: the diff says the file differs, as diff says it of binary files,
    the run exits with 2, and neither patch nor git apply changes the file; the other file's
    diff beside it still applies."""
    nul = b"Q A=1 \nR\0X A=1\n"
    for names, line in ((["n.db"], b"Binary files a/n.db and b/n.db differ\n"),
                        (["n b.db", "a.db"], b"Binary files a/n b.db and b/n b.db differ\n")):
        with tempfile.TemporaryDirectory() as top:
            for kind in ("dry", "patch", "git"):
                for name in names:
                    write(os.path.join(top, kind, name), nul if name != "a.db" else TRAILING)
            dry = run(tool, "check", "--fix", "--dry-run", *names, cwd=os.path.join(top, "dry"))
            if dry.returncode != 2 or not dry.stdout.startswith(line) or \
                    b"cannot be shown as text" not in dry.stderr:
                problems.append(f"binary {names}: exit {dry.returncode}, {dry.stdout!r}, "
                                f"{dry.stderr!r}")
            for kind, command in (("patch", ["patch", "-p1", "--batch"]),
                                  ("git", ["git", "apply", "-"])):
                applied = subprocess.run(command, input=dry.stdout, capture_output=True,
                                         cwd=os.path.join(top, kind))
                if read(os.path.join(top, kind, names[0])) != nul:
                    problems.append(f"binary {names}: {command[0]} changed the file")
                if len(names) == 1 and applied.returncode == 0:
                    problems.append(f"binary {names}: {command[0]} takes the diff")
                if len(names) == 2 and read(os.path.join(top, kind, "a.db")) == TRAILING:
                    problems.append(f"binary {names}: {command[0]} does not apply a.db: "
                                    f"{applied.stderr!r}")
    if b"Binary files" not in run(tool, "help", "check").stdout:
        problems.append("check's help does not say what a diff of a binary change is")


def told_made(out):
    """Whether a fix report tells a fix as made."""
    return re.search(rb"(?<!not )fixed \(|\b[1-9]\d* fix(es)? made", out) is not None


def leftovers(*dirs):
    return [n for d in dirs for n in os.listdir(d) if ".fix-" in n]


def check_symlinks(tool, work, problems):
    """A link to a link to the file in another directory: the links stay, the file is fixed,
    replaced in its own directory, and nothing is left beside any of them."""
    rel, cur = os.path.join(work, "rel"), os.path.join(work, "cur")
    write(os.path.join(rel, "v5.db"), TRAILING)
    os.makedirs(cur)
    os.symlink("../rel/v5.db", os.path.join(cur, "current.db"))
    os.symlink("cur/current.db", os.path.join(work, "link.db"))
    inode = os.stat(os.path.join(rel, "v5.db")).st_ino
    res = run(tool, "check", "--fix", "link.db", cwd=work)
    fixed = read(os.path.join(rel, "v5.db"))
    if res.returncode != 0 or fixed == TRAILING or \
            os.readlink(os.path.join(work, "link.db")) != "cur/current.db" or \
            os.readlink(os.path.join(cur, "current.db")) != "../rel/v5.db" or \
            os.stat(os.path.join(rel, "v5.db")).st_ino == inode or leftovers(work, rel, cur):
        problems.append(f"symbolic link: {res.returncode} {res.stdout!r} {res.stderr!r} "
                        f"{fixed!r} {os.listdir(work)} {os.listdir(rel)}")


def check_metadata(tool, work, problems):
    """Owner, group and mode kept, the set-group-ID bit too (which a change of owner clears); an
    owner or group that the process may not give is refused."""
    if os.geteuid() != 0:
        print("check_write.py: skipping owner and group: they need root to be set up")
        return
    path = os.path.join(work, "owned.db")
    write(path, TRAILING)
    os.chown(path, 65534, 65534)
    os.chmod(path, 0o2750)
    res = run(tool, "check", "--fix", path)
    st = os.stat(path)
    if res.returncode != 0 or read(path) == TRAILING or (st.st_uid, st.st_gid) != \
            (65534, 65534) or stat.S_IMODE(st.st_mode) != 0o2750:
        problems.append(f"metadata: {res.returncode} {res.stderr!r} uid {st.st_uid} gid "
                        f"{st.st_gid} mode {oct(st.st_mode)}")
    if shutil.which("setpriv") is None:
        print("check_write.py: skipping a group that cannot be given: no setpriv")
        return
    # nobody, in no group, owns the directory and the file, but the file's group is root's.
    nobody = os.path.join(work, "nobody")
    os.mkdir(nobody)
    os.chown(nobody, 65534, 65534)
    path = os.path.join(nobody, "x.db")
    write(path, TRAILING)
    os.chown(path, 65534, 0)
    os.chmod(path, 0o664)
    res = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *tool,
                          "check", "--fix", path], capture_output=True)
    if res.returncode != 2 or read(path) != TRAILING or b"owner and group" not in \
            res.stderr or os.stat(path).st_gid != 0 or leftovers(nobody):
        problems.append(f"group not given: {res.returncode} {res.stderr!r} {os.listdir(nobody)}")


def check_hard_links(tool, work, problems):
    """A file with two names is refused, both left as they were; its text can be fixed through
    the standard input."""
    path, other = os.path.join(work, "linked.db"), os.path.join(work, "other.db")
    write(path, TRAILING)
    os.link(path, other)
    res = run(tool, "check", "--fix", path)
    if res.returncode != 2 or b"2 hard links" not in res.stderr or read(path) != TRAILING or \
            os.stat(path).st_nlink != 2 or leftovers(work) or told_made(res.stdout):
        problems.append(f"hard links: {res.returncode} {res.stdout!r} {res.stderr!r}")
    piped = run(tool, "check", "--fix", "-", input=TRAILING)
    if piped.returncode != 0 or piped.stdout == TRAILING:
        problems.append(f"hard links: the fixed text through stdin: {piped.stdout!r}")


def strace_works():
    """strace is installed and may trace here (a container may forbid ptrace)."""
    return shutil.which("strace") is not None and subprocess.run(
        ["strace", "-o", "/dev/null", "true"], capture_output=True).returncode == 0


# LeakSanitizer stops a process that runs under ptrace, as strace runs it.
TRACED = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def slowed(tool, calls, how):
    """The tool run under strace (environment TRACED) with `how` injected into `calls`."""
    return ["strace", "-f", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
            f"inject={calls}:{how}", *tool]


def check_changed_during_run(tool, work, problems):
    """Another writer replaces the file, or rewrites it in place, while the new text is synced
    (slowed by strace): the run refuses and the writer's text stays."""
    if not strace_works():
        print("check_write.py: skipping a file changed during the run: strace cannot run")
        return
    for way in ("replaced", "rewritten"):
        path = os.path.join(work, f"{way}.db")
        write(path, TRAILING)
        theirs = TRAILING.replace(b"T2", b"U2")
        proc = subprocess.Popen(slowed(tool, "fsync", "delay_exit=3000000") +
                                ["check", "--fix", path], env=TRACED,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while not leftovers(work) and time.time() < deadline and proc.poll() is None:
            time.sleep(0.01)
        if way == "replaced":
            write(path + ".new", theirs)
            os.rename(path + ".new", path)
        else:
            with open(path, "r+b") as f:
                f.write(theirs)
        out, err = proc.communicate()
        if proc.returncode != 2 or read(path) != theirs or \
                b"changed since it was read" not in err or told_made(out) or leftovers(work):
            problems.append(f"{way} during the run: {proc.returncode} {out!r} {err!r} "
                            f"{read(path)!r}")


def check_rename_fails(tool, work, problems):
    """A rename that fails, injected by strace and, as root, onto a file that is a mount point:
    the file stays, no fix is told as made, and the count says none was made."""
    trailing3 = TRAILING + b"T5 A=1 \n"
    ways = []
    if strace_works():
        calls = "rename,renameat,renameat2"
        ways.append(("injected", slowed(tool, calls, "error=EROFS"), None))
    if os.geteuid() == 0 and shutil.which("unshare") is not None:
        # The tool's command comes last, whole: a cross build runs it under its emulator.
        script = 'mount --bind "$1" "$2" || exit 99; shift 2; exec "$@"'
        ways.append(("mount point", ["unshare", "-m", "sh", "-c", script, "sh"], tool))
    if not ways:
        print("check_write.py: skipping a failed rename: strace cannot run, and not root with "
              "unshare")
    for way, command, after in ways:
        path = os.path.join(work, "busy.db")
        write(path, trailing3)
        if after is not None:
            write(path + ".src", trailing3)
            command = command + [path + ".src", path] + after
        res = subprocess.run(command + ["check", "--fix", path], capture_output=True, env=TRACED)
        if res.returncode == 99:
            print(f"check_write.py: skipping the {way}: {res.stderr!r}")
            continue
        told = res.stdout.decode()
        if res.returncode != 2 or read(path) != trailing3 or b"left as it was" not in \
                res.stderr or told_made(res.stdout) or "0 fixes made" not in told or \
                "not written" not in told or leftovers(work):
            problems.append(f"failed rename ({way}): {res.returncode} {told!r} {res.stderr!r}")
        for leftover in (path, path + ".src"):
            if os.path.exists(leftover):
                os.unlink(leftover)


def main():
    tool = sys.argv[1:]
    problems = []
    check_diffs(tool, problems)
    check_binary(tool, problems)
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)  # for the run as nobody
        for check in (check_symlinks, check_metadata, check_hard_links, check_changed_during_run,
                      check_rename_fails):
            sub = os.path.join(work, check.__name__)
            os.mkdir(sub)
            check(tool, sub, problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
