// libFuzzer target: the fuzzer's input just below 2 GiB (fuzz_run.h).
//
// The volume is sparse: a fixed first entry, whose packed size leads the scan
// over a hole to kNear2GiBInputAt, 1 KiB below 2^31, where the input's bytes
// begin; the volume ends with them. The scan reads the input from there as it
// reads any entries, so each of its fields (sizes, picture header, cel
// records, palette block, pixel offsets) can put a seek or a read next to
// 2^31 or across it, and a pixel offset can wrap past 2^32 back to the
// volume's start. The checks and caps are those of the other target.
#include <cstdint>

#include "fuzz/fuzz_run.h"
#include "fuzz/near_2gib.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const volume::TStretch kLeadingEntry = volume::LeadingEntry(fuzz::kNear2GiBInputAt);
  fuzz::RunOne(std::uint64_t{fuzz::kNear2GiBInputAt} + size,
               {kLeadingEntry, {fuzz::kNear2GiBInputAt, volume::Bytes(data, data + size)}});
  return 0;
}
