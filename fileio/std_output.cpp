#include "fileio/std_output.h"

#include <cstring>

#include "fileio/checked_file.h"

namespace {

constexpr std::int32_t kOutputBufferSize = 128;

struct TOutputStream {
  bool opened;
  bool isConsole;
  // A write was refused or cut short. The listing has a gap from there on, so
  // no later listing text is written after it (the failure report is).
  bool refused;
  os::Handle handle;
  std::int32_t used;
  char buffer[kOutputBufferSize];
};

TOutputStream gOutput = {false, false, false, os::kNoHandle, 0, {}};

// Opens the stream on its first use; false (and 105 recorded) when standard
// output is unusable.
bool Ready() {
  if (!gOutput.opened) {
    gOutput.opened = true;
    if (os::OpenStdOutput(&gOutput.handle, &gOutput.isConsole) != 0) {
      gOutput.handle = os::kNoHandle;
    }
  }
  if (gOutput.handle != os::kNoHandle) return true;
  SetFailureCode(kCodeNoStdOutput);
  return false;
}

void WriteBuffer() {
  const std::int32_t count = gOutput.used;
  gOutput.used = 0;
  if (count == 0 || gOutput.refused || !Ready()) return;
  std::int32_t done = 0;
  const std::int32_t code = os::WriteFile(gOutput.handle, gOutput.buffer, count, &done);
  if (code != 0) {
    SetFailureCode(code);
    gOutput.refused = true;
  } else if (done != count) {
    SetFailureCode(kCodeShortWrite);
    gOutput.refused = true;
  }
}

}  // namespace

void WriteText(const char* text, std::int32_t length) {
  if (!Ready()) return;
  while (length > 0) {
    std::int32_t room = kOutputBufferSize - gOutput.used;
    if (room > length) room = length;
    std::memcpy(gOutput.buffer + gOutput.used, text, static_cast<std::size_t>(room));
    gOutput.used += room;
    text += room;
    length -= room;
    if (gOutput.used == kOutputBufferSize) WriteBuffer();
  }
}

void WriteLineEnd() {
  WriteText("\r\n", 2);
  if (gOutput.isConsole) WriteBuffer();
}

void FlushOutput() {
  WriteBuffer();
}

os::Handle StdOutputHandle() {
  return Ready() ? gOutput.handle : os::kNoHandle;
}
