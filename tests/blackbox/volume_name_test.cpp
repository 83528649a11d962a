// The volume's name as Windows matches it, regardless of case: with no file
// named exactly ressci.000 in the working directory, the one file whose name
// equals it in any ASCII case is the volume (RESSCI.000, Ressci.000). An exact
// match always wins; two or more case-variants and no exact match: "File not
// found". The Linux program and the Windows one (under wine) give the same
// outcome, except where a case says what wine does instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "expected_files.h"
#include "harness.h"
#include "testing/traced_calls.h"

namespace {

using blackbox::IsFailureReport;
using blackbox::ListingPart;
using blackbox::TFiles;
using blackbox::TRun;
using volume::Bytes;
using volume::PictureEntry;
using volume::PlainEntry;
using volume::TEntry;

// Two different volumes with pictures: which one was read shows in the
// listing and in the bitmaps.
std::vector<TEntry> VolumeA() {
  return volume::SampleEntries();
}

std::vector<TEntry> VolumeB() {
  volume::TPicture picture;
  picture.palette.colours = {{9, 8, 7}, {6, 5, 4}};
  picture.cels = {{.width = 3, .height = 2}};
  return {PlainEntry(7, 1), PictureEntry(picture), PlainEntry(25, 2)};
}

enum class TFileKind {
  kVolumeA,
  kVolumeB,
  kReadOnlyA,  // volume A with no write permission bits
  kDirectory,
  kDanglingLink,  // a symbolic link to a name that does not exist
};

struct TFile {
  const char* name;
  TFileKind kind;
};

enum class TOutcome { kListsA, kListsB, kNotFound, kAccessDenied };

void Make(const TTempDir& dir, const TFile& file) {
  const std::string path = dir.File(file.name);
  switch (file.kind) {
    case TFileKind::kVolumeA:
    case TFileKind::kReadOnlyA:
      volume::WriteBytesToFile(path, volume::BuildVolume(VolumeA()));
      if (file.kind == TFileKind::kReadOnlyA) ::chmod(path.c_str(), 0444);
      break;
    case TFileKind::kVolumeB:
      volume::WriteBytesToFile(path, volume::BuildVolume(VolumeB()));
      break;
    case TFileKind::kDirectory:
      std::filesystem::create_directory(path);
      break;
    case TFileKind::kDanglingLink:
      std::filesystem::create_symlink("nowhere", path);
      break;
  }
}

// The files a run on `entries` under the exact name leaves beside the volume.
TFiles ReferenceBitmaps(const std::vector<TEntry>& entries) {
  const blackbox::TReferenceRun reference = blackbox::ReferenceRun(volume::BuildVolume(entries));
  EXPECT_EQ(reference.run.status, 0) << reference.run.out;
  return reference.files;
}

TEST(VolumeNameTest, TheOneCaseVariantOfTheNameIsTheVolume) {
  struct TCase {
    const char* what;
    std::vector<TFile> files;
    TOutcome outcome;
    // Under wine, when it differs: what the Windows program does there.
    const char* wineDoes;
    std::vector<TOutcome> underWine;
  };
  const TCase cases[] = {
      {"upper case", {{"RESSCI.000", TFileKind::kVolumeA}}, TOutcome::kListsA, nullptr, {}},
      {"mixed case", {{"Ressci.000", TFileKind::kVolumeA}}, TOutcome::kListsA, nullptr, {}},
      {"the exact name wins over a case-variant",
       {{"RESSCI.000", TFileKind::kVolumeB}, {blackbox::kVolumeName, TFileKind::kVolumeA}},
       TOutcome::kListsA,
       nullptr,
       {}},
      // Windows file systems cannot hold both names; wine takes the first of
      // them in the directory's order.
      {"two case-variants and no exact name",
       {{"RESSCI.000", TFileKind::kVolumeA}, {"Ressci.000", TFileKind::kVolumeB}},
       TOutcome::kNotFound,
       "opens one of them",
       {TOutcome::kListsA, TOutcome::kListsB}},
      {"a read-only case-variant",
       {{"RESSCI.000", TFileKind::kReadOnlyA}},
       TOutcome::kAccessDenied,
       nullptr,
       {}},
      {"a directory as the case-variant",
       {{"RESSCI.000", TFileKind::kDirectory}},
       TOutcome::kAccessDenied,
       nullptr,
       {}},
      {"an exact name that is a directory",
       {{blackbox::kVolumeName, TFileKind::kDirectory}, {"RESSCI.000", TFileKind::kVolumeA}},
       TOutcome::kAccessDenied,
       nullptr,
       {}},
      // The exact name exists, as a link that leads nowhere: it wins, and no
      // other file is opened in its place. Wine looks the exact name up first
      // and, finding no file behind it, takes the case-variant.
      {"an exact name that is a dangling link",
       {{blackbox::kVolumeName, TFileKind::kDanglingLink}, {"RESSCI.000", TFileKind::kVolumeA}},
       TOutcome::kNotFound,
       "opens the case-variant",
       {TOutcome::kListsA}},
      {"names that differ by more than case",
       {{"ressci.00", TFileKind::kVolumeA},
        {"ressci.0000", TFileKind::kVolumeA},
        {"RESSCI.001", TFileKind::kVolumeA},
        {"xressci.000", TFileKind::kVolumeA}},
       TOutcome::kNotFound,
       nullptr,
       {}},
  };
  const TFiles bitmapsA = ReferenceBitmaps(VolumeA());
  const TFiles bitmapsB = ReferenceBitmaps(VolumeB());
  ASSERT_FALSE(bitmapsA.empty());
  ASSERT_FALSE(bitmapsB.empty());

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    for (const TFile& file : c.files) Make(dir, file);
    const TFiles before = blackbox::DirectoryFiles(dir.path.string());
    const TRun run = blackbox::Run(dir.path.string());
    EXPECT_EQ(run.err, "");
    TFiles after = blackbox::DirectoryFiles(dir.path.string());
    for (const auto& [name, bytes] : before) {
      EXPECT_TRUE(after.count(name) == 1 && after.at(name) == bytes) << name << " was changed";
      after.erase(name);
    }
    std::vector<TOutcome> allowed = {c.outcome};
    if (blackbox::UnderWine() && c.wineDoes != nullptr) allowed = c.underWine;

    TOutcome got = TOutcome::kNotFound;
    if (run.status == 0 && run.out == volume::Listing(VolumeA()) && after == bitmapsA) {
      got = TOutcome::kListsA;
    } else if (run.status == 0 && run.out == volume::Listing(VolumeB()) && after == bitmapsB) {
      got = TOutcome::kListsB;
    } else if (run.status == 1 && after.empty() &&
               IsFailureReport(run.out, "EInOutError", "File access denied")) {
      got = TOutcome::kAccessDenied;
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(after.empty()) << after.size() << " files written";
      EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File not found")) << run.out;
    }
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end())
        << "outcome " << static_cast<int>(got) << ", listing:\n"
        << ListingPart(run.out);
    if (blackbox::UnderWine() && c.wineDoes != nullptr) {
      std::printf("under wine, %s: the Windows program %s (%s)\n", c.what, c.wineDoes,
                  got == TOutcome::kListsA   ? "it listed volume A"
                  : got == TOutcome::kListsB ? "it listed volume B"
                                             : "it found none");
    }
  }
}

