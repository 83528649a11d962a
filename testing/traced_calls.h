// System-call traces of a program: the strace command that writes them, their
// lines read back (strace -y -s 0, with or without -f), and each call read as
// the request a program makes of its files, by what it does: its kind.
//
// C libraries carry one request by different system calls: a status query of
// an open file is fstat, newfstatat or statx on an empty path, or fstat64 on a
// 32-bit system; a seek is lseek or _llseek; an open is openat or open. One
// table maps each of those calls to its kind, so that a count of requests
// holds whichever C library the program was linked with.
#pragma once

#include <string>
#include <vector>

namespace syscalls {

// Where strace writes a traced run's lines.
enum class TTraceFiles {
  kOnePerProcess,  // each process into a file of its own, `trace`.PID
  kOne,            // all into `trace`, each line after its process number
};

// The words in front of a program's command line that run it under strace:
// every process and thread followed, the file behind each descriptor named,
// no data, no signals, nothing of strace's own; into `trace` as `files` says.
std::vector<std::string> TraceCommand(const std::string& trace,
                                      TTraceFiles files = TTraceFiles::kOnePerProcess);

// The lines strace wrote for a run under TraceCommand(`trace`), the files of
// the processes in the order of their process numbers (the program before
// what it starts); none when there is no trace.
std::vector<std::string> TraceLines(const std::string& trace);

enum class TCallKind {
  kNone,  // a call that is none of the kinds below
  kOpen,
  kStatus,  // the size, type and mode of an open file
  // The status of what stands at a name of the working directory, a link not
  // followed or followed (lstat, stat; newfstatat or statx on AT_FDCWD).
  kNameStatus,
  kSeek,
  kRead,
  kWrite,
  kTruncate,
  kControl,  // fcntl: the descriptor's flags
  kClose,
  kMemoryHint,     // madvise: how the program will use a stretch of its memory
  kDirectoryRead,  // the entries of an open directory (getdents)
};

// "open", "status", "name status", "seek", "read", "write", "truncate",
// "control", "close", "memory hint", "directory read"; "" for kNone.
const char* CallKindName(TCallKind kind);

// The kind of the system call `name`, given its arguments as traced (the text
// after the opening parenthesis).
TCallKind CallKindOf(const std::string& name, const std::string& arguments);

struct TTracedCall {
  std::string name;       // the system call: "newfstatat", "write", ...
  std::string arguments;  // the text after the opening parenthesis, to the line's end
  TCallKind kind = TCallKind::kNone;
  // The descriptor the call is made on ("1"); empty when it names none (an
  // open in the working directory, AT_FDCWD).
  std::string descriptor;
  // The file the call is about: the path strace -y gives for the descriptor,
  // or, for an open or a name status, the name, as the program gave it; for
  // an open of a file already open, through its link in /proc/self/fd, the
  // path strace gives for the descriptor the open returned (empty when the
  // open failed).
  std::string path;
  long long result = 0;  // what the call returned; 0 when the line does not tell
};

// Reads one line of a trace. False for a line that records no call: a signal,
// an exit, the resumption of a call that was cut in two.
bool ReadTracedCall(const std::string& line, TTracedCall& call);

}  // namespace syscalls
