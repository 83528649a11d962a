#!/usr/bin/env python3
"""The closing summary of the test command (tests/run-all.sh).

usage: summary.py LEGS SECONDS [NAMES]

LEGS is the record run-all.sh keeps of its legs, one line each, fields
separated by tabs: the leg's name, its exit status (or "not-run", or
"stopped": a leg run beside the others, stopped when another failed), its
seconds, then either the JUnit files CTest wrote during the leg (separated by
spaces; each in the build folder build/PRESET of its test preset) or, for a
leg that did not run, the reason. SECONDS is the time of the whole run.

It prints, so that the end of the run reads at a glance on a terminal: the
skipped tests under their reasons (each reason once, with its count, and the
names of a few; all of them in the file NAMES when it is given), the failed
tests with the one command that shows a failed test's output, then one line
per leg (passed, failed and skipped tests, and the time), and last the totals
alone on a line: "N passed, N failed, N skipped". A leg without CTest results
counts as one test, its command.

Each skip is told by where the same test ran (the test with the prefixes of
its pass and leg taken off, PASS_PREFIXES): in another pass or leg of this
run (by design: a case for root skipped in the pass as user 65534 and run in
the first pass, or the reverse; a test of the seam that the Windows program
has not, run by the Linux legs), the places named; nowhere in this run, while
legs that also have it were left out of this run (a run of one leg), those
legs named; or nowhere at all, with the places it was skipped in: a test
this machine does not run (not root, no mount namespaces, a package missing).
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# Prefixes the black-box suite puts before a test's own name in the passes
# and legs that run it again: the test with the prefixes taken off is the same.
PASS_PREFIXES = ("wine.", "arm64.", "wasm.", "unprivileged.")

# The legs of the whole test command whose tests other legs have too: the
# unit tests and the black-box suite, each leg on its own program.
SUITE_LEGS = ("dev", "asan", "windows", "arm64", "wasm")

# The most names printed under one reason of a skip that depends on the
# machine, and in the failed list (a skip by design shows its reason and
# count alone); every name is in the NAMES file.
SHOWN_NAMES = 3
SHOWN_FAILED = 10
# A reason longer than this is cut on the terminal (whole in the NAMES file).
SHOWN_REASON = 110


def usage():
    return "usage: summary.py LEGS SECONDS [NAMES]"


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


def place(leg, test):
    """Where a test ran or was skipped: its leg, and its pass when it is the
    second one, as the user 65534."""
    return f"{leg} as 65534" if "unprivileged." in test else leg


def places(names):
    """Places, each once, in the order met."""
    return ", ".join(dict.fromkeys(names))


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
    """The tests of one JUnit file of CTest: (name, status, output, preset)
    each; the preset is the one whose build folder holds the file."""
    preset = os.path.basename(os.path.dirname(os.path.abspath(path)))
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
        tests.append((case.get("name", "?"), status, output, preset))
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


def print_by_reason(skips, label, names, shown):
    """Each reason once with its count, the places of those tests after
    `label` ("ran in: dev, asan"), then the first `shown` of the tests that
    gave it; every one of them goes to names (a list of lines). skips holds
    (reason, places, line). True when some were not shown."""
    reasons = {}
    for reason, where, line in skips:
        entry = reasons.setdefault(reason, {"where": [], "lines": []})
        entry["where"] += where.split(", ")
        entry["lines"].append(line)
    for reason, entry in reasons.items():
        lines = entry["lines"]
        shown_reason = reason if len(reason) <= SHOWN_REASON else reason[:SHOWN_REASON - 3] + "..."
        print(f"  {len(lines):>3}  {shown_reason}")
        print(f"         {label}{places(entry['where'])}")
        names.append(f"  {reason}")
        names.append(f"    {label}{places(entry['where'])}")
        names += [f"      {line}" for line in lines]
        for line in lines[:shown]:
            print(f"         {line}")
        if 0 < shown < len(lines):
            print(f"         ... and {len(lines) - shown} more")
    return any(len(entry["lines"]) > shown or len(reason) > SHOWN_REASON
               for reason, entry in reasons.items())


def ctest_pattern(name):
    """A regular expression of CTest's that matches the test name alone."""
    return "^" + re.sub(r"([][.*+?^$|(){}\\])", r"\\\1", name) + "$"


def show_command(leg, test, preset):
    """The command that runs one failed test again and shows its output: the
    test alone through its test preset, or the leg alone."""
    if preset is None:
        return f"bash tests/run-all.sh {leg}" if leg != "needs" else "bash tools/install-deps.sh"
    return f"ctest --preset {preset} --output-on-failure -R '{ctest_pattern(test)}'"


