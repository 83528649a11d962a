// Writes the demo's sample volume: make_sample_volume [PATH] (default ressci.000).
#include <cstdio>
#include <exception>

#include "tools/volume_builder.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "ressci.000";
  try {
    volume::WriteBytesToFile(path, volume::BuildVolume(volume::SampleEntries()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_sample_volume: %s\n", error.what());
    return 1;
  }
  return 0;
}