// A bitmap is created under its exact name (an old file whose name differs
// only in case is left as it was, beside it; the Windows program replaces it):
// a row of the rule of a bitmap's name, planted_name_test.cpp.

// The calls of a traced run of the program in `dir`.
std::vector<syscalls::TTracedCall> TracedRun(const TTempDir& dir, TRun& run) {
  TTempDir traceDir;
  blackbox::TOptions options;
  options.syscallTrace = traceDir.File("trace");
  run = blackbox::Run(dir.path.string(), blackbox::TOutput::kFile, options);
  std::vector<syscalls::TTracedCall> calls;
  for (const std::string& line : syscalls::TraceLines(options.syscallTrace)) {
    syscalls::TTracedCall call;
    if (syscalls::ReadTracedCall(line, call)) calls.push_back(call);
  }
  return calls;
}

// Whether `call` is an open of `name` in `dir`: by the name itself, or from
// the root (newer emscripten runtimes make every name absolute before they
// hand it to node).
bool OpensName(const syscalls::TTracedCall& call, const TTempDir& dir, const std::string& name) {
  return call.kind == syscalls::TCallKind::kOpen &&
         (call.path == name || call.path == dir.File(name));
}

// What the name search asks of the system, seen by strace: on the exact name,
// nothing (the directory is not read); on a case-variant, the directory is
// read and no request names the volume before the open of the one found; on
// an exact name that leads nowhere, one open of it and nothing else.
TEST(VolumeNameTest, TheSearchReadsOnlyTheDirectoryAndOnlyWhenTheNameIsMissing) {
  if (blackbox::UnderWine()) {
    GTEST_SKIP() << "under wine the requests are wine's own: its server looks names up";
  }
  struct TCase {
    const char* what;
    std::vector<TFile> files;
    const char* opened;  // the one file the program opens, once, or nullptr
    bool readsDirectory;
    int status;
  };
  const TCase cases[] = {
      {"the exact name",
       {{blackbox::kVolumeName, TFileKind::kVolumeB}},
       blackbox::kVolumeName,
       false,
       0},
      {"one case-variant", {{"RESSCI.000", TFileKind::kVolumeB}}, "RESSCI.000", true, 0},
      {"two case-variants",
       {{"RESSCI.000", TFileKind::kVolumeB}, {"Ressci.000", TFileKind::kVolumeB}},
       nullptr,
       true,
       1},
      // The open of the exact name fails, the directory shows that name: it
      // is the volume, and is not opened again.
      {"an exact name that is a dangling link, alone",
       {{blackbox::kVolumeName, TFileKind::kDanglingLink}},
       blackbox::kVolumeName,
       true,
       1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    for (const TFile& file : c.files) Make(dir, file);
    TRun run;
    const std::vector<syscalls::TTracedCall> calls = TracedRun(dir, run);
    EXPECT_EQ(run.status, c.status) << run.out;
    ASSERT_FALSE(calls.empty()) << "no trace: is strace installed?";

    // Only the working directory counts: an emulator (qemu) reads folders of
    // its own before the program starts.
    bool readsDirectory = false;
    for (const syscalls::TTracedCall& call : calls) {
      readsDirectory = readsDirectory || (call.kind == syscalls::TCallKind::kDirectoryRead &&
                                          call.path == dir.path.string());
    }
    EXPECT_EQ(readsDirectory, c.readsDirectory)
        << "the directory is read only when the exact name is missing";
    // The first request that names a volume file is its open, made once.
    for (const TFile& file : c.files) {
      SCOPED_TRACE(file.name);
      const bool isOpened = c.opened != nullptr && std::string(file.name) == c.opened;
      int opens = 0;
      bool named = false;
      for (const syscalls::TTracedCall& call : calls) {
        const bool names = call.path == file.name || call.path == dir.File(file.name);
        if (!names) continue;
        if (OpensName(call, dir, file.name)) {
          ++opens;
        } else {
          EXPECT_TRUE(isOpened && opens > 0)
              << "a request on it before its open: " << call.name << "(" << call.arguments;
        }
        named = true;
      }
      EXPECT_EQ(opens, isOpened ? 1 : 0);
      EXPECT_EQ(named, isOpened);
    }
  }
}

// A folder whose entries the user may not list (search permission only):
// without the exact name, no case-variant can be looked for, and none is
// taken. The program opens the exact name and the folder (to list it), and no
// other name of the folder.
TEST(VolumeNameTest, AFolderThatCannotBeListedHasNoVolumeButItsExactName) {
  if (blackbox::UnderWine()) {
    GTEST_SKIP() << "under wine the requests are wine's own: its server looks names up";
  }
  if (blackbox::ProgramRunsAsRoot()) {
    GTEST_SKIP() << "root lists any folder: runs in the unprivileged pass";
  }
  const std::vector<std::vector<TFile>> folders = {
      {},
      {{"RESSCI.000", TFileKind::kVolumeB}},
  };
  for (const std::vector<TFile>& files : folders) {
    SCOPED_TRACE(files.empty() ? "an empty folder" : "a case-variant in it");
    TTempDir dir;
    for (const TFile& file : files) Make(dir, file);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0311), 0);
    TRun run;
    const std::vector<syscalls::TTracedCall> calls = TracedRun(dir, run);
    ::chmod(dir.path.c_str(), 0755);
    ASSERT_FALSE(calls.empty()) << "no trace: is strace installed?";
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File not found")) << run.out;
    EXPECT_EQ(run.err, "");
    for (const syscalls::TTracedCall& call : calls) {
      if (call.kind != syscalls::TCallKind::kOpen) continue;
      // A name of the working directory: not absolute, or absolute within it.
      const bool inFolder = call.path.empty() || call.path[0] != '/' ||
                            call.path.rfind(dir.path.string() + "/", 0) == 0 ||
                            call.path == dir.path.string();
      if (!inFolder) continue;
      EXPECT_TRUE(OpensName(call, dir, blackbox::kVolumeName) || OpensName(call, dir, "."))
          << "an open of another name: " << call.name << "(" << call.arguments;
    }
  }
}

}  // namespace
