// The black-box suite's entry point.
//
// With CELDUMP_TEST_USER=UID in the environment (the suite's second pass, see
// tests/CMakeLists.txt), a process started as root becomes that user (and its
// group, with no supplementary groups) before any test runs: the program then
// meets what the kernel refuses to ordinary users, and the tests that need
// root skip themselves. Started as any other user, that pass would only repeat
// the first one, so its tests are skipped.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class AlreadyUnprivileged : public ::testing::Environment {
 public:
  void SetUp() override {
    GTEST_SKIP() << "the suite was started by an unprivileged user: its first pass ran as one";
  }
};

bool Become(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

// Whether `uid` may run the programs and read the scripts the tests use (the
// program under test, its test build, the swapper of the race tests, the
// bitmap check, node's preload of refused calls).
bool Reachable(uid_t uid) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool reached = Become(uid) && ::access(blackbox::ProgramPath().c_str(), X_OK) == 0 &&
                         ::access(blackbox::FaultsProgram().c_str(), X_OK) == 0 &&
                         ::access(blackbox::BitmapCheckPath().c_str(), R_OK) == 0 &&
                         ::access(blackbox::NodeRefusalsPath().c_str(), R_OK) == 0 &&
                         ::access(blackbox::NameSwapperPath().c_str(), X_OK) == 0;
    ::_exit(reached ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// When the build or source tree is closed to `uid`: copies of those files, the
// same names in a folder of that user's own, which the tests then use. Returns
// the folder, or "" when no copy was needed.
std::string CopiesFor(uid_t uid) {
  if (Reachable(uid)) return "";
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/celdump-unprivileged-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return "";
  const fs::path folder = pattern;
  const struct {
    const char* variable;
    std::string path;
  } files[] = {
      {"CELDUMP_PROGRAM", blackbox::ProgramPath()},
      {"CELDUMP_FAULTS_PROGRAM", blackbox::FaultsProgram()},
      {"CELDUMP_BITMAP_CHECK", blackbox::BitmapCheckPath()},
      {"CELDUMP_NAME_SWAPPER", blackbox::NameSwapperPath()},
      {"CELDUMP_NODE_REFUSALS", blackbox::NodeRefusalsPath()},
  };
  for (const auto& file : files) {
    const fs::path copy = folder / fs::path(file.path).filename();
    fs::copy_file(file.path, copy, fs::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    ::setenv(file.variable, copy.c_str(), 1);
  }
  for (const auto& item : fs::directory_iterator(folder)) {
    [[maybe_unused]] const int ignored = ::chown(item.path().c_str(), uid, uid);
  }
  [[maybe_unused]] const int ignored = ::chown(folder.c_str(), uid, uid);
  ::chmod(folder.c_str(), 0755);
  return folder.string();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string copies;
  if (const char* user = std::getenv("CELDUMP_TEST_USER")) {
    const uid_t uid = static_cast<uid_t>(std::strtoul(user, nullptr, 10));
    if (::geteuid() != 0) {
      ::testing::AddGlobalTestEnvironment(new AlreadyUnprivileged);
    } else {
      copies = CopiesFor(uid);
      if (!Become(uid)) {
        std::perror("blackbox_tests: cannot become the unprivileged user");
        return 1;
      }
    }
  }
  const int result = RUN_ALL_TESTS();
  if (!copies.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(copies, ignored);
  }
  return result;
}
