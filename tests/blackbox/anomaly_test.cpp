// Anomaly tests: the test build of the program (celdump_faults, the same
// sources with the fault seam in front of every OS request) runs one
// representative volume again and again, failing the 1st, 2nd, 3rd ... request
// that a kind of fault applies to, until the fault no longer fires. A run
// without faults is the oracle; every outcome is checked against it:
//   - exit status 1;
//   - standard output: the listing written before the failure, then exactly
//     one report with the class and message of the fault;
//   - the volume byte for byte as it was;
//   - the bitmaps of earlier cels complete, the one in progress holding just
//     the bytes written up to the failure (its size, width and height fields
//     still 0 unless their patch was written), and no other file;
//   - after the failing request, no request but those of the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "expected_files.h"
#include "harness.h"
#include "testing/byte_difference.h"
#include "testing/expected_bitmap.h"
#include "testing/fault_seam.h"
#include "testing/fault_trace.h"

// How GoogleTest prints a case's parts (in its list of tests and in failures),
// instead of their raw bytes, pointers and padding included.
namespace blackbox {
void PrintTo(TOutput output, std::ostream* out) {
  *out << (output == TOutput::kFile ? "output to a file" : "output to a terminal");
}
}  // namespace blackbox
namespace os::seam {
void PrintTo(const TFaultKind& kind, std::ostream* out) {
  *out << kind.name << " faults";
}
}  // namespace os::seam

