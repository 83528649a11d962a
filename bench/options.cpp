/*
 * Turns the command line into a TOptions, or ends the program with the usage text. One pass reads
 * the arguments from left to right: a repeated --work, --runs or --program replaces the earlier
 * value, while the names of repeated --only options add up. What depends on the whole line is
 * checked after the pass, and the working folder is made only once everything has been accepted.
 */
#include "bench/options.h"

#include <cstdint>
#include <sstream>

#include "bench/scenarios.h"
#include "tools/usage.h"

namespace bench {
namespace {

constexpr char kUsage[] =
    "usage: celdump_bench --work DIR [--runs N] [--smoke] [--only a,b,c,d,e-10k,e-100k]\n"
    "                     [--program PATH]\n"
    "Runs the benchmark's scenarios in DIR (made if need be) and prints the results table;\n"
    "--smoke runs tiny scenarios once each and checks only what is exact.\n";

[[noreturn]] void Misuse(const char* problem, const char* argument) {
  tool::Misuse("celdump_bench", problem, argument, kUsage);
}

}  // namespace

TOptions ParseOptions(int argc, char** argv) {
  if (tool::AsksForHelp(argc, argv)) tool::Help(kUsage);
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takesValue =
        arg == "--work" || arg == "--runs" || arg == "--only" || arg == "--program";
    // Checked once here, so that the branches below can take argv[++i] without a test of their
    // own.
    if (takesValue && i + 1 >= argc) Misuse("missing value of ", argv[i]);
    if (arg == "--work") {
      options.work = argv[++i];
    } else if (arg == "--runs") {
      std::uint64_t runs = 0;
      // Accepts 1 to 1000, which also fits the int below.
      if (!tool::ParseNumber(argv[++i], 1000, runs) || runs == 0) {
        Misuse("not a number of runs: ", argv[i]);
      }
      options.runs = static_cast<int>(runs);
    } else if (arg == "--smoke") {
      options.smoke = true;
    } else if (arg == "--only") {
      std::stringstream names(argv[++i]);
      std::string name;
      while (std::getline(names, name, ',')) options.only.insert(name);
    } else if (arg == "--program") {
      options.program = argv[++i];
    } else if (tool::IsOption(argv[i])) {
      Misuse("unknown option ", argv[i]);
    } else {
      Misuse("unexpected argument ", argv[i]);
    }
  }
  if (options.work.empty()) Misuse("missing argument", " --work DIR");
  for (const std::string& name : options.only) {
    if (FindScenario(name) == nullptr) Misuse("no such scenario: ", name.c_str());
  }
  // Done after the loop, so --smoke wins over --runs in either order.
  if (options.smoke) options.runs = 1;
  // The folder has to exist first, because canonical fails on a missing path. The absolute result
  // stays valid for programs run in another working directory.
  std::filesystem::create_directories(options.work);
  options.work = std::filesystem::canonical(options.work);
  return options;
}

}  // namespace bench
