#!/usr/bin/env python3
"""check_messages.py finds a misquoted message in every place a document
quotes one: each case below changes one quote in a copy of a document and
demands that the check fails naming that line, and the copies unchanged pass.

usage: check_messages_test.py SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# (document, text in it, its misquote, what the case shows[, how many lines
# before the misquote the quote opens: the check names the line it opens on])
CASES = [
    ("README.md", '"I/O error 19"', '"I/O error 5"', "a quote: a code that has a message of its own"),
    ("README.md", "| Disk full |", "| Disk is full |", "the table of messages"),
    ("README.md", "\nRead beyond end of file.\n", "\nRead past end of file.\n", "a report's message"),
    ("README.md", "denied\" (even for root)", "refused\" (even for root)", "a quote over two lines",
     1),
    ("docs/celdump.1.in", ".It Sy Invalid filename", ".It Sy Invalid file name", "a bold item"),
    ("docs/celdump.1.in", ".Pq Sy Disk full .", ".Pq Sy Disk Full .", "bold text after a macro"),
    ("docs/celdump.1.in", "\nFile not found.\n.Ed", "\nFile not found\n.Ed", "a report without its full stop"),
    ("docs/celdump.1.in", "Read beyond end of file.\n.Ed\n.Pp\nA pipe", "Read past end of file.\n.Ed\n.Pp\nA pipe",
     "a report in the examples, the last two lines of a listing's file"),
    ("packaging/README-windows.txt.in", "  Too many open files ", "  Too many files open ", "the list of messages"),
    ("packaging/README-windows.txt.in", '"File access\ndenied"', '"Access\ndenied"', "a quote over two lines"),
    ("packaging/README-windows.txt.in", "Exception EInOutError in module celdump.exe at 00012A4F",
     "Exception EIOError in module celdump.exe at 00012A4F", "a report's class"),
    ("packaging/README-windows.txt.in", "    Read beyond end of file.\n\nIn PowerShell",
     "    Read beyond the end of file.\n\nIn PowerShell", "a report as a listing's file ends with it"),
    ("packaging/npm/README.md.in", '"File access denied"', '"Access denied"',
     "a quote in the npm package's README"),
]


def check(source_dir, documents):
    result = subprocess.run([sys.executable, os.path.join(HERE, "check_messages.py"), source_dir]
                            + documents, capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


def main(argv):
    usage = __doc__.strip().splitlines()[-1]
    if argv[1:] in (["--help"], ["-h"]):
        print(usage)
        return 0
    if len(argv) != 2 or argv[1].startswith("-"):
        print(usage, file=sys.stderr)
        return 2
    source_dir = argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        copies = []
        for name in sorted({case[0] for case in CASES}):
            copy = os.path.join(work, os.path.basename(name))
            shutil.copy(os.path.join(source_dir, name), copy)
            copies.append(copy)
        status, said = check(source_dir, copies)
        if status != 0:
            print(f"FAIL: the documents as they are do not pass:\n{said}")
            failures += 1
        for name, text, misquote, what, *before in CASES:
            copy = os.path.join(work, "misquoted-" + os.path.basename(name))
            with open(os.path.join(source_dir, name), encoding="utf-8") as f:
                original = f.read()
            if original.count(text) != 1:
                print(f"FAIL: {name} holds {original.count(text)} times {text!r}, not once")
                failures += 1
                continue
            changed = original.replace(text, misquote)
            with open(copy, "w", encoding="utf-8") as f:
                f.write(changed)
            at = changed.index(misquote) + len(misquote) - len(misquote.lstrip("\n"))
            line = changed.count("\n", 0, at) + 1 - (before[0] if before else 0)
            status, said = check(source_dir, [copy])
            if status != 1 or f"{copy}:{line}:" not in said:
                print(f"FAIL: {what} ({name}): {misquote.strip()!r} at line {line} was not "
                      f"found (exit status {status}):\n{said}")
                failures += 1
            else:
                print(f"ok: {what} ({name}): {said.splitlines()[0]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
