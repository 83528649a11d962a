/*
 * Settles which programs the suite runs and how, by reading environment variables afresh on each
 * call and falling back to paths compiled in as macros.
 */
#include "programs.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace blackbox {

namespace {

// A variable set to the empty string counts as unset, so it gives `otherwise` too.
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
  // With CELDUMP_PROGRAM set, `builtOne` is empty, so only CELDUMP_FAULTS_PROGRAM can still name a
  // test build.
  return FromEnvironment("CELDUMP_FAULTS_PROGRAM", builtOne.c_str());
}

std::string ModuleName(const std::string& path) {
  // Either separator ends the folder part: "a\b/c.exe" gives "c.exe", and a path without one comes
  // back whole.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool UnderWine() {
  const std::string path = ProgramPath();
  const char* launcher = std::getenv("CELDUMP_LAUNCHER");
  // The length test comes first because `size() - 4` would wrap around on a shorter path.
  return launcher != nullptr && *launcher != '\0' && path.size() > 4 &&
         path.compare(path.size() - 4, 4, ".exe") == 0;
}

bool UnderNode() {
  const std::string path = ProgramPath();
  const char* launcher = std::getenv("CELDUMP_LAUNCHER");
  return launcher != nullptr && *launcher != '\0' && path.size() > 3 &&
         path.compare(path.size() - 3, 3, ".js") == 0;
}

bool ProgramRunsAsRoot() {
  return ::geteuid() == 0 && !UnderWine();
}

std::string WineConsoleBytes(const std::vector<std::string>& writes) {
  std::string bytes;
  // Each element gets its own hide and show pair, so {"a", "b"} and {"ab"} give different bytes.
  for (const std::string& text : writes) bytes += "\x1b[?25l" + text + "\x1b[?25h";
  return bytes;
}

}  // namespace blackbox
