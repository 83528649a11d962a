#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "programs.h"
#include "testing/byte_difference.h"
#include "testing/refused_calls.h"
#include "testing/traced_calls.h"

namespace blackbox {
namespace {

std::vector<std::string> CommandLine(const TOptions& options) {
  if (!options.command.empty()) return options.command;
  std::vector<std::string> words;
  if (!options.syscallTrace.empty()) words = syscalls::TraceCommand(options.syscallTrace);
  if (const char* launcher = std::getenv("CELDUMP_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.push_back(options.program.empty() ? ProgramPath() : options.program);
  for (const std::string& word : options.arguments) words.push_back(word);
  return words;
}

int Status(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

const char* OutputName(TOutput output) {
  switch (output) {
    case TOutput::kFile:
      return "a file";
    case TOutput::kPipe:
      return "a pipe";
    case TOutput::kTerminal:
      return "a terminal";
    case TOutput::kClosedPipe:
      return "a pipe nobody reads";
    case TOutput::kClosed:
      return "closed";
    case TOutput::kDevFull:
      return "/dev/full";
    case TOutput::kReadOnly:
      return "a file open for reading only";
  }
  return "?";
}

std::uintmax_t SizeOf(const std::string& path) {
  struct stat status = {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

// How often the size of an output file is looked at while the program runs.
constexpr int kFileWatchMilliseconds = 20;

// Standard output as the program gets it and as the harness reads it back.
struct TStdOutput {
  TOutput kind = TOutput::kFile;
  // kFile, kReadOnly: the file that is standard output, read when the run ends.
  std::string file;
  // The program's descriptor 1, opened here; -1 for kClosed and kTerminal
  // (the program's process opens the terminal itself, to make it its own).
  int programEnd = -1;
  // kTerminal: the terminal's device.
  std::string terminal;
  // What the harness reads while the program runs: the pipe's other end
  // (kPipe) or the terminal's master side (kTerminal); -1 otherwise.
  int readerEnd = -1;
  // As strace -y names it (TRun::outputName).
  std::string name;
};

int OpenOrThrow(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

std::string PipeName(int end) {
  struct stat status;
  return ::fstat(end, &status) == 0 ? "pipe:[" + std::to_string(status.st_ino) + "]" : "";
}

// Step 1: makes standard output of the kind asked for; `file` is where a
// file output goes.
TStdOutput SetUpStdOutput(TOutput kind, const std::string& file) {
  TStdOutput out;
  out.kind = kind;
  switch (kind) {
    case TOutput::kFile:
      out.file = file;
      out.programEnd = OpenOrThrow(file, O_WRONLY | O_CREAT | O_TRUNC);
      out.name = std::filesystem::weakly_canonical(file).string();
      break;
    case TOutput::kReadOnly:
      out.file = file;
      WriteAll(file, "");
      out.programEnd = OpenOrThrow(file, O_RDONLY);
      out.name = std::filesystem::weakly_canonical(file).string();
      break;
    case TOutput::kPipe:
    case TOutput::kClosedPipe: {
      int ends[2] = {-1, -1};
      if (::pipe(ends) != 0) throw std::runtime_error("pipe");
      out.programEnd = ends[1];
      if (kind == TOutput::kPipe) {
        out.readerEnd = ends[0];
      } else {
        ::close(ends[0]);
      }
      out.name = PipeName(ends[1]);
      break;
    }
    case TOutput::kTerminal: {
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("pseudo-terminal");
      }
      out.readerEnd = master;
      out.terminal = ::ptsname(master);
      out.name = out.terminal;
      break;
    }
    case TOutput::kClosed:
      break;
    case TOutput::kDevFull:
      out.programEnd = OpenOrThrow("/dev/full", O_WRONLY);
      out.name = "/dev/full";
      break;
  }
  return out;
}

// In the program's process: standard output as `out` says. A terminal becomes
// the controlling terminal of the program's session, in raw mode.
void ConnectStdOutput(const TStdOutput& out) {
  if (out.kind == TOutput::kTerminal) {
    ::setsid();
    const int slave = ::open(out.terminal.c_str(), O_RDWR);
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    ::dup2(slave, 1);
  } else if (out.programEnd >= 0) {
    ::dup2(out.programEnd, 1);
  } else {
    ::close(1);
  }
}

// In the program's process: the limits and the environment of TOptions.
void ApplyOptions(const TOptions& options) {
  if (options.fileSizeLimit != 0) {
    const rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.openFileLimit != 0) {
    const rlimit limit = {options.openFileLimit, options.openFileLimit};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (!options.syscallTrace.empty()) {
    // The sanitizers' leak check cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string flags = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", flags.c_str(), 1);
  }
  for (const std::string& pair : options.environment) {
    const std::size_t equals = pair.find('=');
    ::setenv(pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str(), 1);
  }
}

// Step 2: starts the program in `dir`, its standard input /dev/null, its
// standard error the file `errFile`.
pid_t Start(const std::string& dir, const TStdOutput& out, const std::string& errFile,
            const TOptions& asked) {
  TOptions options = asked;
  if (options.refusal.error != 0 && UnderNode() && options.command.empty()) {
    // Node's own calls on descriptors of its own would meet the filter too:
    // the preload refuses the program's calls in node instead.
    options.environment.push_back("NODE_OPTIONS=--require \"" + NodeRefusalsPath() + "\"");
    options.environment.push_back(std::string("CELDUMP_REFUSED=") +
                                  refused::CallName(options.refusal.call) + ":" +
                                  ::strerrorname_np(options.refusal.error));
    options.refusal = {};
  }
  const std::vector<std::string> words = CommandLine(options);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    // A process group of its own (a session, for the terminal), so that the
    // program and whatever it starts can be stopped together.
    if (out.kind != TOutput::kTerminal) ::setpgid(0, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ConnectStdOutput(out);
    ApplyOptions(options);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    if (options.closedStdInput) ::close(0);
    if (options.closedStdError) ::close(2);
    if (!refused::Refuse(options.refusal)) {
      ::_exit(126);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (out.programEnd >= 0) ::close(out.programEnd);
  return child;
}

// How the program's run went, as the watch saw it.
struct TWatch {
  std::string streamed;  // what was read from a pipe or a terminal
  std::string stopped;   // why the harness stopped the program, or ""
  bool ended = false;    // the program has ended and been waited for
  int raw = 0;           // its wait status
};

// Reads what the program has written to the pipe or the terminal; closes the
// reader's end at the end of the output, or when the reader of a pipe has
// taken what it wants and leaves.
void ReadOutput(TStdOutput& out, const TOptions& options, std::string& streamed) {
  char chunk[65536];
  const std::size_t want = out.kind == TOutput::kPipe
                               ? std::min(sizeof chunk, options.pipeReadLimit - streamed.size())
                               : sizeof chunk;
  const ssize_t got = ::read(out.readerEnd, chunk, want);
  if (got > 0) streamed.append(chunk, static_cast<std::size_t>(got));
  // End of file, or EIO once a terminal's other side is closed.
  const bool done = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN) ||
                    (out.kind == TOutput::kPipe && streamed.size() >= options.pipeReadLimit);
  if (done) {
    ::close(out.readerEnd);
    out.readerEnd = -1;
  }
}

// Step 3: watches the program until it has ended and its output is read to
// the end, or until the time limit or the output limit is passed (then
// TWatch::stopped says which), however standard output is connected: the
// waits are polls that end at the deadline, never a read or a wait that could
// block for ever.
TWatch Watch(pid_t child, TStdOutput& out, const TOptions& options) {
  const int exitWatch = ::pidfd_open(child, 0);
  if (exitWatch < 0) throw std::runtime_error("pidfd_open");
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  TWatch watch;
  while (!watch.ended || out.readerEnd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      watch.stopped =
          "still running after " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(options.timeLimit).count()) +
          " ms";
      break;
    }
    const std::uintmax_t written =
        out.kind == TOutput::kFile ? SizeOf(out.file) : watch.streamed.size();
    if (written > options.outputLimit) {
      watch.stopped = "it wrote more than " + std::to_string(options.outputLimit) + " bytes";
      break;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (!watch.ended) watched[count++] = {exitWatch, POLLIN, 0};
    if (out.readerEnd >= 0) watched[count++] = {out.readerEnd, POLLIN, 0};
    long wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (out.kind == TOutput::kFile) wait = std::min<long>(wait, kFileWatchMilliseconds);
    if (::poll(watched, count, static_cast<int>(wait)) < 0 && errno != EINTR) {
      throw std::runtime_error("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == exitWatch) {
        watch.ended = ::waitpid(child, &watch.raw, WNOHANG) == child;
      } else {
        ReadOutput(out, options, watch.streamed);
      }
    }
  }
  ::close(exitWatch);
  return watch;
}

// Step 4, when the watch stopped the program: ends it and everything it
// started, and fails the test saying why.
void Stop(pid_t child, TWatch& watch, TStdOutput& out, const TOptions& options) {
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  if (!watch.ended) ::waitpid(child, &watch.raw, 0);
  if (out.readerEnd >= 0) ::close(out.readerEnd);
  out.readerEnd = -1;
  const std::string program = !options.command.empty()  ? options.command.front()
                              : options.program.empty() ? ProgramPath()
                                                        : options.program;
  ADD_FAILURE() << ModuleName(program) << " was stopped: " << watch.stopped << " (standard output "
                << OutputName(out.kind) << ")";
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Step 5: what the run left: its exit status, standard output (the file's
// bytes, or what was read while it ran) and standard error.
TRun Collect(const TStdOutput& out, const std::string& errFile, const TWatch& watch) {
  TRun run;
  run.status = watch.stopped.empty() ? Status(watch.raw) : -1;
  run.out = out.file.empty() ? watch.streamed : Text(ReadAll(out.file));
  run.err = Text(ReadAll(errFile));
  run.outputName = out.name;
  run.stopped = watch.stopped;
  return run;
}

}  // namespace

TRun Run(const std::string& dir, TOutput output, const TOptions& asked) {
  // What the folder needs first, so that the test's own pairs win.
  TOptions options = asked;
  std::vector<std::string> needed = FolderNeeds(dir).environment;
  options.environment.insert(options.environment.begin(), needed.begin(), needed.end());
  TTempDir capture;
  TStdOutput out = SetUpStdOutput(output, capture.File("stdout"));
  const std::string errFile = capture.File("stderr");
  const pid_t child = Start(dir, out, errFile, options);
  TWatch watch = Watch(child, out, options);
  if (!watch.stopped.empty()) Stop(child, watch, out, options);
  return Collect(out, errFile, watch);
}

void VolumeTest::WriteVolume(const volume::Bytes& bytes) {
  written = bytes;
  volume::WriteBytesToFile(Volume(), bytes);
}

TRun VolumeTest::RunIt(TOutput output) {
  TRun run = blackbox::Run(dir.path.string(), output);
  EXPECT_EQ(run.err, "") << "nothing may go to standard error";
  if (!written.empty() || std::filesystem::is_regular_file(Volume())) {
    EXPECT_TRUE(ReadAll(Volume()) == written)
        << "the volume was changed: " << bytes::Difference(ReadAll(Volume()), written);
  }
  return run;
}

TReferenceRun ReferenceRun(const volume::Bytes& bytes) {
  TTempDir dir;
  volume::WriteBytesToFile(dir.File(kVolumeName), bytes);
  TReferenceRun reference;
  reference.run = Run(dir.path.string());
  reference.files = FilesBesideVolume(dir.path.string());
  return reference;
}

std::vector<long> OutputWrites(const std::string& trace, const TRun& run) {
  std::vector<long> writes;
  for (const std::string& line : syscalls::TraceLines(trace)) {
    syscalls::TTracedCall call;
    if (syscalls::ReadTracedCall(line, call) && call.kind == syscalls::TCallKind::kWrite &&
        !call.descriptor.empty() && call.path == run.outputName) {
      writes.push_back(static_cast<long>(call.result));
    }
  }
  return writes;
}

}  // namespace blackbox
