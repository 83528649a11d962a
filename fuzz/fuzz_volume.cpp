// libFuzzer target: the fuzzer's input is the whole volume (fuzz_run.h).
#include <cstdint>

#include "fuzz/fuzz_run.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RunOne(size, {{0, volume::Bytes(data, data + size)}});
  return 0;
}
