#include "testing/traced_calls.h"

#include <cstdlib>

namespace syscalls {
namespace {

// How a call's arguments decide its kind.
enum class TWhen {
  kAlways,
  kOnEmptyPath,  // only as a query of the descriptor itself: "" and AT_EMPTY_PATH;
                 // on AT_FDCWD and a name, a name status
};

struct TSystemCall {
  const char* name;
  TRequestKind kind;
  TWhen when = TWhen::kAlways;
};

// Every system call that carries one of the requests, on the C libraries and
// architectures we build for (the names as strace gives them).
constexpr TSystemCall kSystemCalls[] = {
    {"openat", TRequestKind::kOpen},
    {"open", TRequestKind::kOpen},
    {"fstat", TRequestKind::kStatus},
    {"fstat64", TRequestKind::kStatus},
    {"newfstatat", TRequestKind::kStatus, TWhen::kOnEmptyPath},
    {"fstatat64", TRequestKind::kStatus, TWhen::kOnEmptyPath},
    {"statx", TRequestKind::kStatus, TWhen::kOnEmptyPath},
    {"stat", TRequestKind::kNameStatus},
    {"lstat", TRequestKind::kNameStatus},
    {"stat64", TRequestKind::kNameStatus},
    {"lstat64", TRequestKind::kNameStatus},
    {"lseek", TRequestKind::kSeek},
    {"_llseek", TRequestKind::kSeek},
    {"llseek", TRequestKind::kSeek},
    {"read", TRequestKind::kRead},
    {"write", TRequestKind::kWrite},
    {"writev", TRequestKind::kWrite},
    {"pwrite64", TRequestKind::kWrite},
    {"pwritev", TRequestKind::kWrite},
    {"pwritev2", TRequestKind::kWrite},
    {"ftruncate", TRequestKind::kTruncate},
    {"ftruncate64", TRequestKind::kTruncate},
    {"fcntl", TRequestKind::kControl},
    {"fcntl64", TRequestKind::kControl},
    {"close", TRequestKind::kClose},
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsNameCharacter(char c) {
  return IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The arguments from the second on: past the first and, when strace -y
// follows it with <path>, past that.
std::string FromSecondArgument(const std::string& arguments) {
  std::size_t at = arguments.find_first_of(",<");
  if (at != std::string::npos && arguments[at] == '<') {
    at = arguments.find(">, ", at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || arguments.compare(at, 2, ", ") != 0) return "";
  return arguments.substr(at + 2);
}

bool OnEmptyPath(const std::string& arguments) {
  const std::string rest = FromSecondArgument(arguments);
  const bool empty = rest.compare(0, 3, "\"\",") == 0 || rest.compare(0, 3, "\"\")") == 0;
  return empty && arguments.find("AT_EMPTY_PATH") != std::string::npos;
}

// "12345 " or "[pid 12345] " in front of a call, as strace -f writes them to
// one file.
std::size_t PastPid(const std::string& line) {
  if (line.compare(0, 5, "[pid ") == 0) {
    const std::size_t close = line.find("] ");
    return close != std::string::npos ? close + 2 : 0;
  }
  std::size_t at = 0;
  while (at < line.size() && IsDigit(line[at])) ++at;
  if (at == 0 || at == line.size() || line[at] != ' ') return 0;
  while (at < line.size() && line[at] == ' ') ++at;  // the number is padded to a width
  return at;
}

// What the call returned: the number after ") = " (decimal, or an address in
// hex), where strace may pad the ") " to a column.
long long Result(const std::string& line) {
  const std::size_t equals = line.rfind(" = ");
  if (equals == std::string::npos) return 0;
  std::size_t before = equals;
  while (before > 0 && line[before - 1] == ' ') --before;
  if (before == 0 || line[before - 1] != ')') return 0;
  return std::strtoll(line.c_str() + equals + 3, nullptr, 0);
}

}  // namespace

const char* RequestKindName(TRequestKind kind) {
  switch (kind) {
    case TRequestKind::kNone:
      break;
    case TRequestKind::kOpen:
      return "open";
    case TRequestKind::kStatus:
      return "status";
    case TRequestKind::kNameStatus:
      return "name status";
    case TRequestKind::kSeek:
      return "seek";
    case TRequestKind::kRead:
      return "read";
    case TRequestKind::kWrite:
      return "write";
    case TRequestKind::kTruncate:
      return "truncate";
    case TRequestKind::kControl:
      return "control";
    case TRequestKind::kClose:
      return "close";
  }
  return "";
}

TRequestKind RequestKindOf(const std::string& name, const std::string& arguments) {
  for (const TSystemCall& call : kSystemCalls) {
    if (name != call.name) continue;
    if (call.when == TWhen::kOnEmptyPath && !OnEmptyPath(arguments)) {
      return arguments.compare(0, 9, "AT_FDCWD,") == 0 || arguments.compare(0, 9, "AT_FDCWD<") == 0
                 ? TRequestKind::kNameStatus
                 : TRequestKind::kNone;
    }
    return call.kind;
  }
  return TRequestKind::kNone;
}

bool ReadTracedCall(const std::string& line, TTracedCall& call) {
  const std::size_t start = PastPid(line);
  std::size_t open = start;
  while (open < line.size() && IsNameCharacter(line[open])) ++open;
  if (open == start || open == line.size() || line[open] != '(') return false;
  call.name = line.substr(start, open - start);
  call.arguments = line.substr(open + 1);
  call.kind = RequestKindOf(call.name, call.arguments);
  call.result = Result(line);
  call.path.clear();
  const std::string& arguments = call.arguments;
  std::size_t at = 0;
  while (at < arguments.size() && IsDigit(arguments[at])) ++at;
  call.descriptor = arguments.substr(0, at);
  if (call.kind == TRequestKind::kOpen || call.kind == TRequestKind::kNameStatus) {
    const std::size_t quote = arguments.find('"');
    const std::size_t end = quote == std::string::npos ? quote : arguments.find('"', quote + 1);
    if (end != std::string::npos) call.path = arguments.substr(quote + 1, end - quote - 1);
  } else if (at > 0 && at < arguments.size() && arguments[at] == '<') {
    std::size_t close = arguments.find(">, ", at);
    if (close == std::string::npos) close = arguments.find(">)", at);
    if (close != std::string::npos) call.path = arguments.substr(at + 1, close - at - 1);
  }
  return true;
}

}  // namespace syscalls
