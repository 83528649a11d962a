// Writes the demo's sample volume: make_sample_volume PATH.
#include <cstdio>
#include <exception>

#include "testing/volume_builder.h"
#include "tools/usage.h"

namespace {

constexpr char kUsage[] =
    "usage: make_sample_volume PATH\n"
    "Writes the sample volume of the demo (five entries, two of them pictures) to PATH.\n";

}  // namespace

int main(int argc, char** argv) {
  // Returns only when there is exactly one operand, so argv[1] below is present and is not an
  // option.
  tool::ExpectOperands(argc, argv, 1, "make_sample_volume", kUsage);
  try {
    // The volume is built in full before the write starts, so an exception from building leaves
    // PATH untouched.
    volume::WriteBytesToFile(argv[1], volume::BuildVolume(volume::SampleEntries()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_sample_volume: %s\n", error.what());
    // Status 1 means building or writing threw; a bad command line has already exited with 2.
    return 1;
  }
  return 0;
}
