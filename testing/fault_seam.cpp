// The fault seam: the os:: requests of the test builds, each one handed to
// the system's own request (os::native) after the seam has counted it,
// perhaps failed it, and traced it.
// POSIX only (it asks the descriptor's position for the trace).
#include "testing/fault_seam.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileio/os.h"
#include "fileio/os_native.h"
#include "testing/fault_trace.h"

namespace os::seam {
namespace {

struct TOpenFile {
  bool used;
  Handle handle;
  char name[64];
};

constexpr int kMaxOpenFiles = 16;

struct TSeam {
  const TFaultKind* fault;  // the armed kind; nullptr: none
  std::int64_t faultIndex;  // the eligible request that fails
  std::int64_t eligible;    // eligible requests seen since the fault was armed
  bool fired;
  std::int64_t requests;  // every request, for the trace
  int traceFd;
  std::int64_t diskBytesLeft;  // negative: no limit
  std::int32_t createsLeft;    // negative: no limit
  std::int64_t requestsLeft;   // negative: no limit
  bool failed;                 // a request was refused or cut short
  std::int64_t afterFailure;   // requests (not on standard output) since then
  Handle stdOutput;
  TOpenFile open[kMaxOpenFiles];
};

TSeam gSeam = {nullptr, 0, 0, false, 0, -1, -1, -1, -1, false, 0, kNoHandle, {}};

const char* NameOf(Handle handle) {
  if (handle != kNoHandle && handle == gSeam.stdOutput) return "stdout";
  for (const TOpenFile& file : gSeam.open) {
    if (file.used && file.handle == handle) return file.name;
  }
  return "?";
}

void Remember(Handle handle, const char* name) {
  for (TOpenFile& file : gSeam.open) {
    if (!file.used) {
      file.used = true;
      file.handle = handle;
      std::snprintf(file.name, sizeof file.name, "%s", name);
      return;
    }
  }
}

void Forget(Handle handle) {
  for (TOpenFile& file : gSeam.open) {
    if (file.used && file.handle == handle) file.used = false;
  }
}

// Counts the request; true when it is the one that fails.
bool Strikes(TRequest request, std::int32_t count) {
  if (gSeam.fault == nullptr || gSeam.fired || !AppliesTo(*gSeam.fault, request, count)) {
    return false;
  }
  if (++gSeam.eligible != gSeam.faultIndex) return false;
  gSeam.fired = true;
  return true;
}

// The outcome of the seam for one request: go on with `count` (perhaps cut
// down), or refuse with `code`.
struct TDecision {
  std::int32_t code;
  std::int32_t count;
  bool fault;
};

TDecision Limit(TRequest request, Handle handle, std::int32_t count);

TDecision Decide(TRequest request, Handle handle, std::int32_t count) {
  const bool onStdOutput =
      request == TRequest::kStdOutput || (handle != kNoHandle && handle == gSeam.stdOutput);
  if (gSeam.failed && !onStdOutput) ++gSeam.afterFailure;
  return Limit(request, handle, count);
}

TDecision Limit(TRequest request, Handle handle, std::int32_t count) {
  TDecision decision = {0, count, false};
  if (gSeam.requestsLeft == 0) {
    decision.code = kCodeDeviceError;
    return decision;
  }
  if (gSeam.requestsLeft > 0) --gSeam.requestsLeft;
  if (Strikes(request, count)) {
    decision.fault = true;
    if (gSeam.fault->effect == TFaultEffect::kRefuse) {
      decision.code = gSeam.fault->code;
    } else {
      decision.count = count / 2;
    }
    return decision;
  }
  // The small disk: files only, standard output is not limited.
  const bool toFile = handle != gSeam.stdOutput;
  if (request == TRequest::kWrite && toFile && gSeam.diskBytesLeft >= 0 && count > 0) {
    if (gSeam.diskBytesLeft == 0) {
      decision.code = kCodeNoSpaceLeft;
    } else if (count > gSeam.diskBytesLeft) {
      decision.count = static_cast<std::int32_t>(gSeam.diskBytesLeft);
    }
  }
  if (request == TRequest::kCreate && gSeam.createsLeft >= 0) {
    if (gSeam.createsLeft == 0) decision.code = kCodeNoSpaceLeft;
  }
  return decision;
}

void Account(TRequest request, Handle handle, std::int32_t code, std::int32_t done) {
  if (code != 0) return;
  if (request == TRequest::kWrite && handle != gSeam.stdOutput && gSeam.diskBytesLeft >= 0) {
    gSeam.diskBytesLeft -= done;
  }
  if (request == TRequest::kCreate && gSeam.createsLeft > 0) --gSeam.createsLeft;
}

// Notes the outcome of a request and writes its trace line; `position` is the
// file position before the request.
void Trace(TRequest request, const char* target, long long position, std::int32_t count,
           std::int32_t code, std::int32_t done, bool fault) {
  const bool transfers = request == TRequest::kRead || request == TRequest::kWrite;
  if (code != 0 || (transfers && done != count)) gSeam.failed = true;
  ++gSeam.requests;
  if (gSeam.traceFd < 0) return;
  const TTraceLine traced = {gSeam.requests, request, target, position, count, code, done, fault};
  char line[160];
  const int length = FormatTraceLine(line, sizeof line, traced);
  if (length > 0) {
    [[maybe_unused]] const ssize_t ignored =
        ::write(gSeam.traceFd, line, static_cast<std::size_t>(length));
  }
}

// The position of a file for the trace (asked only when there is a trace).
long long PositionOf(Handle handle) {
  if (gSeam.traceFd < 0 || handle == kNoHandle || handle == gSeam.stdOutput) return -1;
  return static_cast<long long>(::lseek(static_cast<int>(handle), 0, SEEK_CUR));
}

// The `index`-th request (counting from 1) that `kind` applies to fails; the
// count starts now.
void ArmFault(const TFaultKind& kind, std::int64_t index) {
  gSeam.fault = &kind;
  gSeam.faultIndex = index;
  gSeam.eligible = 0;
  gSeam.fired = false;
}

[[noreturn]] void StopForBadFault(const char* setting) {
  std::fprintf(stderr,
               "celdump_faults: CELDUMP_FAULT=%s is not KIND:N with N from 1 and KIND one of",
               setting);
  for (const TFaultKind& kind : kFaultKinds) std::fprintf(stderr, " %s", kind.name);
  std::fprintf(stderr, "\n");
  std::exit(kBadFaultStatus);
}

void ArmFromEnvironment() {
  const char* setting = std::getenv("CELDUMP_FAULT");
  if (setting == nullptr) return;
  const char* colon = std::strchr(setting, ':');
  if (colon == nullptr) StopForBadFault(setting);
  char* end = nullptr;
  const long long index = std::strtoll(colon + 1, &end, 10);
  if (end == colon + 1 || *end != '\0' || index < 1) StopForBadFault(setting);
  const std::size_t nameLength = static_cast<std::size_t>(colon - setting);
  for (const TFaultKind& kind : kFaultKinds) {
    if (std::strlen(kind.name) == nameLength && std::strncmp(kind.name, setting, nameLength) == 0) {
      ArmFault(kind, index);
      return;
    }
  }
  StopForBadFault(setting);
}

}  // namespace

void SetLimits(std::int64_t bytes, std::int32_t creates, std::int64_t requests) {
  gSeam.diskBytesLeft = bytes < 0 ? -1 : bytes;
  gSeam.createsLeft = creates < 0 ? -1 : creates;
  gSeam.requestsLeft = requests < 0 ? -1 : requests;
  gSeam.failed = false;
  gSeam.afterFailure = 0;
}

std::int64_t RequestsAfterFailure() {
  return gSeam.afterFailure;
}

void CloseLeftOpen() {
  for (TOpenFile& file : gSeam.open) {
    if (file.used) native::CloseFile(file.handle);
    file.used = false;
  }
}

}  // namespace os::seam

