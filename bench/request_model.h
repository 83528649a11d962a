// The requests celdump is designed to make for a given volume, worked out from
// the volume's own bytes: the scan's rule for the next entry, each picture's
// header, palette block and cel records.
//
// The model walks the checked file's and the standard output stream's
// operations (SeekTo, ReadExact, ...) and counts the requests the POSIX layer
// turns them into, by kind (whichever system call the C library makes for
// one), keyed as CallKey makes them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "testing/traced_calls.h"

namespace bench {

using TCounts = std::map<std::string, std::uint64_t>;

// "<file> <kind>", and a seek's whence after it: "volume seek SEEK_SET",
// "bitmap open", "stdout write", with <file> one of volume, bitmap, stdout.
std::string CallKey(const std::string& file, syscalls::TCallKind kind,
                    const std::string& whence = "");

struct TExpected {
  TCounts calls;  // by CallKey
  std::uint64_t entries = 0;
  std::uint64_t cels = 0;
  std::uint64_t stdoutBytes = 0;      // bytes handed to write() on standard output
  std::uint64_t bitmapBytes = 0;      // bytes handed to write() on bitmap files
  std::uint64_t bitmapFileBytes = 0;  // the bitmap files' final lengths
};

// The pixel buffer's size: a cel with more pixels is read in runs of whole rows.
inline constexpr std::uint32_t kPixelBufferBytes = 16 * 1024 * 1024;

// Works out the requests of one complete run on the volume at `path`, with
// standard output going to a regular file. `bitmapsExist`: every bitmap file
// is already there from an earlier run (so each create empties a file).
TExpected ExpectedRequests(const std::string& path, bool bitmapsExist);

// Sums of a count map.
std::uint64_t Total(const TCounts& counts);
std::uint64_t TotalFor(const TCounts& counts, const std::string& file);

}  // namespace bench
