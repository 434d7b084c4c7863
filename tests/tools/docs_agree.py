#!/usr/bin/env python3
"""Holds the man page, database-format.md, the host guide and the kit's header to the facts that
the code states once: the rules of check (id, severity, summary, fix class) as iop-db help check
prints them from its rule table, the severities as that help defines them, every command's
options as its help lists them, and the limits (pairs per query, the 16-bit product id, the step
bounds of test and of the witness search, the size limit) as the code defines them.
Usage: docs_agree.py SOURCE_DIR [EMULATOR] IOP_DB"""
import difflib
import glob
import os
import re
import shlex
import subprocess
import sys

SEVERITIES = {"Errors:": "error", "Warnings:": "warning", "Notes:": "note"}
WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6}

problems = []


def fail(text):
    problems.append(text)


def expect_list(what, got, want):
    """Fails with the lines of a diff where `got`, as a document has it, is not `want`."""
    if got != want:
        diff = difflib.unified_diff([str(w) for w in want], [str(g) for g in got], "the help",
                                    what, lineterm="", n=0)
        fail(f"{what} is not as the help has it:\n" + "\n".join(diff))


def help_of(tool, *command):
    return subprocess.run([*tool, "help", *command], capture_output=True, text=True,
                          check=True).stdout


def summaries(text):
    """Each rule's one-line summary in iop-db help check."""
    found = {}
    for line in text.splitlines():
        m = re.match(r"  ([a-z0-9]+(?:-[a-z0-9]+)+|tab)  +(.*?)(?: \[fix: ([a-z ]+)\])?$", line)
        if m:
            found[m.group(1)] = m.group(2)
    return found


def gist(text):
    """What a summary names, before what it says of it, for finding it in a longer text."""
    head = re.split(r": | \(|, (?:as|which|or made)\b", text)[0]
    return plain(head)


def plain(text):
    return " ".join(re.sub(r"[`'\"]", "", text).lower().split())


def help_rules(text):
    """(id, severity, fix class or None) in the order the help lists them."""
    rules, severity = [], None
    for line in text.splitlines():
        heading = line.split(" ", 1)[0]
        if heading in SEVERITIES:
            severity = SEVERITIES[heading]
            continue
        m = re.match(r"  ([a-z0-9]+(?:-[a-z0-9]+)+|tab)  +(.*?)(?: \[fix: ([a-z ]+)\])?$", line)
        if m and severity is not None:
            rules.append((m.group(1), severity, m.group(3)))
    return rules


def man_text(troff):
    """The man page as it reads: escapes and font requests dropped, the arguments of an
    alternating request (.BR, .RB, .BI, .IR) joined as troff sets them, without spaces."""
    text = troff.replace("\\-", "-").replace("\\(lq", "\"").replace("\\(rq", "\"")
    text = re.sub(r"\\f[BIRP]|\\&|\\e", "", text)
    text = re.sub(r"^\.(?:BR|RB|BI|IB|IR|RI)\s+(.*)$", lambda m: "".join(shlex.split(m.group(1))),
                  text, flags=re.M)
    text = re.sub(r"^\.(?:B|I)\s+", "", text, flags=re.M)
    return re.sub(r"\\c\n", "", text)


def section(text, start, end):
    begin = text.find(start)
    if begin < 0:
        fail(f"the man page lacks {start!r}")
        return ""
    stop = text.find(end, begin + len(start))
    return text[begin:stop if stop >= 0 else len(text)]


def table(markdown, header):
    """The rows of the Markdown table whose header line starts with `header`, as lists of cells."""
    lines = markdown.splitlines()
    for n, line in enumerate(lines):
        if line.startswith(header):
            rows = []
            for row in lines[n + 2:]:
                if not row.startswith("|"):
                    break
                rows.append([cell.strip() for cell in row.strip("|").split(" | ")])
            return rows
    fail(f"database-format.md has no table {header!r}")
    return []


