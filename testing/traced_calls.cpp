#include "testing/traced_calls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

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
  TCallKind kind;
  TWhen when = TWhen::kAlways;
};

// Every system call that carries one of the requests, on the C libraries and
// architectures we build for (the names as strace gives them).
constexpr TSystemCall kSystemCalls[] = {
    {"openat", TCallKind::kOpen},
    {"open", TCallKind::kOpen},
    {"fstat", TCallKind::kStatus},
    {"fstat64", TCallKind::kStatus},
    {"newfstatat", TCallKind::kStatus, TWhen::kOnEmptyPath},
    {"fstatat64", TCallKind::kStatus, TWhen::kOnEmptyPath},
    {"statx", TCallKind::kStatus, TWhen::kOnEmptyPath},
    {"stat", TCallKind::kNameStatus},
    {"lstat", TCallKind::kNameStatus},
    {"stat64", TCallKind::kNameStatus},
    {"lstat64", TCallKind::kNameStatus},
    {"lseek", TCallKind::kSeek},
    {"_llseek", TCallKind::kSeek},
    {"llseek", TCallKind::kSeek},
    {"read", TCallKind::kRead},
    {"write", TCallKind::kWrite},
    {"writev", TCallKind::kWrite},
    {"pwrite64", TCallKind::kWrite},
    {"pwritev", TCallKind::kWrite},
    {"pwritev2", TCallKind::kWrite},
    {"ftruncate", TCallKind::kTruncate},
    {"ftruncate64", TCallKind::kTruncate},
    {"fcntl", TCallKind::kControl},
    {"fcntl64", TCallKind::kControl},
    {"close", TCallKind::kClose},
    {"madvise", TCallKind::kMemoryHint},
    {"getdents64", TCallKind::kDirectoryRead},
    {"getdents", TCallKind::kDirectoryRead},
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

// The file strace -y names for the descriptor a call returned ("= 5</w/a.bmp>"
// gives "/w/a.bmp"); empty when it names none.
std::string ResultPath(const std::string& line) {
  const std::size_t equals = line.rfind(" = ");
  if (equals == std::string::npos) return "";
  const std::size_t open = line.find('<', equals);
  const std::size_t close = line.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return line.substr(open + 1, close - open - 1);
}

// A name that opens the file behind a descriptor already open: the link
// /proc gives for it.
constexpr const char* kDescriptorLinks = "/proc/self/fd/";

}  // namespace

std::vector<std::string> TraceCommand(const std::string& trace, TTraceFiles files) {
  std::vector<std::string> words = {"strace", "-f"};
  if (files == TTraceFiles::kOnePerProcess) words.push_back("-ff");
  for (const char* word : {"-qq", "-y", "-s", "0", "-e", "signal=none", "-o"})
    words.push_back(word);
  words.push_back(trace);
  words.push_back("--");
  return words;
}

std::vector<std::string> TraceLines(const std::string& trace) {
  namespace fs = std::filesystem;
  const fs::path prefix(trace);
  const std::string start = prefix.filename().string() + ".";
  std::vector<std::pair<long long, fs::path>> files;  // by process number
  std::error_code error;
  for (const auto& item : fs::directory_iterator(prefix.parent_path(), error)) {
    const std::string name = item.path().filename().string();
    if (name.rfind(start, 0) != 0 || name.size() == start.size()) continue;
    const std::string number = name.substr(start.size());
    if (!std::all_of(number.begin(), number.end(), IsDigit)) continue;
    files.emplace_back(std::stoll(number), item.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& [process, file] : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

const char* CallKindName(TCallKind kind) {
  switch (kind) {
    case TCallKind::kNone:
      break;
    case TCallKind::kOpen:
      return "open";
    case TCallKind::kStatus:
      return "status";
    case TCallKind::kNameStatus:
      return "name status";
    case TCallKind::kSeek:
      return "seek";
    case TCallKind::kRead:
      return "read";
    case TCallKind::kWrite:
      return "write";
    case TCallKind::kTruncate:
      return "truncate";
    case TCallKind::kControl:
      return "control";
    case TCallKind::kClose:
      return "close";
    case TCallKind::kMemoryHint:
      return "memory hint";
    case TCallKind::kDirectoryRead:
      return "directory read";
  }
  return "";
}

TCallKind CallKindOf(const std::string& name, const std::string& arguments) {
  for (const TSystemCall& call : kSystemCalls) {
    if (name != call.name) continue;
    if (call.when == TWhen::kOnEmptyPath && !OnEmptyPath(arguments)) {
      return arguments.compare(0, 9, "AT_FDCWD,") == 0 || arguments.compare(0, 9, "AT_FDCWD<") == 0
                 ? TCallKind::kNameStatus
                 : TCallKind::kNone;
    }
    return call.kind;
  }
  return TCallKind::kNone;
}

bool ReadTracedCall(const std::string& line, TTracedCall& call) {
  const std::size_t start = PastPid(line);
  std::size_t open = start;
  while (open < line.size() && IsNameCharacter(line[open])) ++open;
  if (open == start || open == line.size() || line[open] != '(') return false;
  call.name = line.substr(start, open - start);
  call.arguments = line.substr(open + 1);
  call.kind = CallKindOf(call.name, call.arguments);
  call.result = Result(line);
  call.path.clear();
  const std::string& arguments = call.arguments;
  std::size_t at = 0;
  while (at < arguments.size() && IsDigit(arguments[at])) ++at;
  // A number is a descriptor when it is the whole first argument (not the
  // start of an address, 0x...).
  if (at < arguments.size() && std::strchr("<,)", arguments[at]) == nullptr) at = 0;
  call.descriptor = arguments.substr(0, at);
  if (call.kind == TCallKind::kOpen || call.kind == TCallKind::kNameStatus) {
    const std::size_t quote = arguments.find('"');
    const std::size_t end = quote == std::string::npos ? quote : arguments.find('"', quote + 1);
    if (end != std::string::npos) call.path = arguments.substr(quote + 1, end - quote - 1);
    if (call.kind == TCallKind::kOpen && call.path.rfind(kDescriptorLinks, 0) == 0) {
      call.path = ResultPath(line);
    }
  } else if (at > 0 && at < arguments.size() && arguments[at] == '<') {
    std::size_t close = arguments.find(">, ", at);
    if (close == std::string::npos) close = arguments.find(">)", at);
    if (close != std::string::npos) call.path = arguments.substr(at + 1, close - at - 1);
  }
  return true;
}

}  // namespace syscalls
