#!/usr/bin/env python3
"""Every failure message the documents quote is one the program gives.

usage: check_messages.py SOURCE_DIR [DOCUMENT...]

The program's messages are read from its sources: the rows of the I/O message
table kIoMessages (fileio/failure.cpp, with the codes of
fileio/failure_codes.h), the text "I/O error N" of a code without a row, and
the message of EOutOfMemory. The documents (by default the README, the manual
page docs/celdump.1.in, the Windows zip's README packaging/README-windows.txt.in,
the npm package's README packaging/npm/README.md.in, SECURITY.md and
CHANGELOG.md; a document is told by its name: .md or .md.in, .1.in, or else
plain text) quote messages in these places:
  - a text in double quotes that begins with a capital letter (outside code);
  - the first column of the README's table of messages, and the lines of the
    Windows README's list after "The messages:";
  - a bold text of the manual page (Sy), where the class names EInOutError
    and EOutOfMemory may stand too;
  - the line after a report's first line ("Exception E... in module ... at
    ..."), with its full stop.
Each must be a message of the table, the out-of-memory message, or "I/O
error" with the placeholder N or with codes that have no row ("I/O error 232
or 233", "I/O error 87, 206"). Every misquote is printed as FILE:LINE: and the
text; the exit status is then 1.
"""

import os
import re
import sys

DOCUMENTS = ("README.md", "docs/celdump.1.in", "packaging/README-windows.txt.in",
             "packaging/npm/README.md.in", "SECURITY.md", "CHANGELOG.md")
# The mdoc macros that may follow a bold text on its line.
MDOC_MACROS = {"Ar", "Cm", "Dq", "Em", "Fl", "Ic", "No", "Ns", "Pa", "Pc", "Po", "Pq", "Ql", "Sx",
               "Sy", "Xc", "Xo"}
REPORT_LINE = re.compile(r"^\s*Exception (E\w+) in module \S+ at [0-9A-F]{8}\.$")


def usage():
    return "usage: check_messages.py SOURCE_DIR [DOCUMENT...]"


class Table:
    """The program's messages, as its sources give them."""

    def __init__(self, source_dir):
        def read(name):
            with open(os.path.join(source_dir, name), encoding="utf-8") as f:
                return f.read()

        failure = read("fileio/failure.cpp")
        codes = dict(
            (name, int(value))
            for name, value in re.findall(
                r"inline constexpr std::int32_t (kCode\w+) = (\d+);", read("fileio/failure_codes.h")
            )
        )
        block = re.search(r"kIoMessages\[[^\]]*\] = \{(.*?)\n\};", failure, re.S)
        rows = re.findall(r"\{(\w+), \"([^\"]*)\"\}", block.group(1)) if block else []
        if not rows or any(name not in codes for name, _ in rows):
            raise SystemExit("check_messages.py: cannot read the message table kIoMessages "
                             "(fileio/failure.cpp) with its codes (fileio/failure_codes.h)")
        self.messages = {message: codes[name] for name, message in rows}
        self.codes_with_a_row = set(self.messages.values())
        other = re.search(r'"(I/O error )%d"', failure)
        memory = re.search(r'Exception\("EOutOfMemory", "([^"]*)"', failure)
        if not other or not memory:
            raise SystemExit("check_messages.py: cannot read the text of a code without a row "
                             "or the out-of-memory message (fileio/failure.cpp)")
        self.other_prefix = other.group(1)
        self.out_of_memory = memory.group(1)
        self.classes = set(re.findall(r'Exception\("(E\w+)"', failure))

    def gives(self, text):
        """Whether the program gives the message `text`."""
        if text in self.messages or text == self.out_of_memory:
            return True
        if not text.startswith(self.other_prefix):
            return False
        numbers = re.split(r", | or ", text[len(self.other_prefix):])
        return all(n == "N" or (re.fullmatch(r"-?\d+", n) and int(n) not in self.codes_with_a_row)
                   for n in numbers)


def blank(match):
    """The matched text as spaces, its line breaks kept."""
    return re.sub(r"[^\n]", " ", match.group(0))