namespace os {

using seam::TRequest;

std::int32_t OpenFile(const char* name, TOpenMode mode, Handle apart, Handle* handle) {
  const TRequest request = mode == TOpenMode::kCreateAlways ? TRequest::kCreate : TRequest::kOpen;
  const seam::TDecision decision = seam::Decide(request, kNoHandle, 0);
  std::int32_t code = decision.code;
  if (code == 0) code = native::OpenFile(name, mode, apart, handle);
  if (code == 0) seam::Remember(*handle, name);
  seam::Account(request, kNoHandle, code, 0);
  seam::Trace(request, name, -1, 0, code, 0, decision.fault);
  return code;
}

std::int32_t SeekFile(Handle handle, std::int32_t position) {
  const long long before = seam::PositionOf(handle);
  const seam::TDecision decision = seam::Decide(TRequest::kSeek, handle, 0);
  const std::int32_t code = decision.code != 0 ? decision.code : native::SeekFile(handle, position);
  seam::Trace(TRequest::kSeek, seam::NameOf(handle), before, position, code, 0, decision.fault);
  return code;
}

std::int32_t FilePosition(Handle handle, std::int32_t* position) {
  const long long before = seam::PositionOf(handle);
  const seam::TDecision decision = seam::Decide(TRequest::kPosition, handle, 0);
  const std::int32_t code =
      decision.code != 0 ? decision.code : native::FilePosition(handle, position);
  seam::Trace(TRequest::kPosition, seam::NameOf(handle), before, 0, code, 0, decision.fault);
  return code;
}

std::int32_t FileLength(Handle handle, std::int64_t* length) {
  const long long before = seam::PositionOf(handle);
  const seam::TDecision decision = seam::Decide(TRequest::kLength, handle, 0);
  const std::int32_t code = decision.code != 0 ? decision.code : native::FileLength(handle, length);
  seam::Trace(TRequest::kLength, seam::NameOf(handle), before, 0, code, 0, decision.fault);
  return code;
}

std::int32_t ReadFile(Handle handle, void* destination, std::int32_t count, std::int32_t* done) {
  const long long before = seam::PositionOf(handle);
  const seam::TDecision decision = seam::Decide(TRequest::kRead, handle, count);
  *done = 0;
  const std::int32_t code = decision.code != 0
                                ? decision.code
                                : native::ReadFile(handle, destination, decision.count, done);
  seam::Trace(TRequest::kRead, seam::NameOf(handle), before, count, code, *done, decision.fault);
  return code;
}

std::int32_t WriteFile(Handle handle, const void* source, std::int32_t count, std::int32_t* done) {
  const long long before = seam::PositionOf(handle);
  const seam::TDecision decision = seam::Decide(TRequest::kWrite, handle, count);
  *done = 0;
  const std::int32_t code =
      decision.code != 0 ? decision.code : native::WriteFile(handle, source, decision.count, done);
  seam::Account(TRequest::kWrite, handle, code, *done);
  seam::Trace(TRequest::kWrite, seam::NameOf(handle), before, count, code, *done, decision.fault);
  return code;
}

std::int32_t CloseFile(Handle handle) {
  const long long before = seam::PositionOf(handle);
  char name[64];
  std::snprintf(name, sizeof name, "%s", seam::NameOf(handle));
  const seam::TDecision decision = seam::Decide(TRequest::kClose, handle, 0);
  // The handle is gone whatever the outcome, also when the seam refuses the close.
  const std::int32_t closed = native::CloseFile(handle);
  const std::int32_t code = decision.code != 0 ? decision.code : closed;
  seam::Forget(handle);
  seam::Trace(TRequest::kClose, name, before, 0, code, 0, decision.fault);
  return code;
}

std::int32_t OpenStdOutput(Handle* handle, bool* isConsole) {
  const seam::TDecision decision = seam::Decide(TRequest::kStdOutput, kNoHandle, 0);
  const std::int32_t code =
      decision.code != 0 ? decision.code : native::OpenStdOutput(handle, isConsole);
  if (code == 0) seam::gSeam.stdOutput = *handle;
  seam::Trace(TRequest::kStdOutput, "stdout", -1, 0, code, 0, decision.fault);
  return code;
}

void StartUp() {
  native::StartUp();
  // After the system's start-up, so that the trace file cannot take the place
  // of a closed standard descriptor.
  if (const char* path = std::getenv("CELDUMP_TRACE")) {
    seam::gSeam.traceFd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  }
  seam::ArmFromEnvironment();
}

// A memory hint, not a file request: neither counted nor failed.
void AdviseWholeUse(void* start, std::int32_t size) {
  native::AdviseWholeUse(start, size);
}

void ModuleFileName(const void* location, char* text, std::int32_t capacity) {
  native::ModuleFileName(location, text, capacity);
}

std::uint32_t ImageOffset(const void* location) {
  return native::ImageOffset(location);
}

}  // namespace os
