/*
 * Runs a program in a folder with standard output connected in a chosen way, and returns what it
 * wrote and how it ended. The child sets up its own descriptors, limits and environment before
 * exec, while the parent polls its exit and its output under a deadline and a size limit. Around
 * that core stand the choice of the program from the environment, the parsing of the failure
 * report that ends an output, and the reading of strace files. The trace helpers depend on the
 * output name that the run recorded, so a trace must be read with the result of the same run.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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
#include <regex>
#include <sstream>
#include <stdexcept>

namespace blackbox {
namespace {

// strace, following every process and thread into a file of its own, naming
// the file behind each descriptor and no data.
std::vector<std::string> TracePrefix(const std::string& trace) {
  // With -ff each process writes to the trace name plus its process id, which is the pattern
  // SyscallLines looks for. It also keeps a call on one line, since no other process's calls can
  // break into it.
  return {"strace", "-f", "-ff", "-qq", "-y", "-s", "0", "-e", "signal=none", "-o", trace};
}

// A command given in the options is used as it stands, without tracer or launcher. Otherwise the
// words are tracer, launcher, program, arguments: with a launcher "wine" and one argument "x", the
// program runs as "wine PROGRAM x", after strace when a trace is asked for. The launcher is split
// at white space, so none of its words can contain a space.
std::vector<std::string> CommandLine(const TOptions& options) {
  if (!options.command.empty()) return options.command;
  std::vector<std::string> words;
  if (!options.syscallTrace.empty()) words = TracePrefix(options.syscallTrace);
  if (const char* launcher = std::getenv("CELDUMP_LAUNCHER")) {
    std::istringstream in(launcher);
    for (std::string word; in >> word;) words.push_back(word);
  }
  words.push_back(options.program.empty() ? ProgramPath() : options.program);
  for (const std::string& word : options.arguments) words.push_back(word);
  return words;
}

// An exit code lies in 0 to 255, so -1 cannot be mistaken for one; it stands for an end by a
// signal.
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

// Gives 0 while the file does not exist, which is normal just after the fork, before the child has
// opened it.
std::uintmax_t SizeOf(const std::string& path) {
  struct stat status = {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

// How often the size of an output file is looked at while the program runs.
constexpr int kFileWatchMilliseconds = 20;

// A variable that is set but empty counts as not set.
std::string FromEnvironment(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

}  // namespace

std::string ProgramPath() {
  return FromEnvironment("CELDUMP_PROGRAM", CELDUMP_PROGRAM);
}

std::string BitmapCheckPath() {
  return FromEnvironment("CELDUMP_BITMAP_CHECK", CELDUMP_BITMAP_CHECK);
}

std::string FaultsProgram() {
  // The built test build goes with the built program only.
  const std::string builtOne =
      FromEnvironment("CELDUMP_PROGRAM", "").empty() ? CELDUMP_FAULTS_PROGRAM : "";
  return FromEnvironment("CELDUMP_FAULTS_PROGRAM", builtOne.c_str());
}

TRun Run(const std::string& dir, TOutput output, const TOptions& options) {
  const std::vector<std::string> words = CommandLine(options);
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must stay unchanged until the child has
  // called exec.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  TTempDir capture;
  const std::string outFile = capture.File("stdout");
  const std::string errFile = capture.File("stderr");

  int pipeEnds[2] = {-1, -1};
  int terminal = -1;
  std::string slaveName;
  if (output == TOutput::kPipe || output == TOutput::kClosedPipe) {
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
  }
  // With the read end gone before the fork, even the program's first write finds no reader.
  if (output == TOutput::kClosedPipe) {
    ::close(pipeEnds[0]);
    pipeEnds[0] = -1;
  }
  if (output == TOutput::kTerminal) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
      throw std::runtime_error("pseudo-terminal");
    }
    slaveName = ::ptsname(terminal);
  }
  // The child opens this file without O_CREAT, so it must exist beforehand.
  if (output == TOutput::kReadOnly) WriteAll(outFile, "");

  TRun run;
  // The name is written as strace -y shows the descriptor, because OutputWrites compares the two
  // as text. A pipe, for instance, appears as pipe:[INODE].
  switch (output) {
    case TOutput::kFile:
    case TOutput::kReadOnly:
      run.outputName = std::filesystem::weakly_canonical(outFile).string();
      break;
    case TOutput::kPipe:
    case TOutput::kClosedPipe: {
      struct stat status;
      if (::fstat(pipeEnds[1], &status) == 0) {
        run.outputName = "pipe:[" + std::to_string(status.st_ino) + "]";
      }
      break;
    }
    case TOutput::kTerminal:
      run.outputName = slaveName;
      break;
    case TOutput::kClosed:
      break;
    case TOutput::kDevFull:
      run.outputName = "/dev/full";
      break;
  }

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    // A process group of its own (a session, for the terminal), so that the
    // program and whatever it starts can be stopped together.
    if (output != TOutput::kTerminal) ::setpgid(0, 0);
    // From here on a failed setup shows as an exit status: 126 when the folder cannot be entered,
    // 127 when the program cannot be started.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    switch (output) {
      case TOutput::kFile:
        ::dup2(::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        break;
      case TOutput::kPipe:
      case TOutput::kClosedPipe:
        ::dup2(pipeEnds[1], 1);
        break;
      // setsid fails for the leader of a process group, which is why setpgid was left out for a
      // terminal. Raw mode keeps the terminal from turning each line feed into carriage return and
      // line feed, so the captured bytes are those the program wrote.
      case TOutput::kTerminal: {
        ::setsid();
        const int slave = ::open(slaveName.c_str(), O_RDWR);
        termios mode{};
        ::tcgetattr(slave, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
        ::dup2(slave, 1);
        break;
      }
      case TOutput::kClosed:
        ::close(1);
        break;
      case TOutput::kDevFull:
        ::dup2(::open("/dev/full", O_WRONLY), 1);
        break;
      case TOutput::kReadOnly:
        ::dup2(::open(outFile.c_str(), O_RDONLY), 1);
        break;
    }
    // The limits are set in the child alone, so the test process keeps its own. A value of 0
    // leaves the inherited limit.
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
    // These come after the sanitizer flags, so a test that sets ASAN_OPTIONS itself replaces them.
    for (const std::string& pair : options.environment) {
      const std::size_t equals = pair.find('=');
      ::setenv(pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str(), 1);
    }
    // Drops the pipe ends, the terminal's descriptors and whatever else the test process had open
    // in this range, leaving the program its three standard descriptors. A spare write end would
    // delay the end of file.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }

  // Watches the program until it has ended and its output is read to the
  // end, and stops it at the time limit or when it writes too much, however
  // standard output is connected: the waits are polls that end at the
  // deadline, never a read or a wait that could block for ever.
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  // Stays -1 unless there is a pipe to read or a terminal; the loop then waits for the exit alone.
  int source = output == TOutput::kPipe ? pipeEnds[0] : terminal;
  // A pidfd polls readable once the process has ended, so one poll can wait for the exit and the
  // output together.
  const int exitWatch = ::pidfd_open(child, 0);
  if (exitWatch < 0) throw std::runtime_error("pidfd_open");
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  std::string streamed;
  std::string stopped;
  bool ended = false;
  int raw = 0;
  // Both conditions are needed: output may still be buffered after the exit, and a process the
  // program started may hold the pipe open after it. In that second case the deadline ends the
  // loop.
  while (!ended || source >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      stopped =
          "still running after " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(options.timeLimit).count()) +
          " ms";
      break;
    }
    const std::uintmax_t written = output == TOutput::kFile ? SizeOf(outFile) : streamed.size();
    if (written > options.outputLimit) {
      stopped = "it wrote more than " + std::to_string(options.outputLimit) + " bytes";
      break;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (!ended) watched[count++] = {exitWatch, POLLIN, 0};
    if (source >= 0) watched[count++] = {source, POLLIN, 0};
    // The cast rounds down, so with 0.4 ms left it gives 0 and the loop would spin; the added 1
    // makes it wait 1 ms.
    long wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // No descriptor here reports that a file has grown, so the poll wakes regularly to let the
    // size be checked again.
    if (output == TOutput::kFile) wait = std::min<long>(wait, kFileWatchMilliseconds);
    if (::poll(watched, count, static_cast<int>(wait)) < 0 && errno != EINTR) {
      throw std::runtime_error("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event leads to a read, including a hang-up without POLLIN, since the read is what
      // reveals the end of the stream.
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == exitWatch) {
        ended = ::waitpid(child, &raw, WNOHANG) == child;
        continue;
      }
      char chunk[65536];
      // Never takes more than the limit from a pipe: with a limit of 100000 and 65536 bytes
      // already read, the next read asks for 34464.
      const std::size_t want = output == TOutput::kPipe
                                   ? std::min(sizeof chunk, options.pipeReadLimit - streamed.size())
                                   : sizeof chunk;
      const ssize_t got = ::read(source, chunk, want);
      if (got > 0) streamed.append(chunk, static_cast<std::size_t>(got));
      // End of file, or EIO once a terminal's other side is closed; or the
      // reader of a pipe has taken what it wants and leaves.
      const bool done = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN) ||
                        (output == TOutput::kPipe && streamed.size() >= options.pipeReadLimit);
      if (done) {
        ::close(source);
        source = -1;
      }
    }
  }
  // The group is killed to reach what the program started. The child is killed by its own id too,
  // as it may not have made its group yet.
  if (!stopped.empty()) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    // A child already reaped in the loop must not be waited for again.
    if (!ended) ::waitpid(child, &raw, 0);
    if (source >= 0) ::close(source);
    const std::string stoppedProgram = !options.command.empty()  ? options.command.front()
                                       : options.program.empty() ? ProgramPath()
                                                                 : options.program;
    // A non-fatal failure, so the caller still receives the run with what was captured.
    ADD_FAILURE() << ModuleName(stoppedProgram) << " was stopped: " << stopped
                  << " (standard output " << OutputName(output) << ")";
  }
  ::close(exitWatch);

  run.stopped = stopped;
  // A stopped run and one ended by a signal both give -1; the stopped text tells them apart.
  run.status = stopped.empty() ? Status(raw) : -1;
  run.out = streamed;
  // The file is read once the program has ended. For the read-only case this shows whether
  // anything reached it.
  if (output == TOutput::kFile || output == TOutput::kReadOnly) {
    const std::vector<std::uint8_t> bytes = ReadAll(outFile);
    run.out.assign(bytes.begin(), bytes.end());
  }
  const std::vector<std::uint8_t> err = ReadAll(errFile);
  run.err.assign(err.begin(), err.end());
  return run;
}

// Keeps a copy of the bytes, against which RunIt compares the volume after the run.
void VolumeTest::WriteVolume(const volume::Bytes& bytes) {
  written = bytes;
  volume::WriteBytesToFile(Volume(), bytes);
}

TRun VolumeTest::RunIt(TOutput output) {
  TRun run = blackbox::Run(dir.path.string(), output);
  EXPECT_EQ(run.err, "") << "nothing may go to standard error";
  // The comparison is skipped only when no bytes were written and no volume stands there. A volume
  // that appears during the run with bytes in it therefore fails too.
  if (!written.empty() || std::filesystem::is_regular_file(Volume())) {
    EXPECT_TRUE(ReadAll(Volume()) == written) << "the volume was changed";
  }
  return run;
}

// Splits at either kind of slash, so "C:\dir\a.exe" gives "a.exe" on a system with forward slashes
// as well.
std::string ModuleName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The groups are class, module, address and message. The first line ends in a bare line feed and
// the second in carriage return and line feed, and both must match exactly.
const std::regex& ReportPattern() {
  static const std::regex pattern(
      "Exception ([A-Za-z]+) in module ([^ ]+) at ([0-9A-F]{8})\\.\n([^\r\n]*)\r\n$");
  return pattern;
}

}  // namespace

bool IsFailureReport(const std::string& text, const std::string& className,
                     const std::string& message, const std::string& module) {
  std::smatch match;
  if (!std::regex_search(text, match, ReportPattern())) return false;
  // The length check holds the report to the very end of the text, whatever the regex library lets
  // $ match. The message is passed without its full stop: "File access denied" matches "File
  // access denied." in the output.
  return match.position(0) + match.length(0) == static_cast<long>(text.size()) &&
         match[1] == className && match[2] == module && match[4] == message + ".";
}

std::string ReportLocation(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, ReportPattern())) return "";
  return match[3];
}

// Output without a report is returned whole, so a listing can be compared the same way for runs
// that succeed and runs that fail.
std::string ListingPart(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match, ReportPattern())) return out;
  return out.substr(0, static_cast<std::size_t>(match.position(0)));
}

bool UnderWine() {
  const std::string path = ProgramPath();
  const char* launcher = std::getenv("CELDUMP_LAUNCHER");
  // The size test keeps the subtraction below from wrapping around on a short path.
  return launcher != nullptr && *launcher != '\0' && path.size() > 4 &&
         path.compare(path.size() - 4, 4, ".exe") == 0;
}

bool UnderNode() {
  const std::string path = ProgramPath();
  const char* launcher = std::getenv("CELDUMP_LAUNCHER");
  return launcher != nullptr && *launcher != '\0' && path.size() > 3 &&
         path.compare(path.size() - 3, 3, ".js") == 0;
}

// Each write is wrapped separately in the sequences that hide and show the cursor, so two writes
// give two pairs and the division into writes matters.
std::string WineConsoleBytes(const std::vector<std::string>& writes) {
  std::string bytes;
  for (const std::string& text : writes) bytes += "\x1b[?25l" + text + "\x1b[?25h";
  return bytes;
}

bool ProgramRunsAsRoot() {
  return ::geteuid() == 0 && !UnderWine();
}

bool PrivateMountNamespace() {
  // Without root the chain stops before anything changes. The recursive private flag keeps later
  // mounts from spreading back to the namespace the process came from.
  return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::map<std::string, volume::Bytes> DirectoryFiles(const std::string& dir) {
  std::map<std::string, volume::Bytes> files;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(item.path(), ignored)) continue;
    files[item.path().filename().string()] = ReadAll(item.path().string());
  }
  return files;
}

// Takes files named after the trace plus a dot, so "trace.12" belongs to "trace" and "trace2.12"
// does not. Lines keep their order within a process, but the files follow one another by name, not
// by time.
std::vector<std::string> SyscallLines(const std::string& trace) {
  namespace fs = std::filesystem;
  const fs::path prefix(trace);
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(prefix.parent_path())) {
    const std::string name = item.path().filename().string();
    if (name.rfind(prefix.filename().string() + ".", 0) == 0) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const fs::path& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

std::vector<long> OutputWrites(const std::string& trace, const TRun& run) {
  // write(1</path>, ""..., 128) = 128, and the same for writev and pwrite64.
  static const std::regex pattern(
      R"(^(write|writev|pwrite64|pwritev2?)\(\d+<(.*?)>, .*\) += (-?\d+))");
  std::vector<long> writes;
  for (const std::string& line : SyscallLines(trace)) {
    std::smatch match;
    // The output is recognised by its name and not by descriptor 1, so writes through a duplicate
    // count as well. The value kept is the call's result: 128 for a full write of 128 bytes, -1
    // for a failed one.
    if (std::regex_search(line, match, pattern) && match[2] == run.outputName) {
      writes.push_back(std::stol(match[3]));
    }
  }
  return writes;
}

}  // namespace blackbox
