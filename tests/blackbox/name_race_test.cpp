// Names changed while the program runs. What stands at a bitmap's name may
// change between any two of the program's requests (another process of the
// user's, a hostile archive tool). Whatever the moment, only a plain file of
// the folder's own is emptied: no file outside the folder changes, the volume
// keeps its bytes, and a name refused ends the run with "File access denied".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
  // The folder made anew for a run, open to every user, with the volume.
  void NewFolder(const Bytes& volumeBytes) const {
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    fs::create_directory(Folder());
    ::chmod(Folder().c_str(), 0777);
    volume::WriteBytesToFile(InFolder(blackbox::kVolumeName), volumeBytes);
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

// The swapper of names (testing/name_swapper.cpp), a process of its own that
// swaps each pair of names of a folder in one step, again and again, as fast
// as the system allows, until it is stopped.
struct TSwapper {
  pid_t pid = -1;
  FILE* out = nullptr;
};

using TNamePairs = std::vector<std::pair<std::string, std::string>>;

// Starts the swapper on `pairs` of names of `folder` and waits until it has
// swapped each pair once; it stops by itself after `seconds`. With
// `moveAndBack`, each name is moved to its other name and back instead (it is
// missing in between). `pid` is -1 when it did not begin swapping.
TSwapper StartSwapper(const std::string& folder, const TNamePairs& pairs, int seconds,
                      bool moveAndBack = false) {
  std::vector<std::string> words = {blackbox::NameSwapperPath()};
  if (moveAndBack) words.push_back("--move");
  words.push_back(std::to_string(seconds));
  words.push_back(folder);
  for (const auto& [name, other] : pairs) {
    words.push_back(name);
    words.push_back(other);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  TSwapper swapper;
  const bool started =
      ::posix_spawn(&swapper.pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (!started) {
    ::close(pipeEnds[0]);
    return {};
  }
  swapper.out = ::fdopen(pipeEnds[0], "r");
  char line[64] = {};
  if (swapper.out == nullptr || std::fgets(line, sizeof line, swapper.out) == nullptr ||
      std::string(line) != "swapping\n") {
    if (swapper.out != nullptr) std::fclose(swapper.out);
    ::kill(swapper.pid, SIGKILL);
    ::waitpid(swapper.pid, nullptr, 0);
    return {};
  }
  return swapper;
}

// Stops the swapper; the number of swaps it made, 0 when it failed.
unsigned long long StopSwapper(TSwapper* swapper) {
  ::kill(swapper->pid, SIGTERM);
  unsigned long long swaps = 0;
  if (std::fscanf(swapper->out, "%llu", &swaps) != 1) swaps = 0;
  std::fclose(swapper->out);
  int status = 0;
  ::waitpid(swapper->pid, &status, 0);
  swapper->pid = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? swaps : 0;
}

// The kinds of link the race test swaps in.
enum class TLinkKind { kSymbolic, kHard };

// Every bitmap name is swapped again and again, until the run ends, between a
// plain file and a link to the file outside (a symbolic link in even runs, a
// hard link in odd ones), by the swapper. Runs go on until `kRuns` are done
// or `kTimeBound` has passed; each must leave the file outside and the volume
// as they were, and end with a complete listing or with "File access denied".
// A run that changed the file outside is counted, the file put back, and the
// runs go on, so that the failure gives the rate.
TEST(NameRaceTest, NamesSwappedWithLinksOutWhileTheProgramRuns) {
  constexpr int kRuns = 300;
  constexpr auto kTimeBound = std::chrono::seconds(120);
  const std::vector<volume::TEntry> entries = RaceEntries();
  const Bytes volumeBytes = volume::BuildVolume(entries);
  const std::vector<std::string> names = RaceNames();
  TRaceTree tree;

  int runs = 0;
  int refused = 0;
  int victims[2] = {0, 0};
  int raced[2] = {0, 0};
  std::string victimRuns;
  const Clock::time_point start = Clock::now();
  for (; runs < kRuns && Clock::now() - start < kTimeBound; ++runs) {
    const TLinkKind kind = runs % 2 == 0 ? TLinkKind::kSymbolic : TLinkKind::kHard;
    tree.NewFolder(volumeBytes);
    TNamePairs pairs;
    for (const std::string& name : names) {
      WriteAll(tree.InFolder(name), "an old bitmap of the folder's own\n");
      const std::string swap = tree.InFolder(name + ".swap");
      if (kind == TLinkKind::kSymbolic) {
        fs::create_symlink("../victim", swap);
      } else {
        fs::create_hard_link(tree.Victim(), swap);
      }
      pairs.emplace_back(name, name + ".swap");
    }
    TSwapper swapper = StartSwapper(tree.Folder(), pairs, 60);
    ASSERT_GE(swapper.pid, 0) << "the swapper did not start swapping (can this system swap "
                                 "two names in one step?)";
    blackbox::TOptions options;
    options.timeLimit = std::chrono::seconds(30);
    const TRun run = blackbox::Run(tree.Folder(), TOutput::kFile, options);
    EXPECT_GT(StopSwapper(&swapper), 0u) << "run " << runs << ": the swapper failed";
    ++raced[static_cast<int>(kind)];

    ASSERT_EQ(run.stopped, "") << "run " << runs << ": the run must end by itself";
    EXPECT_EQ(run.err, "");
    if (ReadAll(tree.Victim()) != AsBytes(kVictimText)) {
      ++victims[static_cast<int>(kind)];
      victimRuns += " " + std::to_string(runs);
      WriteAll(tree.Victim(), kVictimText);
    }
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
  EXPECT_EQ(victims[0] + victims[1], 0)
      << "the file outside the folder was changed in " << victims[0] << " of " << raced[0]
      << " runs with symbolic links and " << victims[1] << " of " << raced[1]
      << " with hard links (runs" << victimRuns << ")";
  RecordProperty("runs", runs);
  RecordProperty("refused", refused);
}

// Every bitmap name is moved away and back again and again while the program
// runs, so that a name met by the create may be gone a moment later, at any
// step of its check or of its replacing. Each run ends with a complete
// listing or with "File access denied", keeps the volume's bytes, and leaves
// nothing in the folder but the volume and the bitmaps' names.
TEST(NameRaceTest, NamesMovedAwayAndBackWhileTheProgramRuns) {
  constexpr int kRuns = 150;
  constexpr auto kTimeBound = std::chrono::seconds(60);
  const std::vector<volume::TEntry> entries = RaceEntries();
  const Bytes volumeBytes = volume::BuildVolume(entries);
  const std::vector<std::string> names = RaceNames();
  TRaceTree tree;

  int runs = 0;
  int refused = 0;
  const Clock::time_point start = Clock::now();
  for (; runs < kRuns && Clock::now() - start < kTimeBound; ++runs) {
    tree.NewFolder(volumeBytes);
    TNamePairs pairs;
    for (const std::string& name : names) {
      WriteAll(tree.InFolder(name), "an old bitmap of the folder's own\n");
      ::chmod(tree.InFolder(name).c_str(), 0666);
      pairs.emplace_back(name, name + ".away");
    }
    TSwapper swapper = StartSwapper(tree.Folder(), pairs, 60, /*moveAndBack=*/true);
    ASSERT_GE(swapper.pid, 0) << "the swapper did not start moving names";
    blackbox::TOptions options;
    options.timeLimit = std::chrono::seconds(30);
    const TRun run = blackbox::Run(tree.Folder(), TOutput::kFile, options);
    EXPECT_GT(StopSwapper(&swapper), 0u) << "run " << runs << ": the swapper failed";

    ASSERT_EQ(run.stopped, "") << "run " << runs << ": the run must end by itself";
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(ReadAll(tree.InFolder(blackbox::kVolumeName)), volumeBytes) << "run " << runs;
    for (const auto& entry : fs::directory_iterator(tree.Folder())) {
      std::string name = entry.path().filename().string();
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".away") == 0) {
        name.resize(name.size() - 5);
      }
      EXPECT_TRUE(name == blackbox::kVolumeName ||
                  std::find(names.begin(), names.end(), name) != names.end())
          << "run " << runs << ": " << entry.path().filename() << " was left in the folder";
    }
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
// The Windows program under wine must hold it too: it opens what stands at an
// existing name for its attributes only, which gives a FIFO no writer; the
// WebAssembly program under node looks at it with O_PATH, as on Linux.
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
    tree.NewFolder(volumeBytes);
    std::vector<int> readers;
    for (const std::string& name : names) {
      WriteAll(tree.InFolder(name), "an old bitmap of the folder's own\n");
      const std::string fifo = tree.InFolder(name + ".swap");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << "cannot make a FIFO";
      ::chmod(fifo.c_str(), 0666);
      readers.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_GE(readers.back(), 0);
    }
    // A swapper of its own for each name: the moment between a look at the
    // name and an open of it is short.
    std::vector<TSwapper> swappers;
    for (const std::string& name : names) {
      swappers.push_back(StartSwapper(tree.Folder(), {{name, name + ".swap"}}, 60));
      ASSERT_GE(swappers.back().pid, 0) << "the swapper did not start swapping (can this "
                                           "system swap two names in one step?)";
    }
    blackbox::TOptions options;
    options.timeLimit = std::chrono::seconds(30);
    const TRun run = blackbox::Run(tree.Folder(), TOutput::kFile, options);
    for (TSwapper& swapper : swappers) {
      EXPECT_GT(StopSwapper(&swapper), 0u) << "run " << runs << ": a swapper failed";
    }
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
