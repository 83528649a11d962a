// Every refusal a user can meet, made by the real system rather than the fault
// seam, and what the program says about it: the whole standard output (the
// listing before the report, then the report) and the exit status. A report
// after no listing line is about the volume; after at least one line, about a
// bitmap.
//
// Some cases need root (a mount in a private mount namespace, an immutable
// file, the program's own rule that a file without write permission bits is
// read-only for root too); some show what the kernel refuses only to ordinary
// users. Started as root, the suite runs twice (the second time as an
// unprivileged user, see main.cpp), and each case runs in the pass it needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "expected_files.h"
#include "harness.h"
#include "testing/byte_difference.h"
#include "testing/fault_trace.h"

namespace {

using blackbox::IsFailureReport;
using blackbox::ListingPart;
using blackbox::TFiles;
using blackbox::TOutput;
using blackbox::TRun;
using volume::Bytes;

// The program under test is built like this test (one build tree for both).
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// A plain entry, a picture of two cels, a plain entry: a failure at the first
// bitmap comes after two listing lines.
std::vector<volume::TEntry> Entries() {
  volume::TPicture picture;
  picture.palette.colours = {{200, 100, 50}, {1, 2, 3}};
  picture.cels = {{.width = 4, .height = 2}, {.width = 3, .height = 3}};
  return {volume::PlainEntry(20), volume::PictureEntry(picture), volume::PlainEntry(30)};
}

// What a case leaves to undo, undone when the case ends however it ends.
struct TContext {
  TTempDir dir;
  pid_t running = -1;     // a program started on the volume's file
  bool mounted = false;   // something is mounted on dir
  std::string immutable;  // a file with the immutable flag
  blackbox::TOptions options;

  ~TContext() {
    if (running > 0) {
      ::kill(running, SIGKILL);
      ::waitpid(running, nullptr, 0);
    }
    if (!immutable.empty()) SetImmutable(immutable, false);
    if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
  }

  std::string Volume() const { return dir.File("ressci.000"); }

