// Starts one program for the benchmark's timed runs and tells its figures:
//
//   measured_start PROGRAM [ARG...]
//
// with descriptor 3 open for writing. It runs PROGRAM (a path) as its own
// child, with this process's working directory and standard descriptors,
// waits for it, and writes one line to descriptor 3: the exit status (-1 when
// the program did not exit), its wall, user and system seconds, its peak
// resident memory in KiB (wait4), and this starter's own resident memory at
// the fork in KiB.
//
// Why a starter: the kernel's peak of a process counts the memory it had
// before its exec, the copy of its parent's that a fork makes included (and
// posix_spawn or vfork hand the parent's own memory over). Forked from the
// benchmark, which holds volumes of tens of MiB, a program of 2 MiB would be
// reported at the benchmark's size. This starter is small and links the C
// library alone, so the program's figure is its own: the most it can owe to
// the starter is the starter's size at the fork, about 1 MiB.
//
// Exit status 0 once the line is written, 2 on a wrong command line, 126 when
// the program could not be started or waited for.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/usage.h"

namespace {

constexpr int kFiguresFd = 3;

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double Now() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// This process's resident memory now, in KiB (its getrusage peak would count
// the memory of the process it was forked from); 0 when it cannot be read.
long ResidentKiB() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  long size = 0;
  long resident = 0;
  if (got <= 0 || std::sscanf(text, "%ld %ld", &size, &resident) != 2) return 0;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

constexpr char kUsage[] =
    "usage: measured_start PROGRAM [ARG...]\n"
    "Runs PROGRAM as its child and writes its figures to descriptor 3 (the benchmark's starter).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && tool::IsHelp(argv[1])) tool::Help(kUsage);
  if (argc < 2) tool::Misuse("measured_start", "missing argument", "", kUsage);
  if (tool::IsOption(argv[1])) tool::Misuse("measured_start", "unknown option ", argv[1], kUsage);
  // The program does not inherit the figures' descriptor.
  if (::fcntl(kFiguresFd, F_SETFD, FD_CLOEXEC) != 0) return 126;
  const long starterKiB = ResidentKiB();
  const double start = Now();
  const pid_t child = ::fork();
  if (child < 0) return 126;
  if (child == 0) {
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  rusage usage;
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 126;
  }
  const double wall = Now() - start;
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  char line[160];
  const int length =
      std::snprintf(line, sizeof line, "%d %.6f %.6f %.6f %ld %ld\n", exitStatus, wall,
                    Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, starterKiB);
  if (length <= 0 || ::write(kFiguresFd, line, static_cast<std::size_t>(length)) != length)
    return 126;
  return 0;
}
