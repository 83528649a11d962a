// What the fuzz targets share: the real scan and picture export run on a
// volume made from the fuzzer's input, in a scratch directory of its own, with
// caps, and the checks of what the program must never break (fuzz_run.cpp).
// The targets differ only in where they put the input in the volume.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/volume_builder.h"

namespace fuzz {

// Once per process, before the first input: the listing goes to /dev/null,
// and the program's start-up is made.
void SetUp();

// Writes the volume of `length` bytes that holds `stretches` (holes between
// them), runs the scan on it and checks the outcome; aborts on a violation,
// which libFuzzer records as a crash.
void RunOne(std::uint64_t length, const std::vector<volume::TStretch>& stretches);

}  // namespace fuzz
