// Writes the fuzz target's seed corpus into a directory: make_seed_corpus DIR.
// Every seed is a volume made by our own builder: plain entries, pictures with
// 3- and 4-byte palettes, odd widths, zero heights and widths, and a few
// broken fields.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/usage.h"
#include "tools/volume_builder.h"

namespace {

using volume::PictureEntry;
using volume::PlainEntry;
using volume::TEntry;
using volume::TPicture;

TPicture ThreeBytePicture() {
  TPicture picture;
  picture.palette.colours = {{10, 20, 30}, {40, 50, 60}, {0, 0, 255}};
  picture.cels = {{5, 2, {}, {}}, {3, 3, {}, {}}, {4, 1, {}, {}}};
  return picture;
}

TPicture FourBytePicture() {
  TPicture picture;
  picture.palette.fourByte = true;
  picture.palette.firstIndex = 250;
  picture.palette.colours = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  picture.palette.laterFlag = 0;
  picture.cels = {{7, 3, {}, {}}, {6, 0, {}, {}}, {0, 4, {}, {}}};
  return picture;
}

constexpr char kUsage[] =
    "usage: make_seed_corpus DIR\n"
    "Writes the fuzz target's seed volumes into the existing folder DIR.\n";

}  // namespace

int main(int argc, char** argv) {
  tool::ExpectOperands(argc, argv, 1, "make_seed_corpus", kUsage);
  const std::string dir = argv[1];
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
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_seed_corpus: %s\n", error.what());
    return 1;
  }
  return 0;
}
