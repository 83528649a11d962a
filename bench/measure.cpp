/*
 * Runs a command in a child process and turns what comes back through a pipe into figures: one
 * line from the starter for RunTimed, a line per system call from strace for RunTraced. Both keep
 * the same order: make the pipe, Prepare, fork, Exec in the child, close the parent's write end,
 * read to the end, then wait. Waiting before reading could hang, since a child blocked on a full
 * pipe never exits. The functions share no variables, so runs from several threads do not mix
 * their counts.
 */
#include "bench/measure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "testing/traced_calls.h"
#include "testing/volume_builder.h"

namespace bench {
namespace {

// Everything the child needs, made before the fork: between fork and exec the
// child of a threaded process may only make system calls.
struct TPrepared {
  // argv points into these strings, so they must not change once it is filled. Moving the struct
  // keeps the pointers good, because the vector hands over its buffer; a copy's argv would still
  // point into the original.
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::string program;
};

// Returns "" when no directory of PATH has an executable of that name. A name with a slash is
// returned unchecked, so a wrong one shows only when the exec fails.
std::string Resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // For "/usr/bin:/bin", 13 characters long, start goes 0, 9, 14: the last directory ends at the
  // text's size, and the step past it ends the loop.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A program that is not found throws here, in the parent, before there is a child to wait for. The
// program keeps its argv[0] as given; only the path for execv is the resolved one.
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
  // Opened before the chdir, so relative output paths count from the parent's directory, not from
  // command.dir.
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = OpenOutput(command.stdoutPath);
  const int err = OpenOutput(command.stderrPath);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(err, 2) < 0 || ::chdir(command.dir.c_str()) != 0) {
    ::_exit(126);
  }
  // dup2 clears close-on-exec on the copy it makes, but does nothing when both descriptors are the
  // same. A pipe end that already is 3 therefore needs its flag cleared by hand, or the exec would
  // close it.
  if (traceFd == 3) {
    if (::fcntl(3, F_SETFD, 0) != 0) ::_exit(126);
  } else if (traceFd >= 0 && ::dup2(traceFd, 3) < 0) {
    ::_exit(126);
  }
  ::execv(prepared.program.c_str(), prepared.argv.data());
  ::_exit(127);
}

// -1 stands for a child ended by a signal and cannot be mistaken for an exit status, which is 0 to
// 255.
int ExitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file a call was made on: "volume", "bitmap", "stdout", "folder" (the
// working directory, asked by its name), or "" for anything else.
std::string FileClass(const syscalls::TTracedCall& call) {
  // These two kinds are known by their path alone; any other call needs a descriptor to be
  // attributed.
  const bool byName =
      call.kind == syscalls::TCallKind::kOpen || call.kind == syscalls::TCallKind::kNameStatus;
  if (!byName) {
    if (call.descriptor.empty()) return "";
    // Tested before the path, so that output sent to a file still counts as stdout whatever that
    // file is called.
    if (call.descriptor == "1") return "stdout";
  }
  if (call.kind == syscalls::TCallKind::kNameStatus && call.path == ".") return "folder";
  if (EndsWith(call.path, std::string("/") + volume::kVolumeName) ||
      call.path == volume::kVolumeName) {
    return "volume";
  }
  if (EndsWith(call.path, ".bmp")) return "bitmap";
  return "";
}

// Adds one line of the trace to the counts; a line ReadTracedCall does not accept leaves them
// unchanged.
void CountLine(const std::string& line, TTrace& trace) {
  syscalls::TTracedCall call;
  if (!syscalls::ReadTracedCall(line, call)) return;
  const std::string file = FileClass(call);
  if (file.empty()) {
    ++trace.otherCalls[call.name];
    return;
  }
  if (call.kind == syscalls::TCallKind::kNone) {
    // A call the model has no request for keeps its own name, so that it
    // shows as a difference.
    ++trace.calls[file + " " + call.name];
    return;
  }
  std::string whence;
  if (call.kind == syscalls::TCallKind::kSeek) {
    if (call.arguments.find("SEEK_CUR") != std::string::npos) whence = "SEEK_CUR";
    if (call.arguments.find("SEEK_SET") != std::string::npos) whence = "SEEK_SET";
  }
  ++trace.calls[CallKey(file, call.kind, whence)];
  // A failed write has a negative result, which the cast would turn into a huge number of bytes.
  if (call.kind == syscalls::TCallKind::kWrite && call.result > 0) {
    (file == "stdout" ? trace.stdoutBytes : trace.bitmapBytes) +=
        static_cast<std::uint64_t>(call.result);
  }
}

}  // namespace

TRunFigures RunTimed(const TCommand& command, const std::string& starter) {
  // The starter writes its one line of figures to its descriptor 3, the
  // write end of a pipe.
  int ends[2];
  // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a write end
  // left open there would hold back the end of the data.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  TCommand started = command;
  // The starter runs a path without searching PATH, so it gets the resolved one in place of
  // argv[0], followed by the command's other arguments.
  started.argv = {starter, Prepare(command).program};
  started.argv.insert(started.argv.end(), command.argv.begin() + 1, command.argv.end());
  const TPrepared prepared = Prepare(started);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) Exec(started, prepared, ends[1]);
  ::close(ends[1]);
  std::string line;
  char buffer[256];
  // read gives 0 only when every copy of the write end is closed, which is why the parent closes
  // its own first.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  TRunFigures figures;
  long long peak = 0;
  long long starterPeak = 0;
  // The status tested here is the starter's. The program's own comes as the first field of the
  // line, so a program that fails still yields figures.
  if (ExitStatus(status) != 0 ||
      std::sscanf(line.c_str(), "%d %lf %lf %lf %lld %lld", &figures.status, &figures.wall,
                  &figures.user, &figures.system, &peak, &starterPeak) != 6) {
    throw std::runtime_error("the starter " + starter + " gave no figures for " + command.argv[0] +
                             " (its exit status " + std::to_string(ExitStatus(status)) + ")");
  }
  figures.peakResidentKiB = peak;
  figures.starterResidentKiB = starterPeak;
  return figures;
}

TTrace RunTraced(const TCommand& command) {
  // strace writes the trace to its descriptor 3, the write end of a pipe.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  TCommand traced = command;
  // /dev/fd/3 names the pipe end that Exec puts at descriptor 3.
  traced.argv = syscalls::TraceCommand("/dev/fd/3", syscalls::TTraceFiles::kOne);
  traced.argv.insert(traced.argv.end(), command.argv.begin(), command.argv.end());
  const TPrepared prepared = Prepare(traced);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) Exec(traced, prepared, ends[1]);
  ::close(ends[1]);

  TTrace trace;
  // From here the stream owns ends[0], and fclose closes it.
  std::FILE* lines = ::fdopen(ends[0], "r");
  if (lines == nullptr) throw std::runtime_error("cannot read the trace");
  char* line = nullptr;
  std::size_t room = 0;
  // getline allocates the buffer and enlarges it as needed, so one free after the loop is enough.
  for (ssize_t length; (length = ::getline(&line, &room, lines)) > 0;) {
    std::string text(line, static_cast<std::size_t>(length));
    if (text.back() == '\n') text.pop_back();
    CountLine(text, trace);
  }
  std::free(line);
  std::fclose(lines);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // strace exits with the status of the program it traced, so this is the command's own.
  trace.status = ExitStatus(status);
  return trace;
}

bool OnPath(const std::string& name) {
  return !Resolve(name).empty();
}

}  // namespace bench
