#!/usr/bin/env python3
"""Every command the Windows documents give runs the program, never a file of
the folder it is typed in.

usage: check_windows_commands.py PROGRAM EXPECTED DOCUMENT...

A Command Prompt looks for a command in the current folder before the folders
on PATH: a folder that holds a celdump.bat, a node.cmd or a celdump.com runs
that file when its name is typed there. The documents show their Windows
commands as sessions, each command on a prompt line ("C:\\quest-cels>COMMAND",
or "PS C:\\quest-cels> COMMAND" for PowerShell) followed by the output it
prints. This check runs every Command Prompt line of the documents, in order,
under wine's cmd (a batch file, which looks commands up as typed ones are), in
the prompt's folder made in the wine prefix's C: drive, with PROGRAM (the
zip's celdump.exe) at the full path the commands give it. Each folder holds
the sample volume (EXPECTED/ressci.000) and, planted, for node, celdump and
the first word of every command, NAME.bat, NAME.cmd, NAME.com and NAME.exe,
each of which notes that it ran in a file outside the folder. It demands:
  - no planted file ran;
  - each command printed exactly the lines the document shows after it;
  - in each folder where the program ran, the files of EXPECTED (the Linux
    program's run on the sample: its volume and bitmaps, byte for byte), and
    a file the listing was sent to holds EXPECTED's listing (EXPECTED.out);
  - no PowerShell line starts a program of the current folder (.\\NAME):
    wine has no PowerShell to run them, which runs no program of the current
    folder otherwise;
and, to show that the planted files are live, that typed bare in a planted
folder each name but cmd's own commands does run the planted file.

Run by tests/packaging/check-packages.sh, with WINEPREFIX set up and its
wineserver running; the planted programs are built with the i686 mingw-w64
compiler (CELDUMP_MINGW_CC, or i686-w64-mingw32-gcc-posix on PATH).
"""

import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

NAME = "check-windows-commands"
HANG_SECONDS = 600
PROMPT = re.compile(r"^(\s*)(PS )?([A-Za-z]):\\([^>]*)>(.*)$")
# The commands that are part of cmd itself, which it never looks up in a
# folder.
CMD_OWN = {"assoc", "break", "call", "cd", "chdir", "cls", "color", "copy", "date", "del", "dir",
           "echo", "endlocal", "erase", "exit", "for", "ftype", "goto", "if", "md", "mkdir",
           "mklink", "move", "path", "pause", "popd", "prompt", "pushd", "rd", "rem", "ren",
           "rename", "rmdir", "set", "setlocal", "shift", "start", "time", "title", "type", "ver",
           "verify", "vol"}
