// Writes one of the benchmark's volumes by hand:
//   make_bench_volume plain ENTRIES PATH
//   make_bench_volume pictures PICTURES WIDTHxHEIGHT[,WIDTHxHEIGHT...] PATH
//   make_bench_volume cels WIDTHxHEIGHT[,WIDTHxHEIGHT...] PATH   (one picture per cel)
//   make_bench_volume asking PICTURES CELS WIDTHxHEIGHT PATH   (CELS cels from one record)
//   make_bench_volume blank WIDTHxHEIGHT PATH   (one cel of zeros, a sparse file)
//   make_bench_volume palettes PICTURES WIDTHxHEIGHT PATH   (a palette for each)
//   make_bench_volume far WIDTHxHEIGHT PATH   (one cel whose pixels are 2 GiB in)
//   make_bench_volume hole BYTES NEXT PATH   (a sparse volume, one entry leading to NEXT)
//   make_bench_volume zeros BYTES PATH
#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "bench/bench_volumes.h"
#include "tools/usage.h"

namespace {

// Turns one command line into one call of a writer from bench_volumes. main settles the kind of
// volume first and takes the exact number of arguments from it, then has CelSizes and Count turn
// the operands into numbers before the writer runs. Wrong input goes to tool::Misuse, and the code
// after those calls counts on them not returning: it indexes argv and size[0] without another
// check. An exception from a writer becomes a message and exit status 1.
constexpr char kUsage[] =
    "usage: make_bench_volume plain ENTRIES PATH\n"
    "       make_bench_volume pictures PICTURES WxH[,WxH...] PATH\n"
    "       make_bench_volume cels WxH[,WxH...] PATH\n"
    "       make_bench_volume asking PICTURES CELS WxH PATH\n"
    "       make_bench_volume blank WxH PATH\n"
    "       make_bench_volume palettes PICTURES WxH PATH\n"
    "       make_bench_volume far WxH PATH\n"
    "       make_bench_volume hole BYTES NEXT PATH\n"
    "       make_bench_volume zeros BYTES PATH\n"
    "Writes one of the benchmark's volumes to PATH: ENTRIES plain entries, PICTURES\n"
    "pictures each with one cel of every size given, one single-cel picture per size,\n"
    "PICTURES pictures of one cel record each that ask for CELS cels of that size,\n"
    "one picture of one cel of zeros (a sparse file: the pixels take no disk),\n"
    "PICTURES one-cel pictures each changing one colour of the palette, one cel\n"
    "whose record puts its pixels 2 GiB into the volume, BYTES bytes (a sparse file)\n"
    "that are a hole but for a first entry whose packed size leads the scan to\n"
    "offset NEXT, or BYTES zero bytes.\n";

// Splits the text at commas, so "64x48,8x8" gives {64, 48} and {8, 8}. An empty item between two
// commas is refused as a bad size, while a comma at the very end adds no item.
std::vector<bench::TCelSize> CelSizes(const std::string& text) {
  std::vector<bench::TCelSize> sizes;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    unsigned width = 0;
    unsigned height = 0;
    char rest = 0;
    // The %c matches only when something follows the height: "64x48" converts 2 fields and passes,
    // "64x48k" converts 3 and is refused. The limits keep the casts below from wrapping, as 65536
    // would become 0.
    if (std::sscanf(item.c_str(), "%ux%u%c", &width, &height, &rest) != 2 || width > 65535 ||
        height > 65535) {
      tool::Misuse("make_bench_volume", "not a cel size: ", item.c_str(), kUsage);
    }
    sizes.push_back({static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)});
  }
  // Empty text yields no item at all, so the loop never sees it and it has to be caught here.
  if (sizes.empty()) tool::Misuse("make_bench_volume", "no cel size", "", kUsage);
  return sizes;
}