namespace {

using blackbox::FaultsProgram;
using blackbox::TFiles;
using blackbox::TOutput;
using blackbox::TRun;
using os::seam::ReadTrace;
using os::seam::RequestName;
using os::seam::TFaultKind;
using os::seam::TRequest;
using os::seam::TTraceLine;
using volume::Bytes;

// The representative volume: plain entries and two pictures with several
// cels each, a 3-byte and a 4-byte palette, odd widths, a zero height.
std::vector<volume::TEntry> RepresentativeEntries() {
  volume::TPicture first;
  first.palette.colours = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  first.cels = {{.width = 5, .height = 2}, {.width = 4, .height = 3}, {.width = 3, .height = 0}};
  volume::TPicture second;
  second.palette.fourByte = true;
  second.palette.firstIndex = 16;
  second.palette.colours = {{1, 2, 3}, {4, 5, 6}};
  second.cels = {{.width = 3, .height = 3}, {.width = 0, .height = 2}, {.width = 7, .height = 1}};

  std::vector<volume::TEntry> entries(7);
  entries[0].payload = volume::PlainPayload(20, 1);
  entries[1].payload = volume::PicturePayload(first);
  entries[2].payload = volume::PlainPayload(3, 2);
  entries[3].payload = volume::PlainPayload(0, 3);
  entries[4].payload = volume::PicturePayload(second);
  entries[4].unpackedSize = 0x200;
  entries[5].payload = volume::PlainPayload(40, 4);
  entries[6].payload = volume::PlainPayload(17, 5);
  return entries;
}

// One case: where standard output goes, and the kind of fault (a row of the
// seam's table: what it applies to and the report it leads to).
using TCase = std::tuple<TOutput, TFaultKind>;

TOutput OutputOf(const TCase& c) {
  return std::get<0>(c);
}

const TFaultKind& KindOf(const TCase& c) {
  return std::get<1>(c);
}

// The case's name, the same in every run: File_access, Terminal_short_read, ...
std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  std::string name = std::string(OutputOf(info.param) == TOutput::kFile ? "File" : "Terminal") +
                     "_" + KindOf(info.param).name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

struct TTracedRun {
  TRun run;
  std::vector<TTraceLine> trace;
  TFiles files;
};

class AnomalyTest : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    if (FaultsProgram().empty()) {
      GTEST_SKIP() << "the program under test has no test build with the fault seam (the "
                      "Windows program has none)";
    }
    entries_ = RepresentativeEntries();
    volume_ = volume::BuildVolume(entries_);
    reference_ = RunOnce(OutputOf(GetParam()), "");
    ASSERT_EQ(reference_.run.status, 0) << reference_.run.out;
    ASSERT_EQ(reference_.run.out, volume::Listing(entries_));
    // In a terminal every line is written as it ends: this run tells how many
    // lines precede each request that is not on standard output.
    const TTracedRun lines = RunOnce(TOutput::kTerminal, "");
    int written = 0;
    for (const TTraceLine& r : lines.trace) {
      if (r.OnStdOutput()) {
        if (r.request == TRequest::kWrite) ++written;
      } else {
        linesBeforeFileRequest_.push_back(written);
      }
    }
  }

  TTracedRun RunOnce(TOutput output, const std::string& fault) {
    TTempDir dir;
    TTempDir traceDir;
    volume::WriteBytesToFile(dir.File(blackbox::kVolumeName), volume_);
    blackbox::TOptions options;
    options.program = FaultsProgram();
    options.environment.push_back("CELDUMP_TRACE=" + traceDir.File("trace"));
    if (!fault.empty()) options.environment.push_back("CELDUMP_FAULT=" + fault);
    TTracedRun outcome;
    outcome.run = blackbox::Run(dir.path.string(), output, options);
    outcome.trace = ReadTrace(traceDir.File("trace"));
    EXPECT_EQ(outcome.run.err, "") << fault << ": nothing may go to standard error";
    EXPECT_TRUE(ReadAll(dir.File(blackbox::kVolumeName)) == volume_)
        << fault << ": the volume was changed: "
        << bytes::Difference(ReadAll(dir.File(blackbox::kVolumeName)), volume_);
    outcome.files = blackbox::FilesBesideVolume(dir.path.string());
    return outcome;
  }

  // The bitmap `name` as far as the writes of trace[0..last] took it: every
  // byte as in the reference file, but the size, width and height fields as
  // the template has them (0) until a later write patched them.
  Bytes InProgress(const std::string& name, const std::vector<TTraceLine>& trace,
                   std::size_t last) {
    const Bytes& complete = reference_.files.at(name);
    const Bytes zeroed = bmp::Unpatched(complete);
    Bytes file;
    for (std::size_t i = 0; i <= last; ++i) {
      const TTraceLine& r = trace[i];
      if (r.target != name) continue;
      if (r.request == TRequest::kCreate) file.clear();
      if (r.request != TRequest::kWrite || r.code != 0) continue;
      const std::size_t from = static_cast<std::size_t>(r.position);
      const std::size_t to = from + static_cast<std::size_t>(r.done);
      if (file.size() < to) file.resize(to, 0);
      const Bytes& source = from == 0 ? zeroed : complete;  // the template is written at 0
      for (std::size_t at = from; at < to; ++at) file[at] = source.at(at);
    }
    return file;
  }

  // Checks one run whose fault struck at trace[f].
  void CheckFailedRun(const TTracedRun& got, std::size_t f, const std::string& label) {
    SCOPED_TRACE(label);
    const std::vector<TTraceLine>& trace = got.trace;
    const TTraceLine& failed = trace[f];
    // The same requests as the reference run up to the fault, and after it
    // nothing but the report on standard output.
    ASSERT_LT(f, reference_.trace.size());
    for (std::size_t i = 0; i < f; ++i) {
      ASSERT_TRUE(trace[i].SameRequest(reference_.trace[i]) && !trace[i].fault &&
                  trace[i].code == 0 && trace[i].done == reference_.trace[i].done)
          << "request " << i + 1 << " differs from the run without faults";
    }
    ASSERT_TRUE(failed.SameRequest(reference_.trace[f]));
    for (std::size_t i = f + 1; i < trace.size(); ++i) {
      EXPECT_TRUE(trace[i].OnStdOutput())
          << "request " << trace[i].index << " (" << RequestName(trace[i].request) << " "
          << trace[i].target << ") made after the failure";
    }

    EXPECT_EQ(got.run.status, 1);

    // Standard output.
    const std::string& reference = reference_.run.out;
    if (failed.request == TRequest::kStdOutput) {
      // No usable standard output (105): the report has nowhere to go.
      EXPECT_EQ(got.run.out, "");
    } else {
      std::size_t listed = 0;
      if (failed.OnStdOutput()) {
        for (std::size_t i = 0; i < f; ++i) {
          if (trace[i].OnStdOutput() && trace[i].request == TRequest::kWrite)
            listed += static_cast<std::size_t>(trace[i].done);
        }
        listed += static_cast<std::size_t>(failed.done);
      } else {
        std::size_t fileRequests = 0;
        for (std::size_t i = 0; i < f; ++i) fileRequests += trace[i].OnStdOutput() ? 0u : 1u;
        listed = static_cast<std::size_t>(linesBeforeFileRequest_.at(fileRequests)) *
                 volume::ListingLine(0, 0, 0).size();
      }
      ASSERT_LE(listed, reference.size());
      const std::string& out = got.run.out;
      EXPECT_EQ(out.substr(0, listed), reference.substr(0, listed));
      const std::string report = out.size() >= listed ? out.substr(listed) : "";
      EXPECT_EQ(blackbox::ListingPart(report), "") << "only the listing precedes the report";
      EXPECT_TRUE(blackbox::IsFailureReport(report, "EInOutError", KindOf(GetParam()).message,
                                            blackbox::ModuleName(FaultsProgram())))
          << out;
    }

    // Bitmaps: the finished ones complete, the one in progress as far as it was
    // written, no other.
    TFiles expected;
    for (std::size_t i = 0; i <= f; ++i) {
      const TTraceLine& r = trace[i];
      if (r.request == TRequest::kCreate && r.code == 0)
        expected[r.target] = InProgress(r.target, trace, f);
      if (r.request == TRequest::kClose && r.code == 0 && got.files.count(r.target) == 1) {
        EXPECT_TRUE(got.files.at(r.target) == reference_.files.at(r.target))
            << r.target << ", finished before the failure, is not complete: "
            << bmp::Difference(got.files.at(r.target), reference_.files.at(r.target));
      }
    }
    for (const auto& [name, bytes] : expected) {
      ASSERT_TRUE(got.files.count(name) == 1) << name << " is missing";
      const Bytes& file = got.files.at(name);
      EXPECT_TRUE(file == bytes) << name << ": " << bmp::Difference(file, bytes);
      // A file cut short: the reference with its size, width and height
      // fields as 0, up to where the writing stopped.
      const Bytes zeroed = bmp::Unpatched(reference_.files.at(name));
      if (file.size() < zeroed.size()) {
        EXPECT_TRUE(std::equal(file.begin(), file.end(), zeroed.begin()))
            << name << " cut short is not the start of the finished file with 0 in size, width "
            << "and height";
      }
    }
    EXPECT_EQ(got.files.size(), expected.size()) << "files that should not exist";
  }

  std::vector<volume::TEntry> entries_;
  Bytes volume_;
  TTracedRun reference_;
  std::vector<int> linesBeforeFileRequest_;
};