  static bool SetImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
};

void WriteVolume(const TContext& c) {
  volume::WriteBytesToFile(c.Volume(), volume::BuildVolume(Entries()));
}

// Starts the program file `path` (a copy of sleep) and returns once it runs.
pid_t StartProgram(const std::string& path) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    ::execl(path.c_str(), path.c_str(), "600", static_cast<char*>(nullptr));
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(ends[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(ends[1]);
  int error = 0;
  // The pipe closes at a successful exec; a failed one writes its errno first.
  const ssize_t got = child > 0 ? ::read(ends[0], &error, sizeof error) : -1;
  ::close(ends[0]);
  if (got != 0) {
    if (child > 0) ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

enum class TWho {
  kAnyone,
  kRoot,          // the test must be root, and so is the program
  kUnprivileged,  // root would not be refused
};

struct TRefusal {
  const char* name;
  TWho who;
  const char* whyWho;  // why the case needs that user
  // Why wine cannot show the case, or nullptr.
  const char* notUnderWine;
  // Makes the folder; returns why the case cannot be made here, or "".
  std::string (*setUp)(TContext&);
  std::size_t listed;        // entries listed before the report
  std::size_t completeCels;  // bitmaps written whole before the failure
  const char* message;
  // The Windows program's message under wine where it differs, or nullptr.
  const char* wineMessage;
};

constexpr const char* kMountNamespace =
    "wine opens files through its wineserver, which does not see a mount made in the test's own "
    "mount namespace";

const TRefusal kRefusals[] = {
    {"ReadOnlyMountUnderTheVolume", TWho::kRoot, "it mounts in a private mount namespace",
     kMountNamespace,
     [](TContext& c) -> std::string {
       WriteVolume(c);
       const char* dir = c.dir.path.c_str();
       if (!blackbox::PrivateMountNamespace() ||
           ::mount(dir, dir, nullptr, MS_BIND, nullptr) != 0) {
         return "no private mount namespace here";
       }
       c.mounted = true;
       if (::mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
         return "the bind mount cannot be made read-only";
       }
       return "";
     },
     0, 0, "I/O error 19", nullptr},
    // Writing the file of a running program is refused (ETXTBSY): still so
    // on this kernel.
    {"VolumeIsARunningProgram", TWho::kAnyone, "", nullptr,
     [](TContext& c) -> std::string {
       std::filesystem::copy_file("/bin/sleep", c.Volume());
       ::chmod(c.Volume().c_str(), 0755);
       c.running = StartProgram(c.Volume());
       return c.running > 0 ? "" : "cannot start /bin/sleep from the test's folder";
     },
     0, 0, "I/O error 32", nullptr},
    {"TooManyOpenFilesForABitmap", TWho::kAnyone, "",
     "wine's own processes need more descriptors, and its handles count against its "
     "wineserver's limit, which every test shares",
     [](TContext& c) -> std::string {
       WriteVolume(c);
       if (kSanitizerBuild) {
         return "the sanitizers' runtime needs a descriptor of its own when the failure is "
                "raised";
       }
       if (blackbox::UnderNode()) {
         return "node holds descriptors of its own beyond the standard ones (its event loop, "
                "its threads): under so small a limit it cannot start";
       }
       // The standard descriptors and the volume. (With one fewer the
       // program cannot even be loaded: the loader needs a descriptor.)
       c.options.openFileLimit = 4;
       return "";
     },
     2, 0, "Too many open files", nullptr},
    {"LoopOfSymbolicLinks", TWho::kAnyone, "", nullptr,
     [](TContext& c) -> std::string {
       std::filesystem::create_symlink("loop", c.Volume());
       std::filesystem::create_symlink("ressci.000", c.dir.File("loop"));
       return "";
     },
     0, 0, "I/O error 1921", nullptr},
    {"DirectoryOfTheVolumesName", TWho::kAnyone, "", nullptr,
     [](TContext& c) -> std::string {
       std::filesystem::create_directory(c.Volume());
       return "";
     },
     0, 0, "File access denied", nullptr},
    // The kernel lets root write any file; the program's own rule refuses a
    // file without write permission bits to root as well.
    {"VolumeWithoutWritePermissionOpenedByRoot", TWho::kRoot,
     "the kernel lets root open the file; the program's own rule refuses it",
     "under wine the program runs as an unprivileged user",
     [](TContext& c) -> std::string {
       WriteVolume(c);
       ::chmod(c.Volume().c_str(), 0444);
       return "";
     },
     0, 0, "File access denied", nullptr},
    {"VolumeWithoutWritePermission", TWho::kUnprivileged,
     "here the kernel refuses the file; for root it is the program's own rule, which "
     "VolumeWithoutWritePermissionOpenedByRoot shows",
     nullptr,
     [](TContext& c) -> std::string {
       WriteVolume(c);
       ::chmod(c.Volume().c_str(), 0444);
       return "";
     },
     0, 0, "File access denied", nullptr},
    {"ImmutableVolume", TWho::kRoot, "only root may mark a file immutable",
     "the wine leg hands the folder to its user, and an immutable file cannot change owner",
     [](TContext& c) -> std::string {
       WriteVolume(c);
       if (!TContext::SetImmutable(c.Volume(), true)) {
         return "the file system of the temporary folder has no immutable flag";
       }
       c.immutable = c.Volume();
       return "";
     },
     0, 0, "File access denied", nullptr},
    {"FolderNotWritableForABitmap", TWho::kUnprivileged, "root may write into any folder", nullptr,
     [](TContext& c) -> std::string {
       WriteVolume(c);
       ::chmod(c.dir.path.c_str(), 0555);
       return "";
     },
     2, 0, "File access denied", nullptr},
    // A tmpfs with inodes for its root, the volume and one bitmap: the
    // second bitmap's create is refused whole.
    {"NoInodeLeftForTheNextBitmap", TWho::kRoot, "it mounts in a private mount namespace",
     kMountNamespace,
     [](TContext& c) -> std::string {
       if (!blackbox::PrivateMountNamespace() ||
           ::mount("tmpfs", c.dir.path.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3,mode=0777") != 0) {
         return "no private mount namespace here";
       }
       c.mounted = true;
       WriteVolume(c);
       return "";
     },
     2, 1, "I/O error 112", nullptr},
    // A refusal with no Windows counterpart: a socket cannot be opened
    // (ENXIO). Wine maps it to 433, a device that does not exist.
    {"SocketOfTheVolumesName", TWho::kAnyone, "", nullptr,
     [](TContext& c) -> std::string {
       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       if (c.Volume().size() >= sizeof address.sun_path) return "the folder's name is too long";
       std::strcpy(address.sun_path, c.Volume().c_str());
       const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
       ::close(fd);
       return bound ? "" : "cannot make a socket";
     },
     0, 0, "I/O error 31", "I/O error 433"},
};

// The case's name in the test's output, instead of its bytes.
void PrintTo(const TRefusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class SystemRefusalTest : public ::testing::TestWithParam<TRefusal> {};

TEST_P(SystemRefusalTest, EndsTheRunWithItsReportAfterTheListingSoFar) {
  const TRefusal& r = GetParam();
  if (blackbox::UnderWine() && r.notUnderWine != nullptr) GTEST_SKIP() << r.notUnderWine;
  if (r.who == TWho::kRoot && !blackbox::ProgramRunsAsRoot()) {
    GTEST_SKIP() << "needs root (" << r.whyWho << "): runs in the pass started as root";
  }
  if (r.who == TWho::kUnprivileged && blackbox::ProgramRunsAsRoot()) {
    GTEST_SKIP() << "needs an unprivileged user (" << r.whyWho
                 << "): runs in the unprivileged pass";
  }

  // The bitmaps of the run without the refusal.
  const blackbox::TReferenceRun reference = blackbox::ReferenceRun(volume::BuildVolume(Entries()));
  ASSERT_EQ(reference.run.status, 0);

  TContext c;
  const std::string cannot = r.setUp(c);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  const TFiles before = blackbox::DirectoryFiles(c.dir.path.string());
  const TRun run = blackbox::Run(c.dir.path.string(), TOutput::kFile, c.options);
  TFiles after = blackbox::DirectoryFiles(c.dir.path.string());

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  const std::vector<volume::TEntry> entries = Entries();
  EXPECT_EQ(ListingPart(run.out),
            volume::Listing(std::vector<volume::TEntry>(
                entries.begin(), entries.begin() + static_cast<long>(r.listed))));
  const char* message =
      blackbox::UnderWine() && r.wineMessage != nullptr ? r.wineMessage : r.message;
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", message)) << run.out;

  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(after.count(name) == 1 && after.at(name) == bytes)
        << name << " was changed"
        << (after.count(name) == 1 ? ": " + bytes::Difference(after.at(name), bytes) : "");
    after.erase(name);
  }
  TFiles complete;
  for (const auto& [name, bytes] : reference.files) {
    if (complete.size() < r.completeCels) complete[name] = bytes;
  }
  EXPECT_TRUE(after == complete) << after.size() << " bitmaps, " << r.completeCels
                                 << " expected complete: "
                                 << blackbox::FilesDifference(after, complete);
}

std::string RefusalName(const ::testing::TestParamInfo<TRefusal>& refusal) {
  return refusal.param.name;
}

INSTANTIATE_TEST_SUITE_P(, SystemRefusalTest, ::testing::ValuesIn(kRefusals), RefusalName);

// The refusals of standard output. Their report goes to the same failing
// output and is lost, so the code shows only in the trace of the test build of
// the program (celdump_faults, CELDUMP_TRACE), which records what the system
// answered to each request.
TEST(StandardOutputRefusalTest, GivesTheSystemsCode) {
  if (blackbox::FaultsProgram().empty()) {
    GTEST_SKIP() << "the program under test has no test build with the fault seam (the "
                    "Windows program has none)";
  }
  struct TCase {
    TOutput output;
    const char* what;
    int code;
  };
  const TCase cases[] = {
      {TOutput::kClosed, "closed: no usable standard output", 105},
      {TOutput::kReadOnly, "a file open for reading only (EBADF)", 6},
      {TOutput::kDevFull, "/dev/full (ENOSPC)", 112},
      {TOutput::kClosedPipe, "a pipe nobody reads (EPIPE)", 232},
  };
  bool closedNotShown = false;
  for (const TCase& c : cases) {
    if (c.output == TOutput::kClosed && blackbox::UnderNode()) {
      closedNotShown = true;
      continue;
    }
    SCOPED_TRACE(c.what);
    TTempDir dir;
    TTempDir traceDir;
    volume::WriteBytesToFile(dir.File("ressci.000"), volume::BuildVolume(Entries()));
    blackbox::TOptions options;
    options.program = blackbox::FaultsProgram();
    options.environment = {"CELDUMP_TRACE=" + traceDir.File("trace")};
    const TRun run = blackbox::Run(dir.path.string(), c.output, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    // The first refused request is on standard output, with the system's code.
    std::string refused;
    int code = 0;
    for (const os::seam::TTraceLine& line : os::seam::ReadTrace(traceDir.File("trace"))) {
      if (line.code != 0) {
        refused = os::seam::RequestName(line.request) + std::string(" ") + line.target;
        code = line.code;
        break;
      }
    }
    EXPECT_EQ(code, c.code) << refused;
    EXPECT_TRUE(refused == "write stdout" || refused == "stdoutput stdout") << refused;
  }
  if (closedNotShown) {
    GTEST_SKIP() << "the other cases ran; closed standard output is not shown: "
                 << blackbox::kNodeReopensClosedOutput;
  }
}

}  // namespace