def quotes(text, first_line):
    """(line, text) of each double-quoted text beginning with a capital letter,
    its line breaks and indentation made one space."""
    found = []
    for match in re.finditer(r'"([^"]*)"', text):
        quoted = " ".join(match.group(1).split())
        if "\n\n" not in match.group(1) and quoted[:1].isupper():
            found.append((first_line + text.count("\n", 0, match.start()), quoted))
    return found


def report_messages(lines):
    """(line, message, class) of the line after each report's first line."""
    found = []
    for index, line in enumerate(lines[:-1]):
        match = REPORT_LINE.match(line)
        if match:
            found.append((index + 2, lines[index + 1].strip(), match.group(1)))
    return found


def markdown(text):
    lines = text.split("\n")
    quoted = []
    # Fenced code is no prose, and neither is inline code.
    prose = re.sub(r"^```.*?^```", blank, text, flags=re.S | re.M)
    prose = re.sub(r"`[^`\n]*`", blank, prose)
    quoted += quotes(prose, 1)
    for index, line in enumerate(lines):
        if re.match(r"^\| message \|", line):
            for row in range(index + 2, len(lines)):
                if not lines[row].startswith("|"):
                    break
                quoted.append((row + 1, lines[row].split("|")[1].strip()))
    return quoted


def manual(text):
    quoted = []
    for index, line in enumerate(text.split("\n")):
        match = re.match(r"^\.(?:.*\s)?Sy\s+(.*)$", line)
        if not match:
            continue
        words = []
        tokens = match.group(1).split()
        position = 0
        while position < len(tokens):
            token = tokens[position]
            if token == "Ar" and position + 1 < len(tokens):
                words.append(tokens[position + 1])
                position += 2
                continue
            if token in MDOC_MACROS:
                break  # another macro ends the bold text
            words.append(token)
            position += 1
        while words and words[-1] in (".", ",", ":", ";", ")", "("):
            words.pop()
        quoted.append((index + 1, " ".join(words)))
    return quoted


def plain(text):
    lines = text.split("\n")
    quoted = quotes(text, 1)
    for index, line in enumerate(lines):
        if line.rstrip().endswith("The messages:"):
            for row in range(index + 1, len(lines)):
                if not lines[row].strip():
                    if row > index + 1:
                        break
                    continue
                match = re.match(r"^  (\S(?:.*?\S)?)\s{2,}\S", lines[row])
                if match:
                    quoted.append((row + 1, match.group(1)))
    return quoted


def misquotes(table, name, text):
    """(line, text, why) of every quoted message that the program does not give."""
    if name.endswith((".md", ".md.in")):
        quoted, classes = markdown(text), set()
    elif name.endswith(".1.in") or name.endswith(".1"):
        quoted, classes = manual(text), table.classes
    else:
        quoted, classes = plain(text), set()
    wrong = [(line, t, "not a message of the program") for line, t in quoted
             if not table.gives(t) and t not in classes]
    for line, message, class_name in report_messages(text.split("\n")):
        if class_name not in table.classes:
            wrong.append((line - 1, class_name, "not a failure class of the program"))
        elif not message.endswith(".") or not table.gives(message[:-1]):
            wrong.append((line, message, "not a message of the program with its full stop"))
        elif (class_name == "EOutOfMemory") != (message[:-1] == table.out_of_memory):
            wrong.append((line, message, f"not the message of {class_name}"))
    return sorted(wrong), len(quoted)


def main(argv):
    if argv[1:] in (["--help"], ["-h"]):
        print(usage())
        return 0
    if len(argv) < 2 or argv[1].startswith("-"):
        print(usage(), file=sys.stderr)
        return 2
    source_dir = argv[1]
    table = Table(source_dir)
    documents = argv[2:] or [os.path.join(source_dir, name) for name in DOCUMENTS]
    failed = 0
    for path in documents:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        wrong, count = misquotes(table, os.path.basename(path), text)
        for line, quoted, why in wrong:
            print(f'{path}:{line}: "{quoted}": {why}')
        if count == 0:
            print(f"{path}: no quoted message found; is it one of the documents this check reads?")
            failed += 1
        failed += len(wrong)
    if failed:
        print(f"check_messages.py: {failed} misquoted; the messages are those of "
              "kIoMessages in fileio/failure.cpp")
        return 1
    print(f"check_messages.py: every message quoted in {len(documents)} documents is the program's")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
