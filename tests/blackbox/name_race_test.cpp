// Names changed while the program runs. What stands at a bitmap's name may
// change between any two of the program's requests (another process of the
// user's, a hostile archive tool). Whatever the moment, only a plain file of
// the folder's own is emptied: no file outside the folder changes, the volume
// keeps its bytes, and a name refused ends the run with "File access denied".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "expected_files.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

using blackbox::IsFailureReport;
using blackbox::ListingPart;
using blackbox::TOutput;
using blackbox::TRun;
using volume::Bytes;

using Clock = std::chrono::steady_clock;

// Swaps two names of a folder in one step; false when the system cannot.
bool Exchange(int folder, const std::string& a, const std::string& b) {
  return ::renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE) == 0;
}

const std::string kVictimText = "the user's own file, which no run may change\n";

Bytes AsBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The test's tree: the folder the program runs in, and beside it the file
// that a link at a bitmap's name leads to. The file outside may be written by
// every user, so that a run that followed a link would change it whoever the
// program runs as.
struct TRaceTree {
  TTempDir root;

  TRaceTree() {
    WriteAll(Victim(), kVictimText);
    ::chmod(Victim().c_str(), 0666);
    ::chmod(root.path.c_str(), 0777);
  }
  std::string Folder() const { return root.File("game"); }
  std::string Victim() const { return root.File("victim"); }
  std::string InFolder(const std::string& name) const {
    return (fs::path(Folder()) / name).string();
  }
};

// A picture of eight cels: eight bitmap names to swap.
std::vector<volume::TEntry> RaceEntries() {
  volume::TPicture picture;
  picture.palette.colours = {{9, 8, 7}};
  for (int cel = 0; cel < 8; ++cel) {
    picture.cels.push_back({.width = 4, .height = 3});
  }
  return {volume::PlainEntry(10), volume::PictureEntry(picture)};
}

std::vector<std::string> RaceNames() {
  const std::uint32_t payload = volume::EntryOffsets(RaceEntries())[1] + 13;
  std::vector<std::string> names;
  for (std::uint32_t cel = 0; cel < 8; ++cel) names.push_back(blackbox::BitmapName(payload, cel));
  return names;
}

// Why the Windows program is raced with hard links only under wine.
constexpr const char* kWineFollowsLinks =
    "under wine a symbolic link is opened as its target whatever the flags, and the opened "
    "file's path is worked out in a step of its own after the open: a name swapped between the "
    "two gives the path of a file that is not the one opened, and no Win32 call tells the "
    "folder entry a handle was opened through (Windows opens the link itself, and refuses it)";

// Every bitmap name is swapped again and again, until the run ends, between a
// plain file and a link to the file outside: a symbolic link in even runs, a
// hard link in odd ones (under wine, a hard link in every run). Runs go on
// until `kRuns` are done or `kTimeBound` has passed; each must leave the file
// outside and the volume as they were, and end with a complete listing or
// with "File access denied".
TEST(NameRaceTest, NamesSwappedWithLinksOutWhileTheProgramRuns) {
  constexpr int kRuns = 300;
  constexpr auto kTimeBound = std::chrono::seconds(90);
  const std::vector<volume::TEntry> entries = RaceEntries();
  const Bytes volumeBytes = volume::BuildVolume(entries);
  const std::vector<std::string> names = RaceNames();
  TRaceTree tree;

  int runs = 0;
  int refused = 0;
  const Clock::time_point start = Clock::now();
  for (; runs < kRuns && Clock::now() - start < kTimeBound; ++runs) {
    std::error_code ignored;
    fs::remove_all(tree.Folder(), ignored);
    fs::create_directory(tree.Folder());
    ::chmod(tree.Folder().c_str(), 0777);
    volume::WriteBytesToFile(tree.InFolder(blackbox::kVolumeName), volumeBytes);
    for (const std::string& name : names) {
      WriteAll(tree.InFolder(name), "an old bitmap of the folder's own\n");
      const std::string swap = tree.InFolder(name + ".swap");
      if (runs % 2 == 0 && !blackbox::UnderWine()) {
        fs::create_symlink("../victim", swap);
      } else {
        fs::create_hard_link(tree.Victim(), swap);
      }
    }
    const int folder = ::open(tree.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_TRUE(Exchange(folder, names[0], names[0] + ".swap"))
        << "this system cannot swap two names in one step";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        for (const std::string& name : names) Exchange(folder, name, name + ".swap");
      }
    });
    blackbox::TOptions options;
    options.timeLimit = std::chrono::seconds(30);
    const TRun run = blackbox::Run(tree.Folder(), TOutput::kFile, options);
    stop = true;
    swapper.join();
    ::close(folder);

    ASSERT_EQ(run.stopped, "") << "run " << runs << ": the run must end by itself";
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(ReadAll(tree.Victim()), AsBytes(kVictimText))
        << "run " << runs << ": the file outside the folder was changed; output:\n"
        << run.out;
    ASSERT_EQ(ReadAll(tree.InFolder(blackbox::kVolumeName)), volumeBytes) << "run " << runs;
    if (run.status == 0) {
      EXPECT_EQ(run.out, volume::Listing(entries)) << "run " << runs;
    } else {
      ++refused;
      ASSERT_EQ(run.status, 1) << run.out;
      ASSERT_TRUE(IsFailureReport(run.out, "EInOutError", "File access denied"))
          << "run " << runs << ":\n"
          << run.out;
      EXPECT_EQ(ListingPart(run.out), volume::Listing(entries)) << "run " << runs;
    }
  }
  EXPECT_GE(runs, 20) << "too few runs within the time bound to show anything";
  if (blackbox::UnderWine()) RecordProperty("symbolic links left out", kWineFollowsLinks);
  RecordProperty("runs", runs);
  RecordProperty("refused", refused);
}

