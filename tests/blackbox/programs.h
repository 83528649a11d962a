// The programs under test: which program the black-box suite runs (the one
// CMake built, or the one named by CELDUMP_PROGRAM, started through
// CELDUMP_LAUNCHER when that is set, for example "wine"), its test build with
// the fault seam, and what the system that runs it shows or hides.
#pragma once

#include <string>
#include <vector>

namespace blackbox {

// The program under test, as Run starts it (CELDUMP_PROGRAM or the built one).
std::string ProgramPath();
// The script that reads bitmaps back with Pillow (CELDUMP_BITMAP_CHECK or the
// source tree's).
std::string BitmapCheckPath();
// The test build with the fault seam that goes with the program under test
// (CELDUMP_FAULTS_PROGRAM, or the built celdump_faults beside the built
// program); empty when there is none, as for the Windows program.
std::string FaultsProgram();
// The race tests' swapper of names, a program of the machine that runs the
// tests (CELDUMP_NAME_SWAPPER or the built one).
std::string NameSwapperPath();
// The preload that refuses a kind of call under node, where no seccomp filter
// can (CELDUMP_NODE_REFUSALS or the source tree's
// testing/refused_calls_node.js).
std::string NodeRefusalsPath();

// The program's file name as the failure report gives it ("celdump", "celdump.exe").
// Under qemu-aarch64 too: the emulator answers /proc/self/exe with the path of
// the program it runs, not with its own.
std::string ModuleName(const std::string& program = ProgramPath());

// True when the program under test is the Windows one (a .exe), started
// through a launcher such as wine.
bool UnderWine();

// True when the program under test is a script run by node (the WebAssembly
// build, celdump.js), started through a launcher.
bool UnderNode();

// Why node cannot show a case with standard output closed.
inline constexpr const char* kNodeReopensClosedOutput =
    "node gives a standard descriptor that is closed when it starts /dev/null, open for reading "
    "and writing: the program finds a usable standard output there (as with > /dev/null) and "
    "cannot tell that it was closed";

// What the program under test needs from its environment to run in the
// folder `path`: wine turns the folder's name into a Windows one with the
// character set of the locale, so a name outside ASCII needs a UTF-8 locale
// (C.UTF-8, which the C library of every Debian has) or wine starts the program
// in another folder. The native program and node take names as bytes and need
// nothing: they run in whatever locale the machine has.
struct TFolderNeeds {
  std::vector<std::string> environment;  // NAME=VALUE pairs for the program
  std::string cannot;                    // why this machine cannot give them; empty when it can
};
TFolderNeeds FolderNeeds(const std::string& path);

// True when the program under test runs as root (under wine, started as root,
// it runs as an unprivileged user: see tests/wine/wine-leg.sh).
bool ProgramRunsAsRoot();

// True in the suite's second pass, started as root and run as the
// unprivileged user CELDUMP_TEST_USER names (tests/blackbox/main.cpp).
bool SecondPass();

// What wine's console host puts on a terminal for these writes of the program:
// it hides the cursor before each write and shows it again after it. (Windows
// itself would show the text alone.)
std::string WineConsoleBytes(const std::vector<std::string>& writes);

}  // namespace blackbox
