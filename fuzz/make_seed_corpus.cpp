// Writes a fuzz target's seed corpus into a directory:
//   make_seed_corpus DIR              seeds of fuzz_volume
//   make_seed_corpus --near-2gib DIR  seeds of fuzz_volume_2gib
// Every seed is made by our own builder. The volume seeds: plain entries,
// pictures with 3- and 4-byte palettes, odd widths, zero heights and widths,
// and a few broken fields. The 2 GiB target gets them too (it puts them 1 KiB
// below 2^31), and pictures laid out so that, put there, a palette block, a
// cel record or a cel's pixels straddle 2^31, or a pixel offset wraps past
// 2^32.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/near_2gib.h"
#include "testing/volume_builder.h"
#include "tools/usage.h"

namespace {

using volume::PictureEntry;
using volume::PlainEntry;
using volume::TEntry;
using volume::TPicture;

TPicture ThreeBytePicture() {
  TPicture picture;
  picture.palette.colours = {{10, 20, 30}, {40, 50, 60}, {0, 0, 255}};
  picture.cels = {{.width = 5, .height = 2}, {.width = 3, .height = 3}, {.width = 4, .height = 1}};
  return picture;
}

TPicture FourBytePicture() {
  TPicture picture;
  picture.palette.fourByte = true;
  picture.palette.firstIndex = 250;
  picture.palette.colours = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  picture.palette.laterFlag = 0;
  picture.cels = {{.width = 7, .height = 3}, {.width = 6, .height = 0}, {.width = 0, .height = 4}};
  return picture;
}

constexpr char kUsage[] =
    "usage: make_seed_corpus [--near-2gib] DIR\n"
    "Writes the fuzz target's seed volumes into the existing folder DIR; with\n"
    "--near-2gib, the inputs of the 2 GiB target.\n";

using volume::Bytes;
using volume::TStretch;

constexpr std::uint64_t k2GiB = 0x80000000u;
constexpr std::uint32_t kInputAt = fuzz::kNear2GiBInputAt;
// The payload of a picture entry at the input's start.
constexpr std::uint32_t kPayload = kInputAt + 13;

// The input of the 2 GiB target that puts `stretches` (volume offsets from
// kInputAt on) into its volume: the bytes from kInputAt to the last stretch's end.
Bytes Input(const std::vector<TStretch>& stretches) {
  Bytes input;
  for (const TStretch& stretch : stretches) {
    const std::size_t at = static_cast<std::size_t>(stretch.offset - kInputAt);
    if (input.size() < at + stretch.bytes.size()) input.resize(at + stretch.bytes.size(), 0);
    std::copy(stretch.bytes.begin(), stretch.bytes.end(), input.begin() + static_cast<long>(at));
  }
  return input;
}

// A picture entry at the input's start whose packed size reaches `end`, with
// its palette block at `paletteAt` (a volume offset).
TStretch PictureEntryAt(std::uint64_t end, std::uint16_t celCount, std::uint16_t celRecordSize,
                        std::uint64_t paletteAt) {
  return volume::PictureHeadAt(kInputAt, end, celCount, celRecordSize,
                               static_cast<std::uint16_t>(paletteAt - kPayload));
}

// A cel record at `at` whose pixels are at `pixelsAt` (volume offsets).
TStretch Record(std::uint64_t at, std::uint16_t width, std::uint16_t height,
                std::uint64_t pixelsAt) {
  return volume::CelRecordAt(at, width, height, static_cast<std::uint32_t>(pixelsAt - kPayload));
}

volume::TPaletteBlock Block(bool fourByte, std::size_t colours) {
  volume::TPaletteBlock block;
  block.fourByte = fourByte;
  for (std::size_t k = 0; k < colours; ++k) {
    block.colours.push_back({static_cast<std::uint8_t>(0x10 + k), 0x20, 0x30});
  }
  return block;
}

// One picture of one cel (3 x 2, record at P + 14, pixels at P + 0x40) whose
// palette block begins at `paletteAt`.
Bytes PaletteSeed(std::uint64_t paletteAt, const volume::TPaletteBlock& block) {
  const Bytes palette = volume::PaletteBlockBytes(block);
  return Input({PictureEntryAt(paletteAt + palette.size(), 1, 36, paletteAt),
                Record(kPayload + 14, 3, 2, kPayload + 0x40),
                {kPayload + 0x40, volume::PatternPixels(3, 2, 1)},
                {paletteAt, palette}});
}

// One picture of one cel (4 x 2), palette block at P + 0x40, whose pixels
// are at `pixelsAt` (a volume offset, taken modulo 2^32 from P).
Bytes PixelSeed(std::uint64_t pixelsAt) {
  const Bytes palette = volume::PaletteBlockBytes(Block(false, 2));
  const std::uint64_t paletteEnd = kPayload + 0x40 + palette.size();
  const std::uint64_t end =
      pixelsAt > paletteEnd && pixelsAt < k2GiB + 1024 ? pixelsAt + 8 : paletteEnd;
  std::vector<TStretch> stretches = {PictureEntryAt(end, 1, 36, kPayload + 0x40),
                                     Record(kPayload + 14, 4, 2, pixelsAt),
                                     {kPayload + 0x40, palette}};
  if (end != paletteEnd) stretches.push_back({pixelsAt, volume::PatternPixels(4, 2, 2)});
  return Input(stretches);
}

std::vector<std::pair<std::string, Bytes>> Near2GiBSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  // Block offset 37 (the peeked byte) at 2^31 - 1, with 3- and 4-byte entries.
  seeds.push_back({"peek_below_2gib_3_byte", PaletteSeed(k2GiB - 38, Block(false, 3))});
  seeds.push_back({"peek_below_2gib_4_byte", PaletteSeed(k2GiB - 38, Block(true, 2))});
  // 4-byte entries: the last flag at 2^31 - 2; the second flag at 2^31 - 1.
  seeds.push_back({"last_flag_below_2gib", PaletteSeed(k2GiB - 47, Block(true, 3))});
  seeds.push_back({"second_flag_below_2gib", PaletteSeed(k2GiB - 42, Block(true, 3))});
  // The block head's last 6 bytes straddle 2^31.
  seeds.push_back({"head_across_2gib", PaletteSeed(k2GiB - 34, Block(false, 1))});
  // Pixels that straddle 2^31, that begin at 2^31, and that wrap to 0x10.
  seeds.push_back({"pixels_across_2gib", PixelSeed(k2GiB - 3)});
  seeds.push_back({"pixels_at_2gib", PixelSeed(k2GiB)});
  seeds.push_back({"pixels_wrap_past_4gib", PixelSeed((std::uint64_t{1} << 32) + 0x10)});
  {
    // Two cels; the second record begins at 2^31 - 2.
    const Bytes palette = volume::PaletteBlockBytes(Block(false, 2));
    const std::uint64_t second = k2GiB - 2;
    seeds.push_back(
        {"record_below_2gib",
         Input({PictureEntryAt(second + 28, 2, static_cast<std::uint16_t>(second - kPayload - 14),
                               kPayload + 0x40),
                Record(kPayload + 14, 3, 2, kPayload + 0x100),
                {kPayload + 0x40, palette},
                {kPayload + 0x100, volume::PatternPixels(3, 2, 3)},
                Record(second, 4, 2, kPayload + 0x100)})});
  }
  {
    // A plain entry leads to a picture entry at 2^31 - 14: its tag straddles 2^31.
    TEntry lead = PlainEntry(4);
    lead.packedSize = static_cast<std::uint32_t>(k2GiB - 14 - kInputAt - 13);
    TEntry picture;
    picture.payload = volume::PictureHeaderBytes(1, 36, 0x40);
    seeds.push_back({"tag_across_2gib", Input({volume::EntryAt(kInputAt, lead),
                                               volume::EntryAt(k2GiB - 14, picture)})});
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (tool::AsksForHelp(argc, argv)) tool::Help(kUsage);
  const bool near2GiB = argc >= 2 && std::strcmp(argv[1], "--near-2gib") == 0;
  const int first = near2GiB ? 2 : 1;
  for (int i = first; i < argc; ++i) {
    if (tool::IsOption(argv[i]))
      tool::Misuse("make_seed_corpus", "unknown option ", argv[i], kUsage);
  }
  if (argc - first < 1) tool::Misuse("make_seed_corpus", "missing argument", "", kUsage);
  if (argc - first > 1) tool::Misuse("make_seed_corpus", "too many arguments", "", kUsage);
  const std::string dir = argv[first];
  std::vector<std::pair<std::string, std::vector<TEntry>>> seeds;
  seeds.push_back({"plain", {PlainEntry(20), PlainEntry(0), PlainEntry(1, 3), PlainEntry(40, 5)}});
  seeds.push_back(
      {"three_byte_palette", {PlainEntry(10), PictureEntry(ThreeBytePicture()), PlainEntry(17)}});
  seeds.push_back({"four_byte_palette", {PictureEntry(FourBytePicture()), PlainEntry(5)}});
  seeds.push_back(
      {"two_pictures", {PictureEntry(ThreeBytePicture()), PictureEntry(FourBytePicture())}});

  TPicture empty;
  empty.palette.colours = {{9, 9, 9}};
  seeds.push_back({"no_cels", {PictureEntry(empty), PlainEntry(3)}});

  TPicture same = ThreeBytePicture();
  same.celRecordSize = 0;
  seeds.push_back({"record_size_zero", {PictureEntry(same)}});

  TPicture beyond = FourBytePicture();
  beyond.cels[1].pixelOffset = 0xFFFFFFF0u;
  seeds.push_back({"pixels_beyond", {PictureEntry(beyond), PlainEntry(30)}});

  TPicture many = ThreeBytePicture();
  many.palette.firstIndex = 200;
  many.palette.colourCount = 300;
  seeds.push_back({"colours_past_the_table", {PictureEntry(many)}});

  std::vector<TEntry> packed = {PictureEntry(ThreeBytePicture())};
  packed[0].unpackedSize = 0x1000;
  seeds.push_back({"packed_picture", packed});

  seeds.push_back({"sample", volume::SampleEntries()});
  try {
    for (const auto& [name, entries] : seeds) {
      volume::WriteBytesToFile(dir + "/" + name, volume::BuildVolume(entries));
    }
    volume::WriteBytesToFile(dir + "/stray_bytes",
                             volume::BuildVolume({PlainEntry(30)}, volume::Bytes(17, 0x0E)));
    const volume::Bytes whole = volume::BuildVolume({PictureEntry(FourBytePicture())});
    volume::WriteBytesToFile(dir + "/truncated", volume::Bytes(whole.begin(), whole.begin() + 60));
    if (near2GiB) {
      for (const auto& [name, input] : Near2GiBSeeds()) {
        volume::WriteBytesToFile(dir + "/" + name, input);
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_seed_corpus: %s\n", error.what());
    return 1;
  }
  return 0;
}
