#include "bench/request_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace bench {
namespace {

using syscalls::TCallKind;

constexpr std::uint32_t kStdoutBlock = 128;
constexpr std::uint32_t kListingLine = 33;
constexpr std::uint32_t kBitmapHead = 1078;  // template and colour table

// The volume, read field by field where the model needs a field.
struct TVolumeBytes {
  int fd;
  std::int64_t length;
};

std::uint32_t Field(const TVolumeBytes& volume, std::uint64_t at, int size) {
  std::uint8_t bytes[4] = {};
  if (at + static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(volume.length) ||
      ::pread(volume.fd, bytes, static_cast<std::size_t>(size), static_cast<off_t>(at)) != size) {
    throw std::runtime_error("the volume ends inside a field the run reads");
  }
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// One system call an operation of the layer above the OS makes, a row per
// call kind: how many per operation, and the file it is made on when that is
// not the operation's own.
struct TOperationCall {
  const char* operation;
  TCallKind kind;
  std::uint64_t perOperation;
  const char* whence = "";     // a seek's
  const char* file = nullptr;  // nullptr: the operation's own file
};

constexpr TOperationCall kOperationCalls[] = {
    {"SeekTo", TCallKind::kSeek, 1, "SEEK_SET"},
    {"CurrentPosition", TCallKind::kSeek, 1, "SEEK_CUR"},
    {"CurrentSize", TCallKind::kStatus, 1},
    {"ReadExact", TCallKind::kRead, 1},
    {"WriteExact", TCallKind::kWrite, 1},
    {"block write", TCallKind::kWrite, 1},
    {"Release", TCallKind::kClose, 1},
    // open, then the read-only check on the open file
    {"OpenForUpdate", TCallKind::kOpen, 1},
    {"OpenForUpdate", TCallKind::kStatus, 1},
    {"CreateForUpdate", TCallKind::kOpen, 1},
    // The exclusive create meets the file: look at the name by a descriptor
    // that opens nothing, judge it there (its status, its folder's mount, not
    // the volume), open the file looked at for update and find it the same,
    // close the look, empty the file.
    {"CreateForUpdate, the name taken", TCallKind::kOpen, 3},
    {"CreateForUpdate, the name taken", TCallKind::kStatus, 2},
    {"CreateForUpdate, the name taken", TCallKind::kNameStatus, 1, "", "folder"},
    {"CreateForUpdate, the name taken", TCallKind::kStatus, 1, "", "volume"},
    {"CreateForUpdate, the name taken", TCallKind::kClose, 1},
    {"CreateForUpdate, the name taken", TCallKind::kTruncate, 1},
    // the stream's device-type query at its first write
    {"open", TCallKind::kStatus, 1},
    {"start-up check", TCallKind::kControl, 1},
};

// One operation of the layer above the OS, and the system calls it becomes.
struct TModel {
  TExpected expected;
  bool bitmapsExist;

  void Add(const std::string& file, TCallKind kind, std::uint64_t times,
           const std::string& whence = "") {
    expected.calls[CallKey(file, kind, whence)] += times;
  }

  void Op(const std::string& file, const std::string& operation, std::uint64_t times = 1) {
    // An exclusive create that meets the file from an earlier run makes the
    // calls of its own row.
    const std::string row = operation == "CreateForUpdate" && bitmapsExist
                                ? "CreateForUpdate, the name taken"
                                : operation;
    bool known = false;
    for (const TOperationCall& call : kOperationCalls) {
      if (row != call.operation) continue;
      known = true;
      Add(call.file != nullptr ? call.file : file, call.kind, call.perOperation * times,
          call.whence);
    }
    if (!known) throw std::logic_error("no such operation: " + operation);
  }

  void Write(std::uint64_t count, std::uint64_t times = 1) {
    Op("bitmap", "WriteExact", times);
    expected.bitmapBytes += count * times;
  }

  void LoadPalette(const TVolumeBytes& volume, std::uint32_t block) {
    Op("volume", "SeekTo");
    Op("volume", "ReadExact", 2);  // firstIndex, colourCount
    const std::uint32_t colours = Field(volume, block + 29u, 2);
    Op("volume", "CurrentPosition");
    Op("volume", "SeekTo");
    Op("volume", "ReadExact");  // the byte that tells the entry width
    const bool fourByte = Field(volume, block + 37u, 1) == 1;
    Op("volume", "CurrentPosition");
    Op("volume", "SeekTo");
    if (fourByte) {
      Op("volume", "CurrentPosition", colours);
      Op("volume", "SeekTo", colours);
    }
    Op("volume", "ReadExact", 3ull * colours);
  }

  void ExportCel(const TVolumeBytes& volume, std::uint32_t payload, std::uint32_t record) {
    Op("bitmap", "CreateForUpdate");
    Op("bitmap", "SeekTo");
    Write(54);
    Op("bitmap", "SeekTo");
    Write(1024);
    Op("volume", "SeekTo");
    Op("volume", "ReadExact", 2);  // width, height
    const std::uint64_t width = Field(volume, payload + record, 2);
    const std::uint64_t height = Field(volume, payload + record + 2u, 2);
    Op("volume", "SeekTo");
    Op("volume", "ReadExact");  // pixelOffset
    Op("volume", "SeekTo");
    // The pixels: one read, or one per run of whole rows that fits the buffer.
    const std::uint64_t rowsPerRun =
        width == 0 ? height : std::min<std::uint64_t>(height, kPixelBufferBytes / width);
    const std::uint64_t runs = height == 0 ? 1 : (height + rowsPerRun - 1) / rowsPerRun;
    Op("volume", "ReadExact", runs);
    Op("bitmap", "SeekTo");  // to the first row
    // Each row: its pixels, then the position is asked before every padding
    // byte and once more when the row is complete.
    const std::uint64_t pad = (4 - width % 4) % 4;
    Write(width, height);
    Write(1, height * pad);
    Op("bitmap", "CurrentPosition", height * (pad + 1));
    Op("bitmap", "SeekTo");
    Write(4, 2);  // width, height
    Op("bitmap", "SeekTo");
    Write(4);  // file size
    Op("bitmap", "Release");
    expected.bitmapFileBytes += kBitmapHead + height * (width + pad);
    ++expected.cels;
  }

  void ExportPicture(const TVolumeBytes& volume, std::uint32_t payload) {
    Op("volume", "SeekTo");
    Op("volume", "ReadExact", 3);  // celCount, celRecordSize, paletteOffset
    const std::uint32_t celCount = Field(volume, payload + 2u, 2);
    const std::uint32_t recordSize = Field(volume, payload + 4u, 2);
    const std::uint32_t paletteOffset = Field(volume, payload + 6u, 2);
    LoadPalette(volume, payload + paletteOffset);
    std::uint32_t record = 14;
    for (std::uint32_t cel = 0; cel < celCount; ++cel) {
      ExportCel(volume, payload, record);
      record += recordSize;
    }
  }
};

}  // namespace

TExpected ExpectedRequests(const std::string& path, bool bitmapsExist) {
  TVolumeBytes volume = {::open(path.c_str(), O_RDONLY | O_CLOEXEC), 0};
  if (volume.fd < 0) throw std::runtime_error("cannot open " + path);
  volume.length = ::lseek(volume.fd, 0, SEEK_END);
  if (volume.length > INT32_MAX) throw std::runtime_error("the model takes volumes under 2 GiB");

  TModel model;
  model.bitmapsExist = bitmapsExist;
  model.Op("stdout", "start-up check");
  model.Op("volume", "OpenForUpdate");
  std::uint64_t offset = 0;
  try {
    do {
      model.Op("volume", "SeekTo");
      model.Op("volume", "ReadExact", 6);  // the six header fields
      if (model.expected.entries == 0) model.Op("stdout", "open");
      model.expected.stdoutBytes += kListingLine;
      model.Op("volume", "ReadExact");  // the payload tag
      const std::uint32_t packedSize = Field(volume, offset + 3, 4);
      const std::uint32_t tag = Field(volume, offset + 13, 2);
      offset += 13;
      if (tag == 14) model.ExportPicture(volume, static_cast<std::uint32_t>(offset));
      offset += packedSize;
      model.Op("volume", "CurrentSize");
      ++model.expected.entries;
    } while (static_cast<std::int64_t>(offset) < volume.length - 16);
  } catch (...) {
    ::close(volume.fd);
    throw;
  }
  ::close(volume.fd);
  model.Op("volume", "Release");
  // A file takes the listing in whole blocks, and the rest when the run ends.
  const std::uint64_t blocks = (model.expected.stdoutBytes + kStdoutBlock - 1) / kStdoutBlock;
  model.Op("stdout", "block write", blocks);
  return model.expected;
}

std::string CallKey(const std::string& file, TCallKind kind, const std::string& whence) {
  std::string key = file + " " + syscalls::CallKindName(kind);
  if (!whence.empty()) key += " " + whence;
  return key;
}

std::uint64_t Total(const TCounts& counts) {
  std::uint64_t total = 0;
  for (const auto& [key, count] : counts) total += count;
  return total;
}

std::uint64_t TotalFor(const TCounts& counts, const std::string& file) {
  std::uint64_t total = 0;
  for (const auto& [key, count] : counts) {
    if (key.compare(0, file.size() + 1, file + " ") == 0) total += count;
  }
  return total;
}

}  // namespace bench
