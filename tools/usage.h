// The command line of our own tools (not of celdump): --help prints the usage
// text to standard output and ends with status 0; a missing argument or an
// unknown option prints what is wrong and the usage text to standard error and
// ends with status 2. Either way the tool has done nothing else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {

inline bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// Whether any argument asks for the usage text.
inline bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(argv[i])) return true;
  }
  return false;
}

// An argument that starts with '-' (a lone "-" is not an option).
inline bool IsOption(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

// Prints `text` to standard output and exits 0.
[[noreturn]] inline void Help(const char* text) {
  std::fputs(text, stdout);
  std::exit(0);
}

// Prints "PROGRAM: PROBLEM" and `text` to standard error and exits 2.
[[noreturn]] inline void Misuse(const char* program, const char* problem, const char* argument,
                                const char* text) {
  std::fprintf(stderr, "%s: %s%s\n%s", program, problem, argument, text);
  std::exit(2);
}

// The whole of `text` as a decimal number no larger than `limit`.
inline bool ParseNumber(const char* text, std::uint64_t limit, std::uint64_t& value) {
  if (*text < '0' || *text > '9') return false;
  value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    const auto digit = static_cast<std::uint64_t>(*text - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The operands of a tool that takes no options: --help, an option or a count
// of operands other than `count` end the tool here.
inline void ExpectOperands(int argc, char** argv, int count, const char* program,
                           const char* text) {
  if (AsksForHelp(argc, argv)) Help(text);
  for (int i = 1; i < argc; ++i) {
    if (IsOption(argv[i])) Misuse(program, "unknown option ", argv[i], text);
  }
  if (argc - 1 < count) Misuse(program, "missing argument", "", text);
  if (argc - 1 > count) Misuse(program, "too many arguments", "", text);
}

}  // namespace tool