TEST_P(AnomalyTest, EveryRequestFailsInTurn) {
  // The seam fails a request whoever the program runs as: the run as the
  // unprivileged user would repeat the first pass run for run.
  if (blackbox::SecondPass()) {
    GTEST_SKIP() << "the seam fails each request alike for every user: the pass started as root "
                    "fails every one in turn";
  }
  const TFaultKind& kind = KindOf(GetParam());
  long strikes = 0;
  for (long n = 1;; ++n) {
    const std::string fault = std::string(kind.name) + ":" + std::to_string(n);
    const TTracedRun got = RunOnce(OutputOf(GetParam()), fault);
    std::size_t f = 0;
    while (f < got.trace.size() && !got.trace[f].fault) ++f;
    if (f == got.trace.size()) {
      // The fault no longer fires: the run is the run without faults.
      EXPECT_EQ(got.run.status, 0) << fault;
      EXPECT_EQ(got.run.out, reference_.run.out) << fault;
      EXPECT_TRUE(got.files == reference_.files)
          << fault << ": " << blackbox::FilesDifference(got.files, reference_.files);
      break;
    }
    ++strikes;
    CheckFailedRun(got, f,
                   fault + " at request " + std::to_string(got.trace[f].index) + " (" +
                       RequestName(got.trace[f].request) + " " + got.trace[f].target + ")");
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Every request of the run without faults that the kind applies to was failed once.
  long eligible = 0;
  for (const TTraceLine& r : reference_.trace) {
    eligible += os::seam::AppliesTo(kind, r.request, r.count) ? 1 : 0;
  }
  EXPECT_EQ(strikes, eligible);
  std::printf("%s: %ld requests failed in turn (%zu requests in the run without faults)\n",
              CaseName({GetParam(), 0}).c_str(), strikes, reference_.trace.size());
}

TEST(ShippedProgramTest, HasNoFaultSeamAndReadsNoEnvironment) {
  if (FaultsProgram().empty()) {
    GTEST_SKIP() << "the program under test has no test build with the fault seam to tell it "
                    "from (the Windows program has none)";
  }
  const std::vector<volume::TEntry> entries = RepresentativeEntries();
  TTempDir dir;
  TTempDir traceDir;
  volume::WriteBytesToFile(dir.File(blackbox::kVolumeName), volume::BuildVolume(entries));
  blackbox::TOptions options;
  options.environment = {"CELDUMP_FAULT=access:1", "CELDUMP_TRACE=" + traceDir.File("trace")};
  const TRun run = blackbox::Run(dir.path.string(), TOutput::kFile, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, volume::Listing(entries));
  EXPECT_FALSE(std::filesystem::exists(traceDir.File("trace")));
}

// A CELDUMP_FAULT that the seam cannot arm stops the program before its first
// request, with a message that names the setting and the kinds there are:
// a test that misspells a kind must not pass with nothing armed.
TEST(FaultSeamTest, AFaultItCannotArmStopsTheProgram) {
  if (FaultsProgram().empty()) {
    GTEST_SKIP() << "the program under test has no test build with the fault seam (the "
                    "Windows program has none)";
  }
  std::string kinds;
  for (const TFaultKind& kind : os::seam::kFaultKinds) kinds += std::string(" ") + kind.name;
  const std::vector<volume::TEntry> entries = RepresentativeEntries();
  for (const std::string setting :
       {"disk-full:1", "no-space", "no-space:", "no-space:0", "no-space:2x", "acces:1", ":1"}) {
    SCOPED_TRACE(setting);
    TTempDir dir;
    TTempDir traceDir;
    volume::WriteBytesToFile(dir.File(blackbox::kVolumeName), volume::BuildVolume(entries));
    blackbox::TOptions options;
    options.program = FaultsProgram();
    options.environment = {"CELDUMP_FAULT=" + setting, "CELDUMP_TRACE=" + traceDir.File("trace")};
    const TRun run = blackbox::Run(dir.path.string(), TOutput::kFile, options);
    EXPECT_EQ(run.status, os::seam::kBadFaultStatus);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "celdump_faults: CELDUMP_FAULT=" + setting +
                           " is not KIND:N with N from 1 and KIND one of" + kinds + "\n");
    EXPECT_TRUE(ReadTrace(traceDir.File("trace")).empty()) << "requests were made";
    EXPECT_TRUE(blackbox::FilesBesideVolume(dir.path.string()).empty());
  }
}

