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

TSeam gSeam = {.fault = nullptr,
               .faultIndex = 0,
               .eligible = 0,
               .fired = false,
               .requests = 0,
               .traceFd = -1,
               .diskBytesLeft = -1,
               .createsLeft = -1,
               .requestsLeft = -1,
               .failed = false,
               .afterFailure = 0,
               .stdOutput = kNoHandle,
               .open = {}};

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

// The outcome of the seam for one request: go on with `count` (perhaps cut
// down), or refuse with `code`; `fault` where the armed fault struck.
struct TDecision {
  std::int32_t code;
  std::int32_t count;
  bool fault;
};

bool OnStdOutput(TRequest request, Handle handle) {
  return request == TRequest::kStdOutput || (handle != kNoHandle && handle == gSeam.stdOutput);
}

// Step 1: a request after a failure is counted (RequestsAfterFailure).
void CountIfAfterFailure(TRequest request, Handle handle) {
  if (gSeam.failed && !OnStdOutput(request, handle)) ++gSeam.afterFailure;
}

// Step 2: the limit on requests of any kind; true when it refuses this one.
bool OverRequestLimit(TDecision& decision) {
  if (gSeam.requestsLeft == 0) {
    decision.code = kCodeDeviceError;
    return true;
  }
  if (gSeam.requestsLeft > 0) --gSeam.requestsLeft;
  return false;
}

// Step 3: the armed fault counts the request when it applies to it; true when
// this is the one it strikes, which it then refuses or cuts short.
bool ArmedFaultStrikes(TRequest request, std::int32_t count, TDecision& decision) {
  const TFaultKind* kind = gSeam.fault;
  if (kind == nullptr || gSeam.fired || !AppliesTo(*kind, request, count)) return false;
  if (++gSeam.eligible != gSeam.faultIndex) return false;
  gSeam.fired = true;
  decision.fault = true;
  if (kind->effect == TFaultEffect::kRefuse) {
    decision.code = kind->code;
  } else {
    decision.count = count / 2;
  }
  return true;
}

// Step 4: the small disk, for files only (standard output is not limited): a
// write takes what room is left, then none; a create beyond the limit is refused.
void ApplySmallDisk(TRequest request, Handle handle, TDecision& decision) {
  const bool toFile = handle != gSeam.stdOutput;
  if (request == TRequest::kWrite && toFile && gSeam.diskBytesLeft >= 0 && decision.count > 0) {
    if (gSeam.diskBytesLeft == 0) {
      decision.code = kCodeNoSpaceLeft;
    } else if (decision.count > gSeam.diskBytesLeft) {
      decision.count = static_cast<std::int32_t>(gSeam.diskBytesLeft);
    }
  }
  if (request == TRequest::kCreate && gSeam.createsLeft == 0) decision.code = kCodeNoSpaceLeft;
}

TDecision Decide(TRequest request, Handle handle, std::int32_t count) {
  CountIfAfterFailure(request, handle);
  TDecision decision = {.code = 0, .count = count, .fault = false};
  if (OverRequestLimit(decision) || ArmedFaultStrikes(request, count, decision)) return decision;
  ApplySmallDisk(request, handle, decision);
  return decision;
}

// Notes the outcome of a request: a refusal or a short transfer is a failure
// (RequestsAfterFailure counts from it); what a write or a create took off the
// small disk.
void Account(TRequest request, Handle handle, std::int32_t count, std::int32_t code,
             std::int32_t done) {
  const bool transfers = request == TRequest::kRead || request == TRequest::kWrite;
  if (code != 0 || (transfers && done != count)) gSeam.failed = true;
  if (code != 0) return;
  if (request == TRequest::kWrite && handle != gSeam.stdOutput && gSeam.diskBytesLeft >= 0) {
    gSeam.diskBytesLeft -= done;
  }
  if (request == TRequest::kCreate && gSeam.createsLeft > 0) --gSeam.createsLeft;
}