def count(legs):
    """Each leg's tests by outcome, and the tests to name: the failed ones and
    the skipped ones, each kind of skip apart: run elsewhere in this run (by
    design), left to legs this run left out, and run nowhere."""
    ran = {}  # same_test(name) -> the places it ran in
    skipped_in = {}  # same_test(name) -> the places it was skipped in
    for leg in legs:
        for name, status, _, _ in leg["tests"]:
            where = ran if status != "skipped" else skipped_in
            where.setdefault(same_test(name), []).append(place(leg["name"], name))
    left_out = [name for name in SUITE_LEGS if name not in {leg["name"] for leg in legs}]

    counted = {"legs": [], "totals": {"passed": 0, "failed": 0, "skipped": 0},
               "failed": [], "by_design": [], "left_out": [], "nowhere": []}
    for leg in legs:
        name = leg["name"]
        if leg["status"] in ("not-run", "stopped"):
            counted["legs"].append({"leg": leg})
            continue
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        for test, status, output, preset in leg["tests"]:
            counts[status] += 1
            if status == "failed":
                counted["failed"].append((name, test, preset))
            elif status == "skipped":
                reason = skip_reason(output)
                same = same_test(test)
                if same in ran:
                    counted["by_design"].append((name, test, reason, places(ran[same])))
                elif left_out and name in SUITE_LEGS:
                    counted["left_out"].append((name, test, reason, ", ".join(left_out)))
                else:
                    counted["nowhere"].append((name, test, reason, places(skipped_in[same])))
        ok = leg["status"] == "0"
        if not leg["tests"] and ok:
            # A leg without CTest results: its command is the one test.
            counts["passed"] = 1
        if not ok and counts["failed"] == 0:
            # A failed leg none of whose tests failed (or without any): the
            # leg itself is the failed test.
            counts["failed"] = 1
            counted["failed"].append((name, f"(the leg itself: exit status {leg['status']})", None))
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
        if leg["status"] == "stopped":
            print(f"  {name:<{width}}  {'':>12}  stopped: the run ended at another leg's failure")
            continue
        counts, ok = row["counts"], row["ok"]
        verdict = "ok" if ok else "FAILED"
        what = (f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped"
                if leg["tests"] else "no CTest tests")
        if not ok:
            what += f" (exit status {leg['status']})"
        print(f"  {name:<{width}}  {duration(leg['seconds']):>12}  {verdict:<6}  {what}")
    print(f"  {'total':<{width}}  {duration(seconds):>12}")


def print_named(counted, names_file):
    """The skipped tests under their reasons, then the failed ones and the
    command that shows one's output; every name also in names_file."""
    failed = counted["failed"]
    names = []
    cut = False  # whether some names were left out on the terminal
    # Each kind of skip: its heading, the word before its places, and how
    # many of its names the terminal shows.
    groups = [
        ("by_design", "skipped by design ({}), each run in another pass or leg of this run:",
         "ran in: ", 0),
        ("left_out", "skipped in this run's legs ({}); legs this run left out have them too "
         "(bash tests/run-all.sh runs every leg):", "left to: ", 0),
        ("nowhere", "skipped wherever this run has them ({}), so run nowhere on this machine:",
         "skipped in: ", SHOWN_NAMES),
    ]
    for key, heading, label, shown in groups:
        skips = counted[key]
        if not skips:
            continue
        print(heading.format(len(skips)))
        names.append(heading.format(len(skips)))
        cut |= print_by_reason([(reason, where, f"{leg}: {test}")
                                for leg, test, reason, where in skips], label, names, shown)
    if failed:
        print(f"failed ({len(failed)}):")
        names.append(f"failed ({len(failed)}):")
        for leg, test, _ in failed[:SHOWN_FAILED]:
            print(f"  {leg}: {test}")
        if len(failed) > SHOWN_FAILED:
            print(f"  ... and {len(failed) - SHOWN_FAILED} more")
            cut = True
        names += [f"  {leg}: {test}" for leg, test, _ in failed]
        leg, test, preset = failed[0]
        print(f"one failed test's output:  {show_command(leg, test, preset)}")
    if names_file and names:
        os.makedirs(os.path.dirname(os.path.abspath(names_file)), exist_ok=True)
        with open(names_file, "w", encoding="utf-8") as out:
            out.write("\n".join(names) + "\n")
        if cut:
            print(f"every name: {names_file}")
    elif names_file and os.path.exists(names_file):
        os.remove(names_file)


def print_totals(counted):
    totals = counted["totals"]
    print(f"{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")


def main(argv):
    if argv[1:] in (["--help"], ["-h"]):
        print(usage())
        return 0
    if len(argv) not in (3, 4) or not re.fullmatch(r"[0-9]+", argv[2]):
        print(usage(), file=sys.stderr)
        return 2
    counted = count(read_legs(argv[1]))
    print_named(counted, argv[3] if len(argv) == 4 else None)
    print_legs(counted, int(argv[2]))
    print_totals(counted)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
