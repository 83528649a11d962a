#!/usr/bin/env python3
"""The test command's summary (tests/summary.py) tells each skip by where the
same test ran: each case below writes the JUnit files of a few legs, as CTest
writes them, runs the summary on them and demands the lines it must print
(the heading of the skip's kind, the places named under its reason, the
totals), and that no line of the other kinds of skip is printed.

usage: summary_test.py
"""

import os
import re
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARY = os.path.join(HERE, "..", "summary.py")

ROOT_ONLY = "needs root (only root may mount): runs in the pass started as root"
NO_SEAM = "the program under test has no test build with the fault seam"
NO_NAMESPACE = "only root may mount, in a private mount namespace: runs in the pass started as root"

TOTALS = re.compile(r"[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped")
BY_DESIGN = "skipped by design ("
LEFT_OUT = "skipped in this run's legs ("
NOWHERE = "skipped wherever this run has them ("

# (what the case shows, legs: (name, exit status, tests (name, "passed" |
# reason); or name, "not-run", its reason; or name, "stopped", ""), lines the
# output must hold, headings it must not)
CASES = [
    ("a case for root skipped in the pass as 65534 ran in the first pass of two legs",
     [("dev", "0", [("RefusalTest.Root", "passed"), ("unprivileged.RefusalTest.Root", ROOT_ONLY)]),
      ("asan", "0", [("RefusalTest.Root", "passed"), ("unprivileged.RefusalTest.Root", ROOT_ONLY)])],
     ["skipped by design (2), each run in another pass or leg of this run:",
      f"    2  {ROOT_ONLY}", "         ran in: dev, asan", "2 passed, 0 failed, 2 skipped"],
     [LEFT_OUT, NOWHERE]),
    ("a test of the seam skipped under wine ran in the Linux leg",
     [("dev", "0", [("AnomalyTest.Read", "passed")]),
      ("windows", "0", [("wine.AnomalyTest.Read", NO_SEAM)])],
     [f"    1  {NO_SEAM}", "         ran in: dev"],
     [LEFT_OUT, NOWHERE]),
    ("a run of the Windows leg alone leaves its skips to the legs it left out",
     [("windows", "0", [("wine.AnomalyTest.Read", NO_SEAM), ("wine.ScanTest.Plain", "passed")])],
     ["skipped in this run's legs (1); legs this run left out have them too",
      "         left to: dev, asan, arm64, wasm", "1 passed, 0 failed, 1 skipped"],
     [BY_DESIGN, NOWHERE]),
    ("a test skipped in both passes, the other legs not installed, ran nowhere",
     [("dev", "0", [("PlantedNameTest.Mount", NO_NAMESPACE),
                    ("unprivileged.PlantedNameTest.Mount", NO_NAMESPACE)]),
      ("windows", "not-run", "the cross compiler or wine is not installed"),
      ("arm64", "not-run", "the aarch64 cross compiler or qemu-user is not installed"),
      ("wasm", "not-run", "emscripten is not installed"),
      ("asan", "0", [("PlantedNameTest.Mount", NO_NAMESPACE)])],
     ["skipped wherever this run has them (3), so run nowhere on this machine:",
      "         skipped in: dev, dev as 65534, asan", "dev: PlantedNameTest.Mount",
      "0 passed, 0 failed, 3 skipped"],
     [BY_DESIGN, LEFT_OUT]),
    ("a leg beside the others, stopped at another's failure, is neither failed nor passed",
     [("dev", "2", [("ScanTest.Plain", "passed")]), ("wasm", "stopped", "")],
     ["  wasm                 stopped: the run ended at another leg's failure",
      "  dev: (the leg itself: exit status 2)", "1 passed, 1 failed, 0 skipped"],
     [BY_DESIGN, LEFT_OUT, NOWHERE]),
    ("the three kinds at once, each under its own heading",
     [("dev", "0", [("RefusalTest.Root", "passed"), ("unprivileged.RefusalTest.Root", ROOT_ONLY),
                    ("PlantedNameTest.Mount", NO_NAMESPACE)]),
      ("asan", "0", [("PlantedNameTest.Mount", NO_NAMESPACE)]),
      ("windows", "0", [("wine.PlantedNameTest.Mount", NO_NAMESPACE)]),
      ("arm64", "0", [("arm64.PlantedNameTest.Mount", NO_NAMESPACE)]),
      ("wasm", "0", [("wasm.PlantedNameTest.Mount", NO_NAMESPACE)])],
     [BY_DESIGN + "1)", NOWHERE + "5)", "         skipped in: dev, asan, windows, arm64, wasm"],
     [LEFT_OUT]),
]


def junit(path, tests):
    """A JUnit file as CTest writes one: a skipped GoogleTest test's output
    holds its reason after "Skipped"."""
    cases = []
    for name, outcome in tests:
        if outcome == "passed":
            cases.append(f'<testcase name="{escape(name)}" status="run"><system-out>'
                         f"[       OK ] {escape(name)}</system-out></testcase>")
        else:
            output = f"[ RUN      ] {name}\ntest.cpp:1: Skipped\n{outcome}\n\n[  SKIPPED ] {name} (0 ms)\n"
            cases.append(f'<testcase name="{escape(name)}" status="notrun"><skipped message="Skipped"/>'
                         f"<system-out>{escape(output)}</system-out></testcase>")
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite>' + "".join(cases) + "</testsuite>\n")


def run_case(work, legs):
    record = []
    for name, status, tests in legs:
        if status in ("not-run", "stopped"):
            record.append(f"{name}\t{status}\t0\t{tests}")
            continue
        # As run-all.sh names them: build/PRESET/junit.xml, from the top of
        # the tree (whose own path may hold spaces).
        os.makedirs(os.path.join(work, "build", name), exist_ok=True)
        junit(os.path.join(work, "build", name, "junit.xml"), tests)
        record.append(f"{name}\t{status}\t5\tbuild/{name}/junit.xml")
    with open(os.path.join(work, "legs"), "w", encoding="utf-8") as out:
        out.write("\n".join(record) + "\n")
    result = subprocess.run([sys.executable, SUMMARY, "legs", "60", "names.txt"], cwd=work,
                            capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


def main():
    failures = 0
    for what, legs, present, absent in CASES:
        with tempfile.TemporaryDirectory() as work:
            status, output = run_case(work, legs)
        lines = output.splitlines()
        # The totals are the last line, whole; any other text is part of a line.
        missing = [text for text in present
                   if not (lines and lines[-1] == text if TOTALS.fullmatch(text)
                           else any(text in line for line in lines))]
        unwanted = [text for text in absent if any(text in line for line in lines)]
        if status != 0 or missing or unwanted:
            failures += 1
            print(f"FAIL: {what}: exit status {status}; missing {missing}; unwanted {unwanted}\n{output}")
        else:
            print(f"ok: {what}")
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] in (["--help"], ["-h"]):
        print("usage: summary_test.py")
        sys.exit(0)
    if sys.argv[1:]:
        print("usage: summary_test.py", file=sys.stderr)
        sys.exit(2)
    sys.exit(main())