// Counts the request and writes its trace line; `position` is the file
// position before the request.
void Trace(TRequest request, const char* target, long long position, std::int32_t count,
           std::int32_t code, std::int32_t done, bool fault) {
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

// The position of a file for the trace (asked only when there is a trace),
// of the OS file itself: a handle is not always a descriptor of this
// process's C library (in WebAssembly it is node's). The traced volumes and
// bitmaps are far below 4 GiB.
long long PositionOf(Handle handle) {
  if (gSeam.traceFd < 0 || handle == kNoHandle || handle == gSeam.stdOutput) return -1;
  std::int32_t position = 0;
  if (native::FilePosition(handle, &position) != 0) return -1;
  return static_cast<long long>(static_cast<std::uint32_t>(position));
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

// One request as the seam sees it.
struct TAsk {
  TRequest request;
  Handle handle = kNoHandle;  // the file asked about; kNoHandle for an open
  // The bytes to move (a read or a write), or the position asked for (a seek).
  std::int32_t count = 0;
  std::int32_t* done = nullptr;  // a read's or write's bytes moved
  const char* target = nullptr;  // the name in the trace; nullptr: the handle's
  bool releases = false;         // the real request is made even when refused (a close)
};

// The body of every request: the file's position before it, the seam's
// decision, the real request (`real(count)`, with the count the decision
// allows) unless the seam refuses it, its account (a failure noted, the small
// disk's room) and the trace.
template <typename TReal>
std::int32_t Pass(const TAsk& ask, TReal real) {
  const long long before = PositionOf(ask.handle);
  const char* target = ask.target != nullptr ? ask.target : NameOf(ask.handle);
  std::int32_t noBytes = 0;
  std::int32_t& done = ask.done != nullptr ? *ask.done : noBytes;
  done = 0;
  const TDecision decision = Decide(ask.request, ask.handle, ask.count);
  const std::int32_t realCode = decision.code == 0 || ask.releases ? real(decision.count) : 0;
  const std::int32_t code = decision.code != 0 ? decision.code : realCode;
  Account(ask.request, ask.handle, ask.count, code, done);
  Trace(ask.request, target, before, ask.count, code, done, decision.fault);
  return code;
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
  return seam::Pass({.request = request, .target = name}, [&](std::int32_t) {
    const std::int32_t code = native::OpenFile(name, mode, apart, handle);
    if (code == 0) seam::Remember(*handle, name);
    return code;
  });
}

std::int32_t SeekFile(Handle handle, std::int32_t position) {
  return seam::Pass({.request = TRequest::kSeek, .handle = handle, .count = position},
                    [&](std::int32_t) { return native::SeekFile(handle, position); });
}

std::int32_t FilePosition(Handle handle, std::int32_t* position) {
  return seam::Pass({.request = TRequest::kPosition, .handle = handle},
                    [&](std::int32_t) { return native::FilePosition(handle, position); });
}

std::int32_t FileLength(Handle handle, std::int64_t* length) {
  return seam::Pass({.request = TRequest::kLength, .handle = handle},
                    [&](std::int32_t) { return native::FileLength(handle, length); });
}

std::int32_t ReadFile(Handle handle, void* destination, std::int32_t count, std::int32_t* done) {
  return seam::Pass(
      {.request = TRequest::kRead, .handle = handle, .count = count, .done = done},
      [&](std::int32_t allowed) { return native::ReadFile(handle, destination, allowed, done); });
}

std::int32_t WriteFile(Handle handle, const void* source, std::int32_t count, std::int32_t* done) {
  return seam::Pass(
      {.request = TRequest::kWrite, .handle = handle, .count = count, .done = done},
      [&](std::int32_t allowed) { return native::WriteFile(handle, source, allowed, done); });
}

// The handle is gone whatever the outcome, also when the seam refuses the close.
std::int32_t CloseFile(Handle handle) {
  const std::int32_t code =
      seam::Pass({.request = TRequest::kClose, .handle = handle, .releases = true},
                 [&](std::int32_t) { return native::CloseFile(handle); });
  seam::Forget(handle);
  return code;
}

std::int32_t OpenStdOutput(Handle* handle, bool* isConsole) {
  return seam::Pass({.request = TRequest::kStdOutput, .target = "stdout"}, [&](std::int32_t) {
    const std::int32_t code = native::OpenStdOutput(handle, isConsole);
    if (code == 0) seam::gSeam.stdOutput = *handle;
    return code;
  });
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

// Not file requests: neither counted nor failed.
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
