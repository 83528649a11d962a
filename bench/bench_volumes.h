// The benchmark's volumes, made with our volume builder and written to a file
// entry by entry (a volume of hundreds of megabytes is never held whole).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TCelSize {
  std::uint16_t width;
  std::uint16_t height;
};

// `entries` plain entries with small payloads of varying length (8 to 32
// bytes), none of them a picture.
void WritePlainVolume(const std::string& path, std::uint32_t entries);

// `pictures` picture entries; picture i has one cel per element of `cels`.
// Pictures alternate between a 256-colour palette of 3-byte entries and one of
// 4-byte entries, so both palette forms are read.
void WritePictureVolume(const std::string& path, std::uint32_t pictures,
                        const std::vector<TCelSize>& cels);

// One picture entry per element of `cels`, each with a single cel of that size.
void WriteLargeCelVolume(const std::string& path, const std::vector<TCelSize>& cels);

// `pictures` picture entries, each of one cel record read again and again
// (record size 0) that asks for `celCount` cels of `cel`'s size from the same
// pixels, with a palette of one colour: a few bytes that make the program
// write many bitmaps.
void WriteAskingVolume(const std::string& path, std::uint32_t pictures, std::uint16_t celCount,
                       TCelSize cel);

// One picture of one cel of `cel`'s size whose pixels are all zeros, present in
// the file as a hole: a volume of hundreds of megabytes that takes no disk.
void WriteBlankCelVolume(const std::string& path, TCelSize cel);

// `pictures` pictures of one cel of `cel`'s size, each with a palette of one
// colour at an index and of a value that change from picture to picture, so
// that every bitmap's colour table differs from the one before.
void WritePaletteVolume(const std::string& path, std::uint32_t pictures, TCelSize cel);

// One picture of one cel of `cel`'s size whose record says its pixels begin
// 2 GiB into the volume, a position the program's seek refuses.
void WriteFarCelVolume(const std::string& path, TCelSize cel);

// A volume of `bytes` bytes (a sparse file, 4 GiB and more if asked) that is
// a hole but for its first entry, whose packed size leads the scan on to
// `nextOffset`, where it meets entries of zeros.
void WriteHoleVolume(const std::string& path, std::uint64_t bytes, std::uint32_t nextOffset);

// `bytes` zero bytes: an entry of 13 bytes with an empty payload after
// another.
void WriteZeroVolume(const std::string& path, std::uint32_t bytes);

}  // namespace bench
