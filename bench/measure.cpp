#include "bench/measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace bench {
namespace {

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double Now() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Everything the child needs, made before the fork: between fork and exec the
// child of a threaded process may only make system calls.
struct TPrepared {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::string program;
};

std::string Resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

TPrepared Prepare(const TCommand& command) {
  TPrepared prepared;
  prepared.strings = command.argv;
  for (std::string& arg : prepared.strings) prepared.argv.push_back(arg.data());
  prepared.argv.push_back(nullptr);
  prepared.program = Resolve(command.argv.at(0));
  if (prepared.program.empty()) throw std::runtime_error("cannot find " + command.argv[0]);
  return prepared;
}

int OpenOutput(const std::string& path) {
  return path.empty() ? ::open("/dev/null", O_WRONLY)
                      : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// In the child: the working directory and the three standard descriptors,
// then the program. Never returns.
// `traceFd`, when not -1, becomes descriptor 3 of the child.
[[noreturn]] void Exec(const TCommand& command, const TPrepared& prepared, int traceFd = -1) {
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = OpenOutput(command.stdoutPath);
  const int err = OpenOutput(command.stderrPath);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0 || ::chdir(command.dir.c_str()) != 0) {
    ::_exit(126);
  }
  if (traceFd == 3) {
    if (::fcntl(3, F_SETFD, 0) != 0) ::_exit(126);
  } else if (traceFd >= 0 && ::dup2(traceFd, 3) < 0) {
    ::_exit(126);
  }
  ::execv(prepared.program.c_str(), prepared.argv.data());
  ::_exit(127);
}

int ExitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "12345 " or "[pid 12345] " in front of a traced call.
const char* SkipPid(const char* line) {
  if (std::strncmp(line, "[pid ", 5) == 0) {
    const char* close = std::strchr(line, ']');
    return close != nullptr ? close + 2 : line;
  }
  const char* at = line;
  while (*at >= '0' && *at <= '9') ++at;
  if (at == line || *at != ' ') return line;
  while (*at == ' ') ++at;  // the number is padded to a width
  return at;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file a call was made on, as strace -y shows it: "volume", "bitmap",
// "stdout", or "" for anything else.
std::string FileClass(const std::string& name, const std::string& arguments) {
  std::string path;
  if (name == "openat" || name == "open") {
    const std::size_t quote = arguments.find('"');
    if (quote == std::string::npos) return "";
    const std::size_t end = arguments.find('"', quote + 1);
    path = arguments.substr(quote + 1, end - quote - 1);
  } else {
    std::size_t at = 0;
    while (at < arguments.size() && arguments[at] >= '0' && arguments[at] <= '9') ++at;
    if (at == 0) return "";
    const std::string fd = arguments.substr(0, at);
    if (at < arguments.size() && arguments[at] == '<') {
      const std::size_t end = arguments.find(">,", at);
      const std::size_t close = end != std::string::npos ? end : arguments.find(">)", at);
      path = arguments.substr(at + 1, close - at - 1);
    }
    if (fd == "1") return "stdout";
  }
  if (EndsWith(path, "/ressci.000") || path == "ressci.000") return "volume";
  if (EndsWith(path, ".bmp")) return "bitmap";
  return "";
}

void CountLine(const char* text, TTrace& trace) {
  const std::string line = SkipPid(text);
  if (line.empty() || line[0] == '+' || line[0] == '-' || line.find("resumed>") == 0) return;
  const std::size_t open = line.find('(');
  if (open == std::string::npos) return;
  const std::string name = line.substr(0, open);
  const std::size_t equals = line.rfind(") = ");
  const std::string arguments = line.substr(open + 1);
  const long long result =
      equals == std::string::npos ? 0 : std::strtoll(line.c_str() + equals + 4, nullptr, 10);
  const std::string file = FileClass(name, arguments);
  if (file.empty()) {
    ++trace.otherCalls[name];
    return;
  }
  std::string key = file + " " + name;
  if (name == "lseek") {
    if (line.find("SEEK_CUR") != std::string::npos) key += " SEEK_CUR";
    if (line.find("SEEK_SET") != std::string::npos) key += " SEEK_SET";
  }
  ++trace.calls[key];
  if (name == "write" && result > 0) {
    (file == "stdout" ? trace.stdoutBytes : trace.bitmapBytes) +=
        static_cast<std::uint64_t>(result);
  }
}

}  // namespace

TRunFigures RunTimed(const TCommand& command) {
  const TPrepared prepared = Prepare(command);
  const double start = Now();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) Exec(command, prepared);
  int status = 0;
  rusage usage;
  std::memset(&usage, 0, sizeof usage);
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  TRunFigures figures;
  figures.wall = Now() - start;
  figures.user = Seconds(usage.ru_utime);
  figures.system = Seconds(usage.ru_stime);
  figures.peakResidentKiB = usage.ru_maxrss;
  figures.status = ExitStatus(status);
  return figures;
}

TTrace RunTraced(const TCommand& command) {
  // strace writes the trace to its descriptor 3, the write end of a pipe.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  TCommand traced = command;
  traced.argv = {"strace", "-f", "-y", "-s", "0", "-qq", "-o", "/dev/fd/3", "--"};
  traced.argv.insert(traced.argv.end(), command.argv.begin(), command.argv.end());
  const TPrepared prepared = Prepare(traced);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) Exec(traced, prepared, ends[1]);
  ::close(ends[1]);

  TTrace trace;
  std::FILE* lines = ::fdopen(ends[0], "r");
  if (lines == nullptr) throw std::runtime_error("cannot read the trace");
  char* line = nullptr;
  std::size_t room = 0;
  while (::getline(&line, &room, lines) > 0) CountLine(line, trace);
  std::free(line);
  std::fclose(lines);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  trace.status = ExitStatus(status);
  return trace;
}

bool OnPath(const std::string& name) {
  return !Resolve(name).empty();
}

}  // namespace bench