// The volume's close, the scan's last request, has a check of its own: its
// refusal is reported there, not at the end-of-run check after the listing's
// last write (which would raise the pending code all the same, with the same
// message, at its own place).
TEST(FaultLocationTest, ARefusedCloseOfTheVolumeIsReportedAtItsOwnCheck) {
  if (FaultsProgram().empty()) {
    GTEST_SKIP() << "the program under test has no test build with the fault seam (the "
                    "Windows program has none)";
  }
  const std::vector<volume::TEntry> entries = RepresentativeEntries();
  // A run with `fault` armed ("" for none): its report and its trace.
  const auto run = [&entries](const std::string& fault) {
    TTempDir dir;
    TTempDir traceDir;
    volume::WriteBytesToFile(dir.File(blackbox::kVolumeName), volume::BuildVolume(entries));
    blackbox::TOptions options;
    options.program = FaultsProgram();
    options.environment = {"CELDUMP_TRACE=" + traceDir.File("trace")};
    if (!fault.empty()) options.environment.push_back("CELDUMP_FAULT=" + fault);
    const TRun done = blackbox::Run(dir.path.string(), TOutput::kFile, options);
    return std::make_pair(done, ReadTrace(traceDir.File("trace")));
  };
  const auto [clean, trace] = run("");
  ASSERT_EQ(clean.status, 0) << clean.out;
  long long volumeClose = 0;
  long long lastListingWrite = 0;
  for (const TTraceLine& r : trace) {
    if (r.request == TRequest::kClose && r.target == blackbox::kVolumeName) volumeClose = r.index;
    if (r.request == TRequest::kWrite && r.OnStdOutput()) lastListingWrite = r.index;
  }
  ASSERT_GT(volumeClose, 0) << "the run closes no volume";
  ASSERT_GT(lastListingWrite, volumeClose) << "the listing's last write comes at the run's end";

  std::string locations[2];
  const long long refused[2] = {volumeClose, lastListingWrite};
  for (int i = 0; i < 2; ++i) {
    const auto [got, faulted] = run("io:" + std::to_string(refused[i]));
    SCOPED_TRACE(i == 0 ? "the volume's close refused" : "the listing's last write refused");
    ASSERT_EQ(got.status, 1);
    EXPECT_TRUE(std::any_of(faulted.begin(), faulted.end(), [&](const TTraceLine& r) {
      return r.fault && r.index == refused[i];
    })) << "the fault struck another request";
    ASSERT_TRUE(blackbox::IsFailureReport(got.out, "EInOutError", "I/O error 1117",
                                          blackbox::ModuleName(FaultsProgram())))
        << got.out;
    locations[i] = blackbox::ReportLocation(got.out);
  }
  EXPECT_NE(locations[0], locations[1])
      << "the volume's refused close is reported at the end-of-run check";
}

// Every kind of the seam's table, with standard output a file and a terminal.
INSTANTIATE_TEST_SUITE_P(, AnomalyTest,
                         ::testing::Combine(::testing::Values(TOutput::kFile, TOutput::kTerminal),
                                            ::testing::ValuesIn(os::seam::kFaultKinds)),
                         CaseName);

}  // namespace
