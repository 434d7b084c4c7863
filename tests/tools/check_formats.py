#!/usr/bin/env python3
"""The three output formats of iop-db check agree: for each database given, the JSON output and
the SARIF log parse back into exactly the findings that the text output reports, with the same
exit status. The SARIF log is a 2.1.0 log with one run whose driver lists every rule that the
help lists, with the same description and level. Colour codes appear on a terminal only."""
import json
import os
import pty
import re
import subprocess
import sys
import urllib.parse

HEADER = re.compile(r"^(.+):(\d+):(\d+): (error|warning|note): (.+) \[([a-z0-9-]+)\]$")
CARET = re.compile(r"^ *\^~*$")
MEMBERS = {"file": str, "line": int, "column": int, "severity": str, "rule": str, "message": str}
ESCAPE = b"\x1b["
WHOLE_FILE = ("file-too-large", "empty-file")  # findings about the file, with no line to show


def check(tool, *args):
    return subprocess.run([*tool, "check", *args], stdin=subprocess.DEVNULL, capture_output=True)


def on_terminal(tool, *args):
    """Standard output of iop-db check when it is a terminal."""
    master, slave = pty.openpty()
    process = subprocess.Popen([*tool, "check", *args], stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=subprocess.DEVNULL)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO once the other side is closed
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    process.wait()
    return out


def text_findings(stdout, problems):
    """Each finding is a header, then the source line and a caret line, but for a finding about
    the whole file (file-too-large, empty-file), which has no line to show; a summary line ends
    the output."""
    lines = stdout.decode("utf-8").split("\n")
    if lines[-1] != "" or len(lines) < 2:
        problems.append("text output does not end in a summary line and a newline")
        return []
    body = lines[:-2]
    findings = []
    at = 0
    while at < len(body):
        match = HEADER.match(body[at])
        if match is None:
            problems.append(f"not a finding header: {body[at]!r}")
            return findings
        file, line, column, severity, message, rule = match.groups()
        findings.append((file, int(line), int(column), severity, rule, message))
        whole_file = rule in WHOLE_FILE
        if not whole_file:
            if at + 2 >= len(body):
                problems.append(f"no source and caret line after {body[at]!r}")
                return findings
            if CARET.match(body[at + 2]) is None:
                problems.append(f"not a caret line: {body[at + 2]!r}")
        elif at + 1 < len(body) and HEADER.match(body[at + 1]) is None:
            problems.append(f"a line after the whole-file finding {body[at]!r}: {body[at + 1]!r}")
        at += 1 if whole_file else 3
    return findings


def json_findings(stdout, problems):
    try:
        data = json.loads(stdout.decode("utf-8"))
    except ValueError as e:
        problems.append(f"JSON output does not parse: {e}")
        return []
    if not isinstance(data, list):
        problems.append("JSON output is not an array")
        return []
    findings = []
    for item in data:
        if not isinstance(item, dict) or set(item) != set(MEMBERS):
            problems.append(f"JSON finding without exactly the members {sorted(MEMBERS)}: {item}")
            continue
        wrong = [k for k, t in MEMBERS.items() if type(item[k]) is not t]
        if wrong or item["severity"] not in ("error", "warning", "note"):
            problems.append(f"JSON finding with members of the wrong type or value: {item}")
            continue
        findings.append(tuple(item[k] for k in MEMBERS))
    return findings


def sarif_findings(stdout, database, problems):
    """The results of a SARIF log as (file, line, column, severity, rule, message), and its
    rules as {id: (description, level)}."""
    try:
        log = json.loads(stdout.decode("utf-8"))
    except ValueError as e:
        problems.append(f"SARIF output does not parse: {e}")
        return [], {}
    if log.get("version") != "2.1.0" or len(log.get("runs", [])) != 1:
        problems.append("SARIF output is not a 2.1.0 log with one run")
        return [], {}
    run = log["runs"][0]
    driver = run["tool"]["driver"]
    if driver.get("name") != "iop-db" or not driver.get("version"):
        problems.append(f"SARIF driver without the name iop-db and a version: {driver}")
    rules = {}
    for rule in driver["rules"]:
        rules[rule["id"]] = (rule["shortDescription"]["text"],
                             rule["defaultConfiguration"]["level"],
                             rule.get("properties", {}).get("fix"))
    if len(rules) != len(driver["rules"]):
        problems.append("SARIF rules with the same id")
    findings = []
    for result in run["results"]:
        rule_id, level = result["ruleId"], result["level"]
        if rule_id not in rules or driver["rules"][result["ruleIndex"]]["id"] != rule_id:
            problems.append(f"SARIF result with a rule the driver does not list: {result}")
            continue
        if level not in ("error", "warning", "note") or level != rules[rule_id][1]:
            problems.append(f"SARIF result whose level is not its rule's: {result}")
        (location,) = result["locations"]
        physical = location["physicalLocation"]
        uri = physical["artifactLocation"]["uri"]
        if urllib.parse.unquote_to_bytes(uri) != os.fsencode(database):
            problems.append(f"SARIF location {uri!r} does not name {database!r}")
        region = physical["region"]
        findings.append((database, region["startLine"], region["startColumn"], level, rule_id,
                         result["message"]["text"]))
    return findings, rules