def number(text):
    """A number as the docs write it: 1000000000, 1,000,000,000, 600 million."""
    m = re.fullmatch(r"([\d,]+)( million)?", text.strip())
    value = int(m.group(1).replace(",", ""))
    return value * 1000000 if m.group(2) else value


def code_constant(source, name):
    """The value of `constexpr ... NAME = EXPR;` under tools/, EXPR a product of integers."""
    for path in glob.glob(os.path.join(source, "tools", "**", "*.[ch]*"), recursive=True):
        with open(path, encoding="utf-8") as f:
            m = re.search(r"constexpr [\w:]+ " + name + r" = ([^;]+);", f.read())
        if m:
            value = 1
            for factor in m.group(1).split("*"):
                value *= int(re.sub(r"int64_t\{(\d+)\}", r"\1", factor).replace("'", "").strip())
            return value
    fail(f"no constexpr {name} under tools/")
    return None


def expect_numbers(fact, value, texts):
    """Every (name, text, pattern) must match at least once, each match giving `value`."""
    for name, text, pattern in texts:
        found = [number(m.group(1)) for m in re.finditer(pattern, text, re.S)]
        if not found:
            fail(f"{name} does not state {fact} (looked for {pattern!r})")
        for n in found:
            if n != value:
                fail(f"{name} states {fact} as {n}, the code as {value}")


def check_rules(tool, man, fmt):
    rules = help_rules(help_of(tool, "check"))
    if len(rules) < 20:
        fail(f"iop-db help check lists {len(rules)} rules; its form is not what this test reads")
    # database-format.md: every rule in the help's order with its severity, rows that name two
    # rules read in order.
    summary = summaries(help_of(tool, "check"))
    listed = []
    for cells in table(fmt, "| Rule | Severity |"):
        for rule in re.findall(r"`([^`]+)`", cells[0]):
            listed.append((rule, cells[1]))
            if rule in summary and gist(summary[rule]) not in plain(cells[2]):
                fail(f"database-format.md does not describe {rule} as the help's summary "
                     f"{summary[rule]!r} does: {cells[2]!r}")
    expect_list("database-format.md's rule table", listed, [(r, s) for r, s, _ in rules])
    # database-format.md: the fixes, each with its class as the first word(s) of "As a rule".
    with_fix = {r: c for r, _, c in rules if c is not None}
    fixes = {}
    for cells in table(fmt, "| Rule | The fix | As a rule |"):
        for rule in re.findall(r"`([^`]+)`", cells[0]):
            fixes[rule] = cells[2]
    if set(fixes) != set(with_fix):
        fail(f"database-format.md's fix table names {sorted(fixes)}, the help {sorted(with_fix)}")
    for rule, said in fixes.items():
        kind = with_fix.get(rule)
        agrees = {"safe": said == "safe", "unsafe": said.startswith("unsafe"),
                  "safe or unsafe": said.startswith("safe w") and "unsafe" in said}
        if kind is not None and not agrees[kind]:
            fail(f"database-format.md gives the fix of {rule} as {said!r}, the help as {kind!r}")
    # The man page: one entry per rule under CHECK RULES, in the help's order and under its
    # severity's heading; the classes of the fixes in the description of check.
    entries = []
    body = section(man, "\n.SH CHECK RULES", "\n.SH ") + "\n"
    severity = None
    # A heading, or an entry: .TP, the rule's name, the lines up to the next .TP, .PP or .SH.
    entry = r"^\.TP\n\.BR? (.+)\n((?:[^.].*\n|\.(?!TP|PP|SH).*\n)*)"
    for m in re.finditer(r"^(Errors:|Warnings:|Notes:)$|" + entry, body, re.M):
        if m.group(1):
            severity = SEVERITIES[m.group(1)]
            continue
        for rule in re.findall(r"[a-z0-9]+(?:-[a-z0-9]+)*", m.group(2).replace("\\-", "-")):
            entries.append((rule, severity))
            described = plain(man_text(m.group(3)))
            if rule in summary and gist(summary[rule]) not in described:
                fail(f"the man page does not describe {rule} as the help's summary "
                     f"{summary[rule]!r} does: {described!r}")
    expect_list("the man page's CHECK RULES", entries, [(r, s) for r, s, _ in rules])
    text = man_text(section(man, "\n.SS check", "\n.SS "))
    classes = {}
    m = re.search(r"with the class of the fix as a rule:\s*(.*?)The label that", text, re.S)
    if m is None:
        fail("the man page does not give the classes of the fixes")
    else:
        for kind, names in re.findall(r"(safe or unsafe|unsafe|safe)\s*\(([^)]*)\)", m.group(1)):
            for rule in re.findall(r"[a-z0-9]+(?:-[a-z0-9]+)+", names):
                classes[rule] = kind
    if classes != with_fix:
        fail(f"the man page gives the fix classes {classes}, the help {with_fix}")


