// What a system-call trace of the shipped program shows and its output does
// not: which descriptors its files land on when it starts with standard
// descriptors closed, and how often it gives the memory hint for its pixel
// buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "programs.h"
#include "run_program.h"
#include "testing/traced_calls.h"

namespace {

using blackbox::TOutput;
using blackbox::TRun;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Two pictures of two cels each, between plain entries.
std::vector<volume::TEntry> TwoPictures() {
  volume::TPicture first;
  first.palette.colours = {{200, 100, 50}, {1, 2, 3}};
  first.cels = {{.width = 4, .height = 2}, {.width = 3, .height = 3}};
  volume::TPicture second;
  second.palette.colours = {{9, 8, 7}};
  second.cels = {{.width = 5, .height = 1}, {.width = 2, .height = 2}};
  return {volume::PlainEntry(20), volume::PictureEntry(first), volume::PlainEntry(3),
          volume::PictureEntry(second)};
}

// The calls of a traced run of the shipped program on `entries`.
std::vector<syscalls::TTracedCall> TracedRun(const std::vector<volume::TEntry>& entries,
                                             blackbox::TOptions options, TOutput output,
                                             TRun& run) {
  TTempDir dir;
  TTempDir traceDir;
  volume::WriteBytesToFile(dir.File(blackbox::kVolumeName), volume::BuildVolume(entries));
  options.syscallTrace = traceDir.File("trace");
  run = blackbox::Run(dir.path.string(), output, options);
  std::vector<syscalls::TTracedCall> calls;
  for (const std::string& line : syscalls::TraceLines(options.syscallTrace)) {
    syscalls::TTracedCall call;
    if (syscalls::ReadTracedCall(line, call)) calls.push_back(call);
  }
  return calls;
}

// Start-up gives every closed standard descriptor a stand-in, so that the
// volume and the bitmaps, opened later, never land on 0, 1 or 2 (the listing
// would be written into the volume, or a bitmap read as standard input).
TEST(TracedRunTest, FilesNeverLandOnAClosedStandardDescriptor) {
  if (blackbox::UnderWine()) {
    GTEST_SKIP() << "wine opens the program's files in its own processes, with its own "
                    "descriptors";
  }
  if (blackbox::UnderNode()) GTEST_SKIP() << blackbox::kNodeReopensClosedOutput;
  struct TCase {
    const char* what;
    bool input, output, error;  // closed at start
  };
  const TCase cases[] = {
      {"standard input closed", true, false, false},
      {"standard error closed", false, false, true},
      {"standard input and error closed", true, false, true},
      {"all three closed", true, true, true},
  };
  const std::vector<volume::TEntry> entries = TwoPictures();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    blackbox::TOptions options;
    options.closedStdInput = c.input;
    options.closedStdError = c.error;
    TRun run;
    const std::vector<syscalls::TTracedCall> calls =
        TracedRun(entries, options, c.output ? TOutput::kClosed : TOutput::kFile, run);
    int volumeOpens = 0;
    int bitmapOpens = 0;
    for (const syscalls::TTracedCall& call : calls) {
      if (call.kind != syscalls::TCallKind::kOpen) continue;
      const bool isVolume = call.path == blackbox::kVolumeName;
      const bool isBitmap = EndsWith(call.path, ".bmp");
      if (!isVolume && !isBitmap) continue;
      (isVolume ? volumeOpens : bitmapOpens) += 1;
      EXPECT_GE(call.result, 3) << call.name << "(" << call.arguments;
    }
    if (c.output) {
      // No usable standard output: the run ends with 105, before the volume.
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.out, volume::Listing(entries));
      EXPECT_EQ(volumeOpens, 1);
      EXPECT_EQ(bitmapOpens, 4);
    }
    EXPECT_EQ(run.err, "");
  }
}

// The pixel buffer is one for the whole run: its memory hint is given once,
// at the first picture, not again for the second; the system takes it (its
// start is a page's: a hint that starts inside a page is refused, EINVAL).
TEST(TracedRunTest, TheMemoryHintIsGivenOncePerRun) {
  if (blackbox::UnderWine() || blackbox::UnderNode()) {
    GTEST_SKIP() << "the Windows and the WebAssembly program give no memory hint";
  }
  TRun run;
  const std::vector<syscalls::TTracedCall> calls =
      TracedRun(TwoPictures(), {}, TOutput::kFile, run);
  ASSERT_EQ(run.status, 0) << run.out;
  int hints = 0;
  for (const syscalls::TTracedCall& call : calls) {
    if (call.kind == syscalls::TCallKind::kMemoryHint &&
        call.arguments.find(", MADV_HUGEPAGE)") != std::string::npos) {
      ++hints;
      const unsigned long long start = std::strtoull(call.arguments.c_str(), nullptr, 0);
      EXPECT_EQ(start % static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)), 0u)
          << call.arguments;
      EXPECT_EQ(call.result, 0) << call.arguments;
    }
  }
  EXPECT_EQ(hints, 1);
}

}  // namespace