def unreadable_files(tool, database, problems):
    """A file that cannot be read fails the SARIF run with a tool execution notification that
    says why and names the file, shaped as SARIF 2.1.0 has a notification."""
    missing = "missing.db"
    done = check(tool, "--format=sarif", database, missing)
    try:
        (invocation,) = json.loads(done.stdout.decode("utf-8"))["runs"][0]["invocations"]
    except ValueError as e:
        problems.append(f"SARIF output with an unreadable file does not parse: {e}")
        return
    if invocation.get("executionSuccessful") is not False:
        problems.append(f"SARIF invocation with an unreadable file succeeds: {invocation}")
    notes = invocation.get("toolExecutionNotifications", [])
    if len(notes) != 1:
        problems.append(f"SARIF invocation with {len(notes)} notifications, not 1: {invocation}")
        return
    (note,) = notes
    text = note.get("message", {}).get("text", "")
    uris = [loc["physicalLocation"]["artifactLocation"]["uri"] for loc in note.get("locations", [])]
    if note.get("level") not in ("none", "note", "warning", "error") or note["level"] != "error":
        problems.append(f"SARIF notification without the level error: {note}")
    if f"cannot read {missing}: " not in text or uris != [missing]:
        problems.append(f"SARIF notification that does not say why {missing} is unread: {note}")
    clean = json.loads(check(tool, "--format=sarif", database).stdout.decode("utf-8"))
    (invocation,) = clean["runs"][0]["invocations"]
    if invocation != {"executionSuccessful": True}:
        problems.append(f"SARIF invocation of a run that read every file: {invocation}")


def help_rules(tool):
    """The rules that iop-db help check lists, as {id: (description, level, fix class)}."""
    out = subprocess.run([*tool, "help", "check"], capture_output=True).stdout.decode("utf-8")
    rules, level = {}, None
    for line in out.split("\n"):
        if line.startswith("Errors:"):
            level = "error"
        elif line.startswith("Warnings:"):
            level = "warning"
        elif line.startswith("Notes:"):
            level = "note"
        elif line == "":
            level = None
        elif level and (match := re.match(r"^  ([a-z0-9-]+) +(\S.*)$", line)):
            fix = re.match(r"^(.*) \[fix: ([a-z ]+)\]$", match.group(2))
            rules[match.group(1)] = ((fix.group(1), level, fix.group(2)) if fix else
                                     (match.group(2), level, None))
    return rules


def main():
    # The command that runs iop-db (an emulator may come first), then "--" and the databases.
    split = sys.argv.index("--")
    tool, databases = sys.argv[1:split], sys.argv[split + 1:]
    problems = []
    total = 0
    for database in databases:
        text, as_json = check(tool, database), check(tool, "--format=json", database)
        as_sarif = check(tool, "--format=sarif", database)
        if not text.returncode == as_json.returncode == as_sarif.returncode:
            problems.append(f"{database}: exit status {text.returncode} as text, "
                            f"{as_json.returncode} as JSON, {as_sarif.returncode} as SARIF")
        expected = text_findings(text.stdout, problems)
        got = json_findings(as_json.stdout, problems)
        if expected != got:
            problems.append(f"{database}: text and JSON findings differ:\n  {expected}\n  {got}")
        from_sarif, rules = sarif_findings(as_sarif.stdout, database, problems)
        if expected != from_sarif:
            problems.append(f"{database}: text and SARIF findings differ:\n  {expected}\n"
                            f"  {from_sarif}")
        if ESCAPE in text.stdout or ESCAPE in as_json.stdout or ESCAPE in as_sarif.stdout:
            problems.append(f"{database}: colour codes without a terminal")
        total += len(got)
    if total == 0:
        problems.append("no finding at all in the databases given: nothing was compared")
    listed = help_rules(tool)
    if not listed or listed != rules:
        problems.append(f"the rules of iop-db help check and of the SARIF driver differ:\n"
                        f"  {listed}\n  {rules}")

    # On a terminal the severities are coloured.
    coloured = on_terminal(tool, databases[0])
    if b"\x1b[1;31m" not in coloured and b"\x1b[1;35m" not in coloured:
        problems.append(f"no colour on a terminal: {coloured[:200]!r}")
    if ESCAPE in on_terminal(tool, "--format=json", databases[0]):
        problems.append("colour codes in JSON on a terminal")

    unreadable_files(tool, databases[0], problems)

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
