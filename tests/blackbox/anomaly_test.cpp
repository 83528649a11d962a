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
#include <vector>

#include "expected_files.h"
#include "harness.h"
#include "testing/byte_difference.h"
#include "testing/expected_bitmap.h"
#include "testing/fault_trace.h"

namespace {

using blackbox::FaultsProgram;
using blackbox::TFiles;
using blackbox::TOutput;
using blackbox::TRun;
using os::seam::ReadTrace;
using os::seam::RequestName;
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

struct TFaultKind {
  const char* name;  // as CELDUMP_FAULT spells it
  const char* message;
};

const TFaultKind kFaultKinds[] = {
    {"access", "File access denied"},
    {"io", "I/O error 1117"},
    {"short-read", "Read beyond end of file"},
    {"short-write", "Disk full"},
    {"disk-full", "I/O error 112"},
};

// The requests of a run that a kind of fault applies to.
bool AppliesTo(const TFaultKind& kind, const TTraceLine& r) {
  const std::string name = kind.name;
  if (name == "short-read") return r.request == TRequest::kRead && r.count > 0;
  if (name == "short-write") return r.request == TRequest::kWrite && r.count > 0;
  if (name == "disk-full")
    return (r.request == TRequest::kWrite && r.count > 0) || r.request == TRequest::kCreate;
  return true;
}

struct TCase {
  TOutput output;
  TFaultKind kind;
};

// The case's name, the same in every run: File_access, Terminal_short_read, ...
std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  std::string name = std::string(info.param.output == TOutput::kFile ? "File" : "Terminal") + "_" +
                     info.param.kind.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// How GoogleTest prints a case (in its list of tests and in failures), instead
// of the case's raw bytes, pointers and padding included.
void PrintTo(const TCase& c, std::ostream* out) {
  *out << (c.output == TOutput::kFile ? "output to a file" : "output to a terminal") << ", "
       << c.kind.name << " faults";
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
    reference_ = RunOnce(GetParam().output, "");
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
    volume::WriteBytesToFile(dir.File("ressci.000"), volume_);
    blackbox::TOptions options;
    options.program = FaultsProgram();
    options.environment.push_back("CELDUMP_TRACE=" + traceDir.File("trace"));
    if (!fault.empty()) options.environment.push_back("CELDUMP_FAULT=" + fault);
    TTracedRun outcome;
    outcome.run = blackbox::Run(dir.path.string(), output, options);
    outcome.trace = ReadTrace(traceDir.File("trace"));
    EXPECT_EQ(outcome.run.err, "") << fault << ": nothing may go to standard error";
    EXPECT_TRUE(ReadAll(dir.File("ressci.000")) == volume_)
        << fault << ": the volume was changed: "
        << bytes::Difference(ReadAll(dir.File("ressci.000")), volume_);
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
      EXPECT_TRUE(blackbox::IsFailureReport(report, "EInOutError", GetParam().kind.message,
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
  const TCase c = GetParam();
  long strikes = 0;
  for (long n = 1;; ++n) {
    const std::string fault = std::string(c.kind.name) + ":" + std::to_string(n);
    const TTracedRun got = RunOnce(c.output, fault);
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
  for (const TTraceLine& r : reference_.trace) eligible += AppliesTo(c.kind, r) ? 1 : 0;
  EXPECT_EQ(strikes, eligible);
  std::printf("%s: %ld requests failed in turn (%zu requests in the run without faults)\n",
              CaseName({c, 0}).c_str(), strikes, reference_.trace.size());
}

TEST(ShippedProgramTest, HasNoFaultSeamAndReadsNoEnvironment) {
  if (FaultsProgram().empty()) {
    GTEST_SKIP() << "the program under test has no test build with the fault seam to tell it "
                    "from (the Windows program has none)";
  }
  const std::vector<volume::TEntry> entries = RepresentativeEntries();
  TTempDir dir;
  TTempDir traceDir;
  volume::WriteBytesToFile(dir.File("ressci.000"), volume::BuildVolume(entries));
  blackbox::TOptions options;
  options.environment = {"CELDUMP_FAULT=access:1", "CELDUMP_TRACE=" + traceDir.File("trace")};
  const TRun run = blackbox::Run(dir.path.string(), TOutput::kFile, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, volume::Listing(entries));
  EXPECT_FALSE(std::filesystem::exists(traceDir.File("trace")));
}

INSTANTIATE_TEST_SUITE_P(, AnomalyTest,
                         ::testing::Values(TCase{TOutput::kFile, kFaultKinds[0]},
                                           TCase{TOutput::kFile, kFaultKinds[1]},
                                           TCase{TOutput::kFile, kFaultKinds[2]},
                                           TCase{TOutput::kFile, kFaultKinds[3]},
                                           TCase{TOutput::kFile, kFaultKinds[4]},
                                           TCase{TOutput::kTerminal, kFaultKinds[0]},
                                           TCase{TOutput::kTerminal, kFaultKinds[1]},
                                           TCase{TOutput::kTerminal, kFaultKinds[2]},
                                           TCase{TOutput::kTerminal, kFaultKinds[3]},
                                           TCase{TOutput::kTerminal, kFaultKinds[4]}),
                         CaseName);

}  // namespace
