// The lines of a system-call trace (strace -y -s 0, with or without -f), read
// as the requests a program makes of its files, by what each one does.
//
// C libraries carry one request by different system calls: a status query of
// an open file is fstat, newfstatat or statx on an empty path, or fstat64 on a
// 32-bit system; a seek is lseek or _llseek; an open is openat or open. One
// table maps each of those calls to its kind, so that a count of requests
// holds whichever C library the program was linked with.
#pragma once

#include <string>

namespace syscalls {

enum class TRequestKind {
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
};

// "open", "status", "name status", "seek", "read", "write", "truncate",
// "control", "close";
// "" for kNone.
const char* RequestKindName(TRequestKind kind);

// The kind of the system call `name`, given its arguments as traced (the text
// after the opening parenthesis).
TRequestKind RequestKindOf(const std::string& name, const std::string& arguments);

struct TTracedCall {
  std::string name;       // the system call: "newfstatat", "write", ...
  std::string arguments;  // the text after the opening parenthesis, to the line's end
  TRequestKind kind = TRequestKind::kNone;
  // The descriptor the call is made on ("1"); empty when it names none (an
  // open in the working directory, AT_FDCWD).
  std::string descriptor;
  // The file the call is about: the path strace -y gives for the descriptor,
  // or, for an open or a name status, the name, as the program gave it.
  std::string path;
  long long result = 0;  // what the call returned; 0 when the line does not tell
};

// Reads one line of a trace. False for a line that records no call: a signal,
// an exit, the resumption of a call that was cut in two.
bool ReadTracedCall(const std::string& line, TTracedCall& call);

}  // namespace syscalls