def check_severities(tool, man, fmt):
    """Each severity's definition, as the help's heading gives it, opens the docs' definition."""
    said = {}
    for m in re.finditer(r"^(Errors|Warnings|Notes): (.*?)(?: \(|;|, or\s|\.\n)",
                         help_of(tool, "check"), re.M | re.S):
        said[m.group(1)[:-1].lower()] = " ".join(m.group(2).split())
    if sorted(said) != ["error", "note", "warning"]:
        fail(f"iop-db help check defines the severities {sorted(said)}")
    page, markdown = " ".join(man_text(man).split()), " ".join(fmt.split())
    for severity, definition in said.items():
        article = "An" if severity == "error" else "A"
        if f"{article} {severity} is {definition}" not in page:
            fail(f"the man page does not define {severity} as the help does: {definition!r}")
        if not re.search(rf"{article} \*\*{severity}\*\* is {re.escape(definition)}",
                         markdown, re.I):
            fail(f"database-format.md does not define {severity} as the help does: {definition!r}")


def check_options(tool, man):
    commands = re.findall(r"^  ([a-z]+)  ", help_of(tool), re.M)
    if "check" not in commands:
        fail(f"iop-db help lists the commands {commands}; its form is not what this test reads")
    for command in commands:
        said = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", help_of(tool, command)))
        page = section(man, "\n.SS " + command + "\n", "\n.S")
        # Each option the help names is in the command's section; each option the section
        # describes (a .TP entry; the text also names other programs' options) is in the help.
        written = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", man_text(page)))
        entries = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)",
                                 man_text("\n".join(re.findall(r"^\.TP\n(.*)$", page, re.M)))))
        if not said <= written or not entries <= said:
            fail(f"{command}: options of its help not in the man page {sorted(said - written)}, "
                 f"described in the man page but not in its help {sorted(entries - said)}")


