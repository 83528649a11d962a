// Writes one of the benchmark's volumes by hand:
//   make_bench_volume plain ENTRIES PATH
//   make_bench_volume pictures PICTURES WIDTHxHEIGHT[,WIDTHxHEIGHT...] PATH
//   make_bench_volume cels WIDTHxHEIGHT[,WIDTHxHEIGHT...] PATH   (one picture per cel)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/bench_volumes.h"

namespace {

std::vector<bench::TCelSize> CelSizes(const std::string& text) {
  std::vector<bench::TCelSize> sizes;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    unsigned width = 0;
    unsigned height = 0;
    if (std::sscanf(item.c_str(), "%ux%u", &width, &height) != 2 || width > 65535 ||
        height > 65535) {
      throw std::runtime_error("not a cel size: " + item);
    }
    sizes.push_back({static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)});
  }
  return sizes;
}

std::uint32_t Count(const char* text) {
  return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "plain" && argc == 4) {
      bench::WritePlainVolume(argv[3], Count(argv[2]));
    } else if (kind == "pictures" && argc == 5) {
      bench::WritePictureVolume(argv[4], Count(argv[2]), CelSizes(argv[3]));
    } else if (kind == "cels" && argc == 4) {
      bench::WriteLargeCelVolume(argv[3], CelSizes(argv[2]));
    } else {
      std::fprintf(stderr,
                   "usage: make_bench_volume plain ENTRIES PATH\n"
                   "       make_bench_volume pictures PICTURES WxH[,WxH...] PATH\n"
                   "       make_bench_volume cels WxH[,WxH...] PATH\n");
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_bench_volume: %s\n", error.what());
    return 1;
  }
  return 0;
}
