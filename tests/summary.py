#!/usr/bin/env python3
"""The closing summary of the test command (tests/run-all.sh).

usage: summary.py LEGS SECONDS

LEGS is the record run-all.sh keeps of its legs, one line each, fields
separated by tabs: the leg's name, its exit status (or "not-run"), its
seconds, then either the JUnit files CTest wrote during the leg (separated by
spaces) or, for a leg that did not run, the reason. SECONDS is the time of the
whole run.

It prints one line per leg (passed, failed and skipped tests, and the time),
every failed test, every skipped test with the reason its test gave, and last
the totals alone on a line: "N passed, N failed, N skipped". A leg without
CTest results counts as one test, its command.

A skip is by design when the same test ran elsewhere in this run: a case for
root skipped in the pass as user 65534 (unprivileged.*) and run in the first
pass, or the reverse; a test of the seam that the Windows program has not and
that the Linux legs ran. A skip that no leg made up for depends on the
machine (not root, no mount namespaces, a package missing).
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

# Prefixes the black-box suite puts before a test's own name in the passes
# and legs that run it again: the test with the prefixes taken off is the same.
PASS_PREFIXES = ("wine.", "arm64.", "wasm.", "unprivileged.")


def usage():
    return "usage: summary.py LEGS SECONDS"


def duration(seconds):
    minutes, rest = divmod(int(seconds), 60)
    return f"{minutes} min {rest:02d} s" if minutes else f"{rest} s"


def same_test(name):
    """The test's name without the prefixes of its pass and leg."""
    stripped = True
    while stripped:
        stripped = False
        for prefix in PASS_PREFIXES:
            if name.startswith(prefix):
                name = name[len(prefix):]
                stripped = True
    return name


def skip_reason(output):
    """The reason a skipped test gave: GoogleTest's lines after "Skipped" up
    to "[  SKIPPED ]", or else the last line of a script's output."""
    lines = output.splitlines()
    for index, line in enumerate(lines):
        if line.endswith(": Skipped") or line == "Skipped":
            reason = []
            for text in lines[index + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                reason.append(text.strip())
            if reason:
                return " ".join(part for part in reason if part)
    lines = [line.strip() for line in lines if line.strip()]
    return lines[-1] if lines else "(no reason given)"


def read_junit(path):
    """The tests of one JUnit file of CTest: (name, status, output) each."""
    tests = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        output = case.findtext("system-out") or ""
        status = case.get("status", "run")
        if case.find("failure") is not None or status == "fail":
            status = "failed"
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            status = "skipped"
        else:
            status = "passed"
        tests.append((case.get("name", "?"), status, output))
    return tests


def read_legs(path):
    legs = []
    with open(path, encoding="utf-8") as record:
        for line in record:
            fields = line.rstrip("\n").split("\t")
            name, status, seconds = fields[0], fields[1], int(fields[2])
            rest = fields[3] if len(fields) > 3 else ""
            leg = {"name": name, "status": status, "seconds": seconds, "tests": [], "reason": ""}
            if status == "not-run":
                leg["reason"] = rest
            else:
                for junit in rest.split():
                    leg["tests"] += read_junit(junit)
            legs.append(leg)
    return legs


def print_by_reason(skips):
    """Each reason once, then the tests that gave it."""
    reasons = {}
    for reason, line in skips:
        reasons.setdefault(reason, []).append(line)
    for reason, lines in reasons.items():
        print(f"  {reason}")
        for line in lines:
            print(f"      {line}")


def count(legs):
    """Each leg's tests by outcome, and the tests to name: the failed ones and
    the skipped ones, by design (run elsewhere in the run) or not."""
    ran = {}  # same_test(name) -> (name, leg) of a test that ran
    for leg in legs:
        for name, status, _ in leg["tests"]:
            if status != "skipped":
                ran.setdefault(same_test(name), (name, leg["name"]))

    counted = {"legs": [], "totals": {"passed": 0, "failed": 0, "skipped": 0},
               "failed": [], "by_design": [], "by_machine": []}
    for leg in legs:
        name = leg["name"]
        if leg["status"] == "not-run":
            counted["legs"].append({"leg": leg})
            continue
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        for test, status, output in leg["tests"]:
            counts[status] += 1
            if status == "failed":
                counted["failed"].append((name, test))
            elif status == "skipped":
                reason = skip_reason(output)
                other = ran.get(same_test(test))
                if other:
                    counted["by_design"].append((name, test, reason, other))
                else:
                    counted["by_machine"].append((name, test, reason))
        ok = leg["status"] == "0"
        if not leg["tests"]:
            # A leg without CTest results: its command is the one test.
            counts["passed" if ok else "failed"] = 1
        if not ok and counts["failed"] == 0:
            counts["failed"] = 1
            counted["failed"].append((name, f"(the leg itself: exit status {leg['status']})"))
        for key in counted["totals"]:
            counted["totals"][key] += counts[key]
        counted["legs"].append({"leg": leg, "counts": counts, "ok": ok})
    return counted


def print_legs(counted, seconds):
    """One line per leg, then the whole run's time."""
    width = max([len(row["leg"]["name"]) for row in counted["legs"]] + [5])
    print("== summary")
    for row in counted["legs"]:
        leg = row["leg"]
        name = leg["name"]
        if leg["status"] == "not-run":
            print(f"  {name:<{width}}  {'':>12}  not run: {leg['reason']}")
            continue
        counts, ok = row["counts"], row["ok"]
        verdict = "ok" if ok else "FAILED"
        what = (f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped"
                if leg["tests"] else "no CTest tests")
        if not ok:
            what += f" (exit status {leg['status']})"
        print(f"  {name:<{width}}  {duration(leg['seconds']):>12}  {verdict:<6}  {what}")
    print(f"  {'total':<{width}}  {duration(seconds):>12}")


def print_named(counted):
    """The failed tests, the skipped ones with their reasons, the totals."""
    failed, by_design, by_machine = counted["failed"], counted["by_design"], counted["by_machine"]
    if failed:
        print(f"\nfailed ({len(failed)}):")
        for leg, test in failed:
            print(f"  {leg}: {test}")
    if by_design:
        print(f"\nskipped by design ({len(by_design)}), each run in another pass or leg:")
        print_by_reason([(reason, f"{leg}: {test}  (ran in {other_leg})")
                         for leg, test, reason, (_, other_leg) in by_design])
    if by_machine:
        print(f"\nskipped, depending on this machine ({len(by_machine)}), run in no leg:")
        print_by_reason([(reason, f"{leg}: {test}") for leg, test, reason in by_machine])
    totals = counted["totals"]
    print(f"\n{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")


def main(argv):
    if argv[1:] in (["--help"], ["-h"]):
        print(usage())
        return 0
    if len(argv) != 3 or not re.fullmatch(r"[0-9]+", argv[2]):
        print(usage(), file=sys.stderr)
        return 2
    counted = count(read_legs(argv[1]))
    print_legs(counted, int(argv[2]))
    print_named(counted)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
