/*
 * Settles which programs the tests run, from environment variables with build-time macros as the
 * fallback, and what surroundings those programs get. UnderWine and UnderNode judge by the program
 * path's ending together with a non-empty launcher, and FolderNeeds and ProgramRunsAsRoot build on
 * UnderWine. Nothing is cached, so a changed variable shows at the next call.
 */
#include "programs.h"

#include <locale.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <string>
#include <vector>

namespace blackbox {

namespace {

// A variable set to the empty string counts as unset.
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

std::string NameSwapperPath() {
  return FromEnvironment("CELDUMP_NAME_SWAPPER", CELDUMP_NAME_SWAPPER);
}

std::string NodeRefusalsPath() {
  return FromEnvironment("CELDUMP_NODE_REFUSALS", CELDUMP_NODE_REFUSALS);
}

// With CELDUMP_PROGRAM set, the result is empty unless CELDUMP_FAULTS_PROGRAM names a test build
// too.
std::string FaultsProgram() {
  // The built test build goes with the built program only.
  const std::string builtOne =
      FromEnvironment("CELDUMP_PROGRAM", "").empty() ? CELDUMP_FAULTS_PROGRAM : "";
  return FromEnvironment("CELDUMP_FAULTS_PROGRAM", builtOne.c_str());
}

// Both separators count on every system: "a/b\c.exe" gives "c.exe", and a path ending in a
// separator gives "".
std::string ModuleName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool UnderWine() {
  const std::string path = ProgramPath();
  const char* launcher = std::getenv("CELDUMP_LAUNCHER");
  // The size check keeps the subtraction below from wrapping around.
  return launcher != nullptr && *launcher != '\0' && path.size() > 4 &&
         path.compare(path.size() - 4, 4, ".exe") == 0;
}

bool UnderNode() {
  const std::string path = ProgramPath();
  const char* launcher = std::getenv("CELDUMP_LAUNCHER");
  return launcher != nullptr && *launcher != '\0' && path.size() > 3 &&
         path.compare(path.size() - 3, 3, ".js") == 0;
}

TFolderNeeds FolderNeeds(const std::string& path) {
  // Where char is signed, UTF-8 bytes are negative and would pass for ASCII without the cast.
  const bool ascii = std::all_of(path.begin(), path.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || !UnderWine()) return {};
  const char* utf8 = "C.UTF-8";
  // Only probes whether the locale exists; this process's own locale stays as it is.
  const locale_t there = ::newlocale(LC_CTYPE_MASK, utf8, static_cast<locale_t>(nullptr));
  if (there == static_cast<locale_t>(nullptr)) {
    return {{},
            std::string("wine needs a UTF-8 locale to enter a folder named outside ASCII, and this "
                        "machine has no ") +
                utf8};
  }
  ::freelocale(there);
  return {{std::string("LC_ALL=") + utf8, std::string("LANG=") + utf8}, ""};
}

bool ProgramRunsAsRoot() {
  return ::geteuid() == 0 && !UnderWine();
}

// Presence alone decides, so even an empty value counts.
bool SecondPass() {
  return std::getenv("CELDUMP_TEST_USER") != nullptr;
}

std::string WineConsoleBytes(const std::vector<std::string>& writes) {
  std::string bytes;
  // Each write gets its own hide and show cursor sequences, so how the text is split matters.
  for (const std::string& text : writes) bytes += "\x1b[?25l" + text + "\x1b[?25h";
  return bytes;
}

}  // namespace blackbox