PLANTED_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  const char *marker = getenv("CELDUMP_PLANTED_MARKER");
  FILE *file = marker ? fopen(marker, "a") : NULL;
  if (file) {
    fprintf(file, "%s ran (planted program, %d arguments)\n", argv[0], argc - 1);
    fclose(file);
  }
  return 0;
}
"""


def say(text):
    print(f"{NAME}: {text}", flush=True)


def fail(text):
    print(f"{NAME}: FAIL: {text}", flush=True)
    sys.exit(1)


class Line:
    """One prompt line of a document and the output shown after it."""

    def __init__(self, document, number, powershell, folder, command, shown):
        self.document, self.number = document, number
        self.powershell, self.folder, self.command, self.shown = powershell, folder, command, shown

    def where(self):
        return f"{self.document}:{self.number}"


def sessions(document):
    """The prompt lines of `document`, in order."""
    with open(document, encoding="utf-8") as f:
        lines = f.read().replace("\r", "").split("\n")
    found = []
    for index, line in enumerate(lines):
        match = PROMPT.match(line)
        if not match:
            continue
        indent, powershell, drive, path, command = match.groups()
        shown = []
        for after in lines[index + 1:]:
            if not after.strip() or PROMPT.match(after) or after.startswith("```"):
                break
            if not after.startswith(indent):
                break
            shown.append(after[len(indent):].rstrip())
        folder = drive.upper() + ":\\" + path.strip("\\")
        found.append(Line(os.path.basename(document), index + 1, bool(powershell), folder, command.strip(),
                          shown))
    return found


def first_word(command):
    return command.split()[0] if command.split() else ""


def stem(word):
    """The name a command word looks up, without folder and extension."""
    base = re.split(r"[\\/]", word)[-1]
    return os.path.splitext(base)[0].lower()


def unix_path(prefix, folder):
    """The folder C:\\A\\B as a path in the wine prefix (C: only)."""
    if not folder.upper().startswith("C:\\"):
        fail(f"{folder}: the check makes folders on drive C: only")
    parts = [part for part in folder[3:].split("\\") if part]
    return os.path.join(prefix, "drive_c", *parts)


def wine_path(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True,
                          check=True).stdout.strip()


def run_batch(work, name, lines):
    """Runs the batch file `name` of `lines` under wine's cmd; its output."""
    batch = os.path.join(work, name)
    with open(batch, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    # A hang, not slowness: the batch takes a second or two on an idle
    # machine, and a busy one does not make that ten minutes.
    try:
        result = subprocess.run(["wine", "cmd", "/c", wine_path(batch)], cwd=work, stdin=subprocess.DEVNULL,
                                capture_output=True, check=False, timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired as expired:
        so_far = (expired.stdout or b"").decode("latin-1").replace("\r", "")
        fail(f"wine's cmd on {name} did not end within {HANG_SECONDS} s; its output so far:\n{so_far}")
    return result.stdout.decode("latin-1").replace("\r", "")


def plant(folder, names, planted_program):
    for name in sorted(names):
        for extension in (".bat", ".cmd"):
            with open(os.path.join(folder, name + extension), "w", encoding="utf-8", newline="\r\n") as f:
                f.write(f'@echo {name}{extension} ran (planted batch file)>>"%CELDUMP_PLANTED_MARKER%"\n')
        for extension in (".com", ".exe"):
            shutil.copy(planted_program, os.path.join(folder, name + extension))


def planted_files(names):
    return {name + extension for name in names for extension in (".bat", ".cmd", ".com", ".exe")}


def check_powershell(lines):
    """PowerShell's lines, which wine cannot run: none starts a program of the
    current folder."""
    powershell = [line for line in lines if line.powershell]
    for line in powershell:
        if re.match(r"^(&\s*)?['\"]?\.[\\/]", line.command):
            fail(f"{line.where()}: PowerShell starts a program of the current folder: {line.command}")
    if powershell:
        say(f"SKIPPED: running the {len(powershell)} PowerShell lines (wine has no PowerShell); "
            "none starts a program of the current folder")


def install_program(prefix, program, cmd_lines):
    """PROGRAM at each full path the lines start celdump by; their folders."""
    paths = {first_word(line.command).lower() for line in cmd_lines
             if stem(first_word(line.command)) == "celdump"}
    if not paths:
        fail("no Command Prompt line starts celdump")
    for path in paths:
        if not re.match(r"^[a-z]:\\", path):
            fail(f"the documents start celdump as {path}, not by its full path")
        target = unix_path(prefix, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(program, target)
    return {os.path.dirname(unix_path(prefix, path)) for path in paths}


def make_folders(prefix, cmd_lines, program_folders, expected, names, planted_program):
    """Each prompt's folder (but the program's) anew, with the sample volume
    (not in a drive's root) and the planted files: {folder: its path}."""
    made = {}
    for folder in dict.fromkeys(line.folder for line in cmd_lines):
        path = unix_path(prefix, folder)
        if path in program_folders:
            continue
        if os.path.exists(path) and folder != "C:\\":
            shutil.rmtree(path)
        os.makedirs(path, exist_ok=True)
        if folder != "C:\\":
            shutil.copy(os.path.join(expected, "ressci.000"), path)
        plant(path, names, planted_program)
        made[folder] = path
    return made


def run_session(work, marker, cmd_lines):
    """Every Command Prompt line, in order, each after a line that marks where
    its output begins, in one batch: what each printed, and all of it."""
    batch = ["@echo off", f"set CELDUMP_PLANTED_MARKER={wine_path(marker)}"]
    current = None
    for number, line in enumerate(cmd_lines):
        if line.folder != current:
            batch.append(f'cd /d "{line.folder}"')
            current = line.folder
        batch.append(f"echo ==command {number}==")
        batch.append(line.command)
    output = run_batch(work, "session.bat", batch)
    parts = re.split(r"^==command (\d+)==\n", output, flags=re.M)
    printed = {}
    for i in range(1, len(parts) - 1, 2):
        lines = [text.rstrip() for text in parts[i + 1].split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        printed[int(parts[i])] = lines
    return printed, output


def check_printed(cmd_lines, printed, output):
    """What a line shows after it is what it printed; a line that shows
    nothing (a volume of one's own) is held by the files it leaves."""
    compared = 0
    for number, line in enumerate(cmd_lines):
        if number not in printed:
            fail(f"{line.where()}: {line.command} did not run; the session's output:\n{output}")
        if line.shown:
            compared += 1
            if printed[number] != line.shown:
                fail(f"{line.where()}: {line.command} printed {printed[number]}, "
                     f"the document shows {line.shown}")
    if not any(line.shown and stem(first_word(line.command)) == "celdump" for line in cmd_lines):
        fail("no Command Prompt line of the program shows its output, so none is held against it")
    return compared


def check_files(cmd_lines, made, expected, names):
    """In each folder where the program ran: EXPECTED's files, byte for byte,
    and a file the listing was sent to holding EXPECTED.out."""
    with open(expected + ".out", "rb") as f:
        listing = f.read()
    expected_files = set(os.listdir(expected))
    runs = [line for line in cmd_lines if stem(first_word(line.command)) == "celdump"]
    for folder in dict.fromkeys(line.folder for line in runs):
        path = made[folder]
        sent = {redirect.group(1) for line in runs if line.folder == folder
                for redirect in [re.search(r">\s*(\S+)\s*$", line.command)] if redirect}
        present = set(os.listdir(path)) - planted_files(names)
        if present != expected_files | sent:
            fail(f"{folder} holds {sorted(present)}, not {sorted(expected_files | sent)}")
        for name in expected_files:
            if not filecmp.cmp(os.path.join(expected, name), os.path.join(path, name), shallow=False):
                fail(f"{folder}\\{name} is not the Linux program's {name}")
        for name in sent:
            with open(os.path.join(path, name), "rb") as f:
                if f.read() != listing:
                    fail(f"{folder}\\{name} does not hold the Linux program's listing")


def check_live(work, marker, folder, names):
    """Typed bare in a planted folder, each name but cmd's own runs its plant:
    the planted files would show if a line ran one."""
    bare = sorted(name for name in names if name not in CMD_OWN)
    run_batch(work, "bare.bat", ["@echo off", f"set CELDUMP_PLANTED_MARKER={wine_path(marker)}",
                                 f'cd /d "{wine_path(folder)}"'] + bare)
    ran = ""
    if os.path.exists(marker):
        with open(marker, encoding="latin-1") as f:
            ran = f.read()
    for name in bare:
        if not re.search(rf"^(.*\\)?{re.escape(name)}(\.\w+)? ran", ran, flags=re.M | re.I):
            fail(f"typed bare, {name} did not run its planted file, so this check shows nothing "
                 f"(the planted files that ran: {ran.strip()!r})")
    return bare


def main(argv):
    usage = next(line for line in __doc__.splitlines() if line.startswith("usage: "))
    if argv[1:] in (["--help"], ["-h"]):
        print(usage)
        return 0
    if len(argv) < 4 or any(a.startswith("-") for a in argv[1:]):
        print(usage, file=sys.stderr)
        return 2
    program, expected, documents = argv[1], argv[2], argv[3:]
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(os.path.join(prefix, "drive_c")):
        fail("WINEPREFIX is not a wine prefix that is set up")
    compiler = os.environ.get("CELDUMP_MINGW_CC") or shutil.which("i686-w64-mingw32-gcc-posix")
    if not compiler:
        fail("no i686 mingw-w64 C compiler for the planted programs (CELDUMP_MINGW_CC)")

    lines = [line for document in documents for line in sessions(document)]
    cmd_lines = [line for line in lines if not line.powershell]
    for document in documents:
        if not any(line.document == os.path.basename(document) for line in cmd_lines):
            fail(f"{document}: no Command Prompt line (C:\\FOLDER>COMMAND) found, so it shows nothing")
    check_powershell(lines)
    program_folders = install_program(prefix, program, cmd_lines)
    names = {"celdump", "node"} | {stem(first_word(line.command)) for line in cmd_lines}
    names = {name for name in names if re.fullmatch(r"[a-z0-9_-]+", name)}

    with tempfile.TemporaryDirectory(prefix="celdump-windows-commands.") as work:
        source, planted_program = os.path.join(work, "planted.c"), os.path.join(work, "planted.exe")
        with open(source, "w", encoding="utf-8") as f:
            f.write(PLANTED_SOURCE)
        subprocess.run([compiler, "-O2", "-o", planted_program, source], check=True)
        marker = os.path.join(work, "planted-ran.txt")
        made = make_folders(prefix, cmd_lines, program_folders, expected, names, planted_program)

        printed, output = run_session(work, marker, cmd_lines)
        if os.path.exists(marker):
            with open(marker, encoding="latin-1") as f:
                fail("a planted file ran: " + f.read().strip().replace("\n", "; ") +
                     f"\nthe session's output:\n{output}")
        compared = check_printed(cmd_lines, printed, output)
        check_files(cmd_lines, made, expected, names)
        say(f"ok: {len(cmd_lines)} Command Prompt lines of {', '.join(os.path.basename(d) for d in documents)} "
            f"run the program under wine's cmd ({compared} printed what they show), in folders holding "
            f"{', '.join(sorted(names))} as .bat, .cmd, .com and .exe, none of which ran")

        bare = check_live(work, marker, next(path for folder, path in made.items() if folder != "C:\\"), names)
        say(f"ok: typed bare in that folder, {', '.join(bare)} run the folder's planted files instead")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
