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
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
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
const std::string kOldBitmap = "an old bitmap of the folder's own\n";

Bytes AsBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Where the file outside the folder lies: on the folder's own file system, or
// on a file system of its own (a tmpfs mounted beside the folder).
enum class TVictimOn { kSameFileSystem, kOtherFileSystem };

// The test's tree: the folder the program runs in, and beside it the file
// that a link at a bitmap's name leads to. The file outside may be written by
// every user, so that a run that followed a link would change it whoever the
// program runs as. The tmpfs, when there is one, is mounted where every
// process sees it (wine's server too), and unmounted at the end.
struct TRaceTree {
  TTempDir root;
  std::string mounted;

  explicit TRaceTree(TVictimOn on = TVictimOn::kSameFileSystem) {
    ::chmod(root.path.c_str(), 0777);
    if (on == TVictimOn::kOtherFileSystem) {
      fs::create_directory(root.File("elsewhere"));
      if (::mount("celdump-race", root.File("elsewhere").c_str(), "tmpfs", 0,
                  "size=1m,mode=0777") == 0) {
        mounted = root.File("elsewhere");
      }
    }
    PutVictim();
  }
  ~TRaceTree() {
    if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
  }
  std::string Folder() const { return root.File("game"); }
  std::string Victim() const {
    return mounted.empty() ? root.File("victim") : root.File("elsewhere/victim");
  }
  // The victim as a link in the folder names it.
  std::string VictimFromFolder() const {
    return mounted.empty() ? "../victim" : "../elsewhere/victim";
  }
  std::string InFolder(const std::string& name) const {
    return (fs::path(Folder()) / name).string();
  }
  void PutVictim() const {
    std::error_code ignored;
    fs::remove(Victim(), ignored);
    WriteAll(Victim(), kVictimText);
    ::chmod(Victim().c_str(), 0666);
  }
  // The folder made anew for a run, open to every user, with the volume.
  void NewFolder(const Bytes& volumeBytes) const {
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
    fs::create_directory(Folder());
    ::chmod(Folder().c_str(), 0777);
    volume::WriteBytesToFile(InFolder(blackbox::kVolumeName), volumeBytes);
  }
  // Every file and link outside the folder, with its bytes or its text.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root.path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->path() == fs::path(Folder())) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string path = it->path().string();
      if (it->is_symlink()) {
        found[path] = "link to " + fs::read_symlink(it->path(), ignored).string();
      } else if (it->is_regular_file()) {
        const Bytes bytes = ReadAll(path);
        found[path] = std::string(bytes.begin(), bytes.end());
      } else {
        found[path] = "folder";
      }
    }
    return found;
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
// swaps names of a folder as fast as the system allows until it is stopped.
struct TSwapper {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Starts the swapper with `arguments` and waits until it says it swaps (it
// stops by itself after 60 s); `pid` is -1 when it did not begin.
TSwapper StartSwapper(std::vector<std::string> words) {
  words.insert(words.begin(), blackbox::NameSwapperPath());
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

using TNamePairs = std::vector<std::pair<std::string, std::string>>;

// The swapper on `pairs` of names of `folder`, each pair swapped in one step
// again and again; with `moveAndBack`, each name moved to its other name and
// back instead (it is missing in between).
TSwapper StartPairSwapper(const std::string& folder, const TNamePairs& pairs,
                          bool moveAndBack = false) {
  std::vector<std::string> words;
  if (moveAndBack) words.push_back("--move");
  words.push_back("60");
  words.push_back(folder);
  for (const auto& [name, other] : pairs) {
    words.push_back(name);
    words.push_back(other);
  }
  return StartSwapper(words);
}

// The kinds of link the race tests swap in.
enum class TLinkKind { kSymbolic, kHard };

// The swapper watching `folder`: each name created there is swapped, the
// moment it appears, for a link to the file outside.
TSwapper StartWatchingSwapper(const TRaceTree& tree, TLinkKind kind) {
  if (kind == TLinkKind::kHard) {
    return StartSwapper({"--watch", "--hard", "60", tree.Folder(), tree.Victim()});
  }
  return StartSwapper({"--watch", "60", tree.Folder(), tree.VictimFromFolder()});
}

// Stops the swapper; the number of swaps it made, -1 when it failed. A
// watching swapper tells the names created as well (into `created`).
long long StopSwapper(TSwapper* swapper, long long* created = nullptr) {
  ::kill(swapper->pid, SIGTERM);
  long long swaps = 0;
  long long seen = 0;
  const int read = std::fscanf(swapper->out, "%lld %lld", &swaps, &seen);
  if (read < 1) swaps = -1;
  if (created != nullptr) *created = read == 2 ? seen : -1;
  std::fclose(swapper->out);
  int status = 0;
  ::waitpid(swapper->pid, &status, 0);
  swapper->pid = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? swaps : -1;
}

// How many runs a race makes: at most `runs`, and no more once `timeBound` has
// passed, but never fewer than kLeastRuns, so that a busy machine makes fewer
// runs, and no failure. Every run made is checked.
struct TRaceBound {
  int runs;
  Clock::duration timeBound;
};
constexpr int kLeastRuns = 10;
// The most runs of a race in this build (0: no cap): the builds whose program
// is the dev leg's source under a sanitizer or an emulator make a few runs of
// each race, the dev leg's build the whole race (tests/CMakeLists.txt).
constexpr int kRunsAtMost = CELDUMP_RACE_RUNS;

// What the runs of a race came to.
struct TRaceCounts {
  int runs = 0;
  int refused = 0;
  long long swaps = 0;
  // Names created in the folder, as a watching swapper tells them.
  long long created = 0;
};

// The runs of one race, each in a folder made anew with the volume: `setUp`
// (the test's own) puts the names in place and starts the swappers, the
// program runs, the swappers stop, and `check` (the test's own) looks at the
// run; then what every run must keep: the run ends by itself, writes nothing
// to standard error, leaves the volume's bytes, and ends with a complete
// listing or with "File access denied" after it. A fatal failure stops the
// runs.
template <typename SetUp, typename Check>
void RunRaces(const TRaceTree& tree, TRaceBound bound, SetUp setUp, Check check,
              TRaceCounts* counts) {
  const std::vector<volume::TEntry> entries = RaceEntries();
  const Bytes volumeBytes = volume::BuildVolume(entries);
  const Clock::time_point start = Clock::now();
  const int runs = kRunsAtMost > 0 ? std::min(bound.runs, kRunsAtMost) : bound.runs;
  for (int run = 0; run < runs; ++run) {
    if (run >= kLeastRuns && Clock::now() - start >= bound.timeBound) break;
    tree.NewFolder(volumeBytes);
    std::vector<TSwapper> swappers = setUp(run);
    if (::testing::Test::HasFatalFailure()) return;
    for (const TSwapper& swapper : swappers) {
      ASSERT_GE(swapper.pid, 0) << "the swapper did not start swapping (can this system swap "
                                   "two names in one step, or watch a folder?)";
    }
    blackbox::TOptions options;
    options.timeLimit = std::chrono::seconds(30);
    const TRun result = blackbox::Run(tree.Folder(), TOutput::kFile, options);
    for (TSwapper& swapper : swappers) {
      long long created = 0;
      const long long swaps = StopSwapper(&swapper, &created);
      EXPECT_GE(swaps, 0) << "run " << run << ": a swapper failed";
      counts->swaps += std::max(swaps, 0LL);
      counts->created += std::max(created, 0LL);
    }
    ++counts->runs;
    check(result, run);
    if (::testing::Test::HasFatalFailure()) return;

    ASSERT_EQ(result.stopped, "") << "run " << run << ": the run must end by itself";
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(ReadAll(tree.InFolder(blackbox::kVolumeName)), volumeBytes) << "run " << run;
    if (result.status == 0) {
      EXPECT_EQ(result.out, volume::Listing(entries)) << "run " << run;
    } else {
      ++counts->refused;
      ASSERT_EQ(result.status, 1) << result.out;
      ASSERT_TRUE(IsFailureReport(result.out, "EInOutError", "File access denied"))
          << "run " << run << ":\n"
          << result.out;
      EXPECT_EQ(ListingPart(result.out), volume::Listing(entries)) << "run " << run;
    }
  }
}

void Record(const TRaceCounts& counts) {
  ::testing::Test::RecordProperty("runs", counts.runs);
  ::testing::Test::RecordProperty("refused", counts.refused);
}

// Every bitmap name is swapped again and again, until the run ends, between a
// plain file and a link to the file outside (a symbolic link in even runs, a
// hard link in odd ones), by the swapper. Each run must leave the file outside
// as it was. A run that changed it is counted, the file put back, and the
// runs go on, so that the failure gives the rate.
TEST(NameRaceTest, NamesSwappedWithLinksOutWhileTheProgramRuns) {
  const std::vector<std::string> names = RaceNames();
  TRaceTree tree;
  int victims[2] = {0, 0};
  int raced[2] = {0, 0};
  std::string victimRuns;
  const auto kindOf = [](int run) {
    return run % 2 == 0 ? TLinkKind::kSymbolic : TLinkKind::kHard;
  };
  TRaceCounts counts;
  RunRaces(
      tree, {300, std::chrono::seconds(120)},
      [&](int run) {
        TNamePairs pairs;
        for (const std::string& name : names) {
          WriteAll(tree.InFolder(name), kOldBitmap);
          const std::string swap = tree.InFolder(name + ".swap");
          if (kindOf(run) == TLinkKind::kSymbolic) {
            fs::create_symlink("../victim", swap);
          } else {
            fs::create_hard_link(tree.Victim(), swap);
          }
          pairs.emplace_back(name, name + ".swap");
        }
        return std::vector<TSwapper>{StartPairSwapper(tree.Folder(), pairs)};
      },
      [&](const TRun&, int run) {
        const int kind = static_cast<int>(kindOf(run));
        ++raced[kind];
        if (ReadAll(tree.Victim()) != AsBytes(kVictimText)) {
          ++victims[kind];
          victimRuns += " " + std::to_string(run);
          tree.PutVictim();
        }
      },
      &counts);
  EXPECT_EQ(victims[0] + victims[1], 0)
      << "the file outside the folder was changed in " << victims[0] << " of " << raced[0]
      << " runs with symbolic links and " << victims[1] << " of " << raced[1]
      << " with hard links (runs" << victimRuns << ")";
  Record(counts);
}

// A name created in the folder swapped for a link out of it the moment it
// appears (a swapper watching the folder): the fresh file a program makes
// beside an old bitmap (the Windows program's), or a new bitmap. The program
// must never name such a file again: the file outside keeps its name, its
// place and its bytes, and nothing else outside changes, in every run, with
// the file outside on the folder's own file system (where it could be moved
// into the folder) and on another (where a move fails and a fallback could
// delete it). Even runs meet old bitmaps at every name, odd runs none.
struct TWatchedCase {
  const char* name;
  TLinkKind kind;
  TVictimOn victimOn;
};

void PrintTo(const TWatchedCase& c, std::ostream* out) {
  *out << c.name;
}

const TWatchedCase kWatchedCases[] = {
    {"SymbolicLinkSameFileSystem", TLinkKind::kSymbolic, TVictimOn::kSameFileSystem},
    {"SymbolicLinkOtherFileSystem", TLinkKind::kSymbolic, TVictimOn::kOtherFileSystem},
    {"HardLink", TLinkKind::kHard, TVictimOn::kSameFileSystem},
};

class NameRaceWatchedTest : public ::testing::TestWithParam<TWatchedCase> {};

TEST_P(NameRaceWatchedTest, NamesCreatedAreSwappedForLinksOutTheMomentTheyAppear) {
  const TWatchedCase& c = GetParam();
  const std::vector<std::string> names = RaceNames();
  TRaceTree tree(c.victimOn);
  if (c.victimOn == TVictimOn::kOtherFileSystem && tree.mounted.empty()) {
    GTEST_SKIP() << "only root may mount a file system of its own for the file outside";
  }
  const std::map<std::string, std::string> outside = tree.Outside();
  const blackbox::TReferenceRun reference =
      blackbox::ReferenceRun(volume::BuildVolume(RaceEntries()));
  ASSERT_EQ(reference.files.size(), names.size());
  int changed = 0;
  std::string changedRuns;
  // Names swapped and names created, in runs beside old bitmaps ([0]) and
  // beside none ([1]).
  long long swapped[2] = {0, 0};
  long long created[2] = {0, 0};
  TRaceCounts counts;
  TRaceCounts before;
  RunRaces(
      tree, {100, std::chrono::seconds(60)},
      [&](int run) {
        if (run % 2 == 0) {
          for (const std::string& name : names) WriteAll(tree.InFolder(name), kOldBitmap);
        }
        return std::vector<TSwapper>{StartWatchingSwapper(tree, c.kind)};
      },
      [&](const TRun& result, int run) {
        swapped[run % 2] += counts.swaps - before.swaps;
        created[run % 2] += counts.created - before.created;
        before = counts;
        // A run that replaced the old bitmaps and ended well has written them
        // at their names (not through a link moved there).
        if (run % 2 == 0 && result.status == 0) {
          for (const std::string& name : names) {
            EXPECT_FALSE(fs::is_symlink(tree.InFolder(name))) << "run " << run << ": " << name;
            EXPECT_EQ(ReadAll(tree.InFolder(name)), reference.files.at(name))
                << "run " << run << ": " << name;
          }
        }
        if (tree.Outside() != outside) {
          ++changed;
          changedRuns += " " + std::to_string(run);
          tree.PutVictim();
          ASSERT_EQ(tree.Outside(), outside) << "the tree outside cannot be put back";
        }
      },
      &counts);
  EXPECT_EQ(changed, 0) << "the tree outside the folder was changed in " << changed << " of "
                        << counts.runs << " runs (runs" << changedRuns << ")";
  // The swapper had names to swap: every new bitmap (it takes each name it
  // was told of, also after the run), and under wine the fresh files beside
  // old ones, which it swaps when it is quicker than the program's rename
  // (in every such run on a machine at rest; a busy one may make it late).
  EXPECT_EQ(swapped[1], created[1]) << "a new bitmap was not swapped";
  EXPECT_GE(created[1], 8 * (counts.runs / 2)) << "the new bitmaps were not all told of";
  if (blackbox::UnderWine()) {
    EXPECT_GT(created[0], 0) << "no fresh file was made beside the old bitmaps";
  }
  RecordProperty("createdBesideOldBitmaps", static_cast<int>(created[0]));
  RecordProperty("swappedBesideOldBitmaps", static_cast<int>(swapped[0]));
  Record(counts);
}

INSTANTIATE_TEST_SUITE_P(, NameRaceWatchedTest, ::testing::ValuesIn(kWatchedCases),
                         [](const ::testing::TestParamInfo<TWatchedCase>& c) {
                           return std::string(c.param.name);
                         });

// Every bitmap name is moved away and back again and again while the program
// runs, so that a name met by the create may be gone a moment later, at any
// step of its check or of its replacing. Each run leaves nothing in the
// folder but the volume and the bitmaps' names.
TEST(NameRaceTest, NamesMovedAwayAndBackWhileTheProgramRuns) {
  const std::vector<std::string> names = RaceNames();
  TRaceTree tree;
  TRaceCounts counts;
  RunRaces(
      tree, {150, std::chrono::seconds(60)},
      [&](int) {
        TNamePairs pairs;
        for (const std::string& name : names) {
          WriteAll(tree.InFolder(name), kOldBitmap);
          ::chmod(tree.InFolder(name).c_str(), 0666);
          pairs.emplace_back(name, name + ".away");
        }
        return std::vector<TSwapper>{StartPairSwapper(tree.Folder(), pairs, /*moveAndBack=*/true)};
      },
      [&](const TRun&, int run) {
        for (const auto& entry : fs::directory_iterator(tree.Folder())) {
          std::string name = entry.path().filename().string();
          if (name.size() > 5 && name.compare(name.size() - 5, 5, ".away") == 0) {
            name.resize(name.size() - 5);
          }
          EXPECT_TRUE(name == blackbox::kVolumeName ||
                      std::find(names.begin(), names.end(), name) != names.end())
              << "run " << run << ": " << entry.path().filename() << " was left in the folder";
        }
      },
      &counts);
  Record(counts);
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
// writing: no reader is released and no run waits on a FIFO (a program that
// opened the name for writing between its look at it and its open released a
// reader within its first hundred runs, in each of six tries: 300 runs are
// ample).
//
// The Windows program under wine must hold it too: it opens what stands at an
// existing name for its attributes only, which gives a FIFO no writer; the
// WebAssembly program under node looks at it with O_PATH, as on Linux.
TEST(NameRaceTest, NamesSwappedWithFifosWhoseReadersWait) {
  const std::vector<std::string> names = RaceNames();
  TRaceTree tree;
  std::vector<int> readers;
  TRaceCounts counts;
  RunRaces(
      tree, {300, std::chrono::seconds(30)},
      [&](int) {
        std::vector<TSwapper> swappers;
        for (const std::string& name : names) {
          WriteAll(tree.InFolder(name), kOldBitmap);
          const std::string fifo = tree.InFolder(name + ".swap");
          EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << "cannot make a FIFO";
          ::chmod(fifo.c_str(), 0666);
          readers.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          EXPECT_GE(readers.back(), 0);
        }
        // A swapper of its own for each name: the moment between a look at
        // the name and an open of it is short.
        for (const std::string& name : names) {
          swappers.push_back(StartPairSwapper(tree.Folder(), {{name, name + ".swap"}}));
        }
        return swappers;
      },
      [&](const TRun& run, int index) {
        int released = 0;
        for (const int reader : readers) {
          released += reader >= 0 && WriterCame(reader) ? 1 : 0;
          if (reader >= 0) ::close(reader);
        }
        readers.clear();
        ASSERT_EQ(run.stopped, "") << "run " << index << ": the run must end by itself";
        ASSERT_EQ(released, 0) << "run " << index << ": a FIFO's reader was released (the FIFO "
                               << "was opened for writing); output:\n"
                               << run.out;
      },
      &counts);
  Record(counts);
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
  tree.NewFolder(volumeBytes);
  WriteAll(tree.InFolder(later), kOldBitmap);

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
  EXPECT_EQ(ReadAll(tree.InFolder(blackbox::kVolumeName)), AsBytes(kOldBitmap));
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