// Swaps each of `names` with its ".swap" twin in `folder`, again and again,
// until `stop` is set; the caller joins the thread.
std::thread SwapUntilStopped(int folder, std::vector<std::string> names, std::atomic<bool>& stop) {
  return std::thread([folder, names = std::move(names), &stop] {
    while (!stop.load()) {
      for (const std::string& name : names) Exchange(folder, name, name + ".swap");
    }
  });
}

// Whether a writer has opened the FIFO whose read end is `reader` (opened
// without waiting, before any writer): once a writer has come, the read end
// polls readable or hung up, even when nothing was written.
bool WriterCame(int reader) {
  pollfd watched = {reader, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLIN | POLLHUP)) != 0;
}

// Every bitmap name is swapped again and again, until the run ends, between
// an old bitmap of the folder's own and a FIFO whose reader waits for a
// writer. Whatever the moment, the program opens no FIFO for reading or
// writing: no reader is released, no run waits on a FIFO, and each run ends
// with a complete listing or with "File access denied" (a FIFO met at a
// name). Runs go on until `kRuns` are done or `kTimeBound` has passed (a
// program that opened the FIFO between its look at the name and its open
// released a reader within a few hundred runs).
//
// The Windows program under wine and the WebAssembly program under node must
// hold it too; their creates open what stands at an existing name for update
// and judge it afterwards, so until their layers look at a name without
// opening it, a FIFO swapped in at the moment of that open shows here there.
TEST(NameRaceTest, NamesSwappedWithFifosWhoseReadersWait) {
  constexpr int kRuns = 1000;
  constexpr auto kTimeBound = std::chrono::seconds(60);
  const std::vector<volume::TEntry> entries = RaceEntries();
  const Bytes volumeBytes = volume::BuildVolume(entries);
  const std::vector<std::string> names = RaceNames();
  TRaceTree tree;

  int runs = 0;
  int refused = 0;
  const Clock::time_point start = Clock::now();
  for (; runs < kRuns && Clock::now() - start < kTimeBound; ++runs) {
    std::error_code ignored;
    fs::remove_all(tree.Folder(), ignored);
    fs::create_directory(tree.Folder());
    ::chmod(tree.Folder().c_str(), 0777);
    volume::WriteBytesToFile(tree.InFolder(blackbox::kVolumeName), volumeBytes);
    std::vector<int> readers;
    for (const std::string& name : names) {
      WriteAll(tree.InFolder(name), "an old bitmap of the folder's own\n");
      const std::string fifo = tree.InFolder(name + ".swap");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << "cannot make a FIFO";
      ::chmod(fifo.c_str(), 0666);
      readers.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_GE(readers.back(), 0);
    }
    const int folder = ::open(tree.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_TRUE(Exchange(folder, names[0], names[0] + ".swap"))
        << "this system cannot swap two names in one step";
    // A swapper of its own for each name: the moment between a look at the
    // name and an open of it is short.
    std::atomic<bool> stop{false};
    std::vector<std::thread> swappers;
    for (const std::string& name : names) {
      swappers.push_back(SwapUntilStopped(folder, {name}, stop));
    }
    blackbox::TOptions options;
    options.timeLimit = std::chrono::seconds(30);
    const TRun run = blackbox::Run(tree.Folder(), TOutput::kFile, options);
    stop = true;
    for (std::thread& swapper : swappers) swapper.join();
    ::close(folder);
    int released = 0;
    for (const int reader : readers) {
      released += WriterCame(reader) ? 1 : 0;
      ::close(reader);
    }

    ASSERT_EQ(run.stopped, "") << "run " << runs << ": the run must end by itself";
    ASSERT_EQ(released, 0) << "run " << runs << ": a FIFO's reader was released (the FIFO was "
                           << "opened for writing); output:\n"
                           << run.out;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(ReadAll(tree.InFolder(blackbox::kVolumeName)), volumeBytes) << "run " << runs;
    if (run.status == 0) {
      EXPECT_EQ(run.out, volume::Listing(entries)) << "run " << runs;
    } else {
      ++refused;
      ASSERT_EQ(run.status, 1) << run.out;
      ASSERT_TRUE(IsFailureReport(run.out, "EInOutError", "File access denied"))
          << "run " << runs << ":\n"
          << run.out;
      EXPECT_EQ(ListingPart(run.out), volume::Listing(entries)) << "run " << runs;
    }
  }
  EXPECT_GE(runs, 20) << "too few runs within the time bound to show anything";
  RecordProperty("runs", runs);
  RecordProperty("refused", refused);
}

// A first picture, then enough plain entries that the scan is still among
// them when the first bitmap appears, then a second picture.
constexpr std::size_t kGapEntries = 60000;

std::vector<volume::TEntry> MovedEntries() {
  volume::TPicture picture;
  picture.palette.colours = {{1, 2, 3}};
  picture.cels = {{.width = 3, .height = 2}};
  std::vector<volume::TEntry> entries = {volume::PictureEntry(picture)};
  for (std::size_t i = 0; i < kGapEntries; ++i) entries.push_back(volume::PlainEntry(0));
  entries.push_back(volume::PictureEntry(picture));
  return entries;
}

// The open volume moved, by one swap of names, to the name of a bitmap the
// program writes later (where an old bitmap stood): when the program comes
// to that name it meets the volume, which it must refuse; the volume keeps
// its bytes under its new name, and the old bitmap, now at the volume's
// name, is not read as the volume's length.
TEST(NameRaceTest, VolumeMovedToALaterBitmapsName) {
  const std::vector<volume::TEntry> entries = MovedEntries();
  const Bytes volumeBytes = volume::BuildVolume(entries);
  const std::vector<std::uint32_t> offsets = volume::EntryOffsets(entries);
  const std::string first = blackbox::BitmapName(offsets.front() + 13, 0);
  const std::string later = blackbox::BitmapName(offsets.back() + 13, 0);
  TRaceTree tree;
  fs::create_directory(tree.Folder());
  ::chmod(tree.Folder().c_str(), 0777);
  volume::WriteBytesToFile(tree.InFolder(blackbox::kVolumeName), volumeBytes);
  const std::string oldBitmap = "an old bitmap of the folder's own\n";
  WriteAll(tree.InFolder(later), oldBitmap);

  const int folder = ::open(tree.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    // The first bitmap appears once the scan is past the first picture; the
    // volume is moved then, while the scan walks the plain entries.
    while (!stop.load()) {
      if (::faccessat(folder, first.c_str(), F_OK, 0) == 0) {
        moved = Exchange(folder, blackbox::kVolumeName, later);
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  blackbox::TOptions options;
  options.timeLimit = std::chrono::seconds(60);
  const TRun run = blackbox::Run(tree.Folder(), TOutput::kFile, options);
  stop = true;
  mover.join();
  ::close(folder);

  ASSERT_TRUE(moved) << "the volume was not moved during the run";
  EXPECT_EQ(run.stopped, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadAll(tree.InFolder(later)), volumeBytes) << "the volume was changed";
  EXPECT_EQ(ReadAll(tree.InFolder(blackbox::kVolumeName)), AsBytes(oldBitmap));
  const blackbox::TReferenceRun reference =
      blackbox::ReferenceRun(volume::BuildVolume({entries.front()}));
  ASSERT_EQ(reference.files.count(first), 1u);
  EXPECT_EQ(ReadAll(tree.InFolder(first)), reference.files.at(first))
      << "the first bitmap is incomplete";
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", "File access denied"))
      << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
  EXPECT_TRUE(ListingPart(run.out) == volume::Listing(entries))
      << "the listing must go on to the second picture's line";
}

}  // namespace
