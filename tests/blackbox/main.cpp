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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "harness.h"

namespace {

class AlreadyUnprivileged : public ::testing::Environment {
 public:
  void SetUp() override {
    GTEST_SKIP() << "the suite was started by an unprivileged user: its first pass ran as one";
  }
};

// False (with the reason on standard error) when the process cannot become `uid`.
bool BecomeUser(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
    std::perror("blackbox_tests: cannot become the unprivileged user");
    return false;
  }
  if (::access(blackbox::ProgramPath().c_str(), X_OK) != 0) {
    std::fprintf(stderr, "blackbox_tests: user %u cannot run %s\n", static_cast<unsigned>(uid),
                 blackbox::ProgramPath().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* user = std::getenv("CELDUMP_TEST_USER")) {
    if (::geteuid() != 0) {
      ::testing::AddGlobalTestEnvironment(new AlreadyUnprivileged);
    } else if (!BecomeUser(static_cast<uid_t>(std::strtoul(user, nullptr, 10)))) {
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