def check_limits(tool, source, man, fmt):
    with open(os.path.join(source, "include", "iop_db.h"), encoding="utf-8") as f:
        pairs = int(re.search(r"constexpr int MAX_KVP = (\d+);", f.read()).group(1))
    words = {v: k for k, v in WORDS.items()}
    test_help = help_of(tool, "test")
    for name, text, pattern in (("help test", test_help, r"At most (\w+) pairs"),
                                ("the man page", man, r"one to (\w+) pairs"),
                                ("database-format.md", fmt, r"one to (\w+) pairs")):
        found = re.findall(pattern, text)
        if not found or any(w.lower() != words[pairs] for w in found):
            fail(f"{name} does not give {words[pairs]} ({pairs}, MAX_KVP) pairs: {found}")

    bound = re.search(r"above (\d+), which no 16-bit", help_of(tool, "check"))
    if bound is None:
        fail("iop-db help check does not give the 16-bit bound")
    else:
        expect_numbers("the largest 16-bit product id", int(bound.group(1)),
                       (("the man page", man, r"range bound above (\d+)"),
                        ("database-format.md", fmt, r"range bound above (\d+)")))

    count = r"([\d,]+(?: million)?)"
    for fact, constant, places in (
            ("the step bound of a case", "kCaseSteps",
             (("help test", test_help, r"more than ([\d,]+) steps"),
              ("the man page", man, r"more than ([\d,]+) steps"),
              ("database-format.md", fmt, r"more than ([\d,]+) steps"))),
            ("the witness search's candidates per id", "kMaxCandidates",
             (("the man page", man, r"at most ([\d,]+) candidates per id"),
              ("database-format.md", fmt, r"at most ([\d,]+) candidates per id"))),
            ("the witness search's steps per run", "kDiffSearchSteps",
             (("the man page", man, r"per id and " + count + " per run"),
              ("database-format.md", fmt, r"and " + count + r" on one\s+`diff`"))),
            ("the witness search's steps per id", "kIdSteps",
             (("the man page", man, r"at most " + count + " such steps per id"),
              ("database-format.md", fmt, r"at most " + count + " steps on one id"),
              ("database-format.md", fmt, r"steps for one run, ([\d,]+) for one"))),
            ("the witness search's steps per candidate", "kCandidateSteps",
             (("database-format.md", fmt, r"more\s+than " + count + " such steps"),)),
            ("the steps of --suggest", "kSuggestSteps",
             (("database-format.md", fmt, r"\(([\d,]+) comparison steps for one run"),))):
        expect_numbers(fact, code_constant(source, constant), places)
    # The kit refuses what the range rule cannot reach: its check, its message and the host
    # guide give the help's bound.
    with open(os.path.join(source, "include", "iop_db_host.h"), encoding="utf-8") as f:
        kit = f.read()
    with open(os.path.join(source, "docs", "host-guide.md"), encoding="utf-8") as f:
        guide = f.read()
    if bound is not None:
        expect_numbers("the largest 16-bit product id", int(bound.group(1)),
                       (("include/iop_db_host.h", kit, r"return id <= (\d+);"),
                        ("include/iop_db_host.h", kit, r"decimal number up to (\d+)"),
                        ("include/iop_db_host.h", kit, r"1 to 5 digits up to (\d+)"),
                        ("host-guide.md", guide, r"1 to 5 digits up to\s+(\d+)")))
    # The size limit is INT32_MAX rounded down to the page size (largest_database()); the example
    # figure is that for 4 KiB pages.
    expect_numbers("the size limit with 4 KiB pages", (2**31 - 1) // 4096 * 4096,
                   (("the man page", man, r"\((\d+) with 4 KiB pages\)"),
                    ("database-format.md", fmt,
                     r"size: ([\d,]+) bytes \(0x[0-9a-f]+\) with 4 KiB")))
    expect_numbers("the size limit with 64 KiB pages", (2**31 - 1) // 65536 * 65536,
                   (("database-format.md", fmt, r"([\d,]+) \(0x[0-9a-f]+\) with 64 KiB"),))
    for page, name in ((4096, "4 KiB"), (65536, "64 KiB")):
        for figure in re.findall(r"\((0x[0-9a-f]+)\) with " + name, fmt):
            if int(figure, 16) != (2**31 - 1) // page * page:
                fail(f"database-format.md gives the size limit with {page}-byte pages as {figure}")
    for name, text in (("the man page", man_text(man)), ("database-format.md", fmt)):
        if "2^31 - 1 bytes rounded down to the system's page" not in " ".join(text.split()):
            fail(f"{name} does not give the size limit as 2^31 - 1 rounded down to the page size")


def main():
    source, tool = sys.argv[1], sys.argv[2:]
    with open(os.path.join(source, "docs", "iop-db.1"), encoding="utf-8") as f:
        man = f.read()
    with open(os.path.join(source, "docs", "database-format.md"), encoding="utf-8") as f:
        fmt = f.read()
    check_rules(tool, man, fmt)
    check_severities(tool, man, fmt)
    check_options(tool, man)
    check_limits(tool, source, man, fmt)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
