// The module name of the failure report, as the OS layer of each system gives
// it: into the caller's buffer, zero-terminated, cut to fit, and not one byte
// past the buffer's end (the Windows program is built without sanitizers, so
// bytes after the buffer stand guard).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/os.h"

namespace {

// A place in this program's module.
const char kHere = 0;

TEST(ModuleNameTest, FitsTheBufferAndWritesNothingPastIt) {
  char whole[256];
  os::ModuleFileName(&kHere, whole, static_cast<std::int32_t>(sizeof whole));
  const std::string name = whole;
  // unit_tests, unit_tests.exe, unit_tests.js: the program file, without its folder.
  ASSERT_EQ(name.rfind("unit_tests", 0), 0u) << name;

  constexpr std::size_t kGuardBytes = 32;
  constexpr char kGuard = '\x5a';
  for (std::size_t capacity = 1; capacity <= name.size() + 2; ++capacity) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    std::vector<char> buffer(capacity + kGuardBytes, kGuard);
    os::ModuleFileName(&kHere, buffer.data(), static_cast<std::int32_t>(capacity));
    const std::string expected = name.substr(0, capacity - 1);
    EXPECT_EQ(buffer[expected.size()], '\0');
    EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
    for (std::size_t at = capacity; at < buffer.size(); ++at) {
      ASSERT_EQ(buffer[at], kGuard) << "byte " << at - capacity << " past the buffer";
    }
  }
}

}  // namespace