// The limit passed to ParseNumber is the largest 32-bit value, which the narrowing cast at the end
// relies on.
std::uint32_t Count(const char* text) {
  std::uint64_t count = 0;
  if (!tool::ParseNumber(text, 0xFFFFFFFFu, count)) {
    tool::Misuse("make_bench_volume", "not a count: ", text, kUsage);
  }
  return static_cast<std::uint32_t>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (tool::AsksForHelp(argc, argv)) tool::Help(kUsage);
  // Operands and the path are tested too, not just the first argument.
  for (int i = 1; i < argc; ++i) {
    if (tool::IsOption(argv[i]))
      tool::Misuse("make_bench_volume", "unknown option ", argv[i], kUsage);
  }
  const std::string kind = argc > 1 ? argv[1] : "";
  // The numbers are values of argc, so they include the program's name: "plain ENTRIES PATH" makes
  // 4, "asking PICTURES CELS WxH PATH" makes 6. An unknown kind also gets 4, but is refused before
  // the number is used.
  const int operands = kind == "asking"                                             ? 6
                       : kind == "pictures" || kind == "palettes" || kind == "hole" ? 5
                                                                                    : 4;
  if (kind != "plain" && kind != "pictures" && kind != "cels" && kind != "asking" &&
      kind != "blank" && kind != "palettes" && kind != "far" && kind != "hole" && kind != "zeros") {
    tool::Misuse("make_bench_volume", argc > 1 ? "unknown kind of volume: " : "missing argument",
                 argc > 1 ? argv[1] : "", kUsage);
  }
  if (argc < operands) tool::Misuse("make_bench_volume", "missing argument", "", kUsage);
  if (argc > operands) tool::Misuse("make_bench_volume", "too many arguments", "", kUsage);
  try {
    // The arguments are all read before the volume is written.
    if (kind == "plain") {
      bench::WritePlainVolume(argv[3], Count(argv[2]));
    } else if (kind == "pictures") {
      // Read into a local because C++ leaves the order of a call's arguments open; this way a bad
      // count is reported before a bad size.
      const std::uint32_t pictures = Count(argv[2]);
      bench::WritePictureVolume(argv[4], pictures, CelSizes(argv[3]));
    } else if (kind == "cels") {
      bench::WriteLargeCelVolume(argv[3], CelSizes(argv[2]));
    } else if (kind == "asking") {
      const std::uint32_t pictures = Count(argv[2]);
      const std::uint32_t cels = Count(argv[3]);
      const std::vector<bench::TCelSize> size = CelSizes(argv[4]);
      // The writer takes the cel count as 16 bits, so 65536 would arrive as 0.
      if (cels > 0xFFFF || size.size() != 1) {
        tool::Misuse("make_bench_volume", "asking: up to 65535 cels of one size", "", kUsage);
      }
      bench::WriteAskingVolume(argv[5], pictures, static_cast<std::uint16_t>(cels), size[0]);
    } else if (kind == "hole") {
      std::uint64_t bytes = 0;
      // BYTES may use all 64 bits; NEXT goes through Count because the writer's nextOffset has 32.
      if (!tool::ParseNumber(argv[2], UINT64_MAX, bytes)) {
        tool::Misuse("make_bench_volume", "not a count: ", argv[2], kUsage);
      }
      bench::WriteHoleVolume(argv[4], bytes, Count(argv[3]));
    } else if (kind == "blank" || kind == "palettes" || kind == "far") {
      // The size stands just before the path in all three kinds: argv[2] for blank and far,
      // argv[3] for palettes.
      const std::vector<bench::TCelSize> size = CelSizes(argv[operands - 2]);
      if (size.size() != 1) tool::Misuse("make_bench_volume", "one cel size", "", kUsage);
      if (kind == "blank") {
        bench::WriteBlankCelVolume(argv[3], size[0]);
      } else if (kind == "far") {
        bench::WriteFarCelVolume(argv[3], size[0]);
      } else {
        const std::uint32_t pictures = Count(argv[2]);
        bench::WritePaletteVolume(argv[4], pictures, size[0]);
      }
    } else {
      // Only "zeros" gets here, thanks to the check of the kind above. A new kind needs its own
      // branch as well as a place in that check and in operands, or it would be written as zeros.
      bench::WriteZeroVolume(argv[3], Count(argv[2]));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_bench_volume: %s\n", error.what());
    return 1;
  }
  return 0;
}
