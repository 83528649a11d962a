// What stands at a bitmap's name before a run is not under the user's control
// (a folder unpacked from an archive may hold a link at any name). Only a
// plain file of the folder's own is emptied and written anew; anything else
// at the name ends the run with "File access denied" after the entry's
// listing line, with the earlier bitmap complete and nothing emptied, deleted
// or created: not in the folder, not outside it, and the volume not at all.
// Each case is a row of the developer guide's table of the rule
// (name_rule.h), and the run is held to the program's column there.
//
// The folder lies in a tree of the test's own, beside a file, an empty folder
// and a folder that a link may point at. The whole tree is compared before
// and after the run without following links: that shows the file outside
// unchanged, nothing new outside the folder, the volume unchanged and the
// planted name left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "expected_files.h"
#include "harness.h"
#include "name_rule.h"

namespace {

namespace fs = std::filesystem;

using blackbox::IsFailureReport;
using blackbox::ListingPart;
using blackbox::TNameCell;
using blackbox::TNameOutcome;
using blackbox::TOutput;
using blackbox::TRun;
using volume::Bytes;

// A plain entry, a picture of two cels, a plain entry. The name is planted at
// the second cel's bitmap, so that the first one is written whole before the
// refusal, after two listing lines.
std::vector<volume::TEntry> Entries() {
  volume::TPicture picture;
  picture.palette.colours = {{200, 100, 50}, {1, 2, 3}};
  picture.cels = {{.width = 5, .height = 3}, {.width = 3, .height = 2}};
  return {volume::PlainEntry(20), volume::PictureEntry(picture), volume::PlainEntry(30)};
}

constexpr std::size_t kListedBeforeRefusal = 2;

// The test's tree: the folder the program runs in, and around it what a link
// may lead to. The folders outside are open to every user, and the file
// outside may be written by every user, so that a run that followed a link
// would change them whoever the program runs as (under wine, started as root,
// it runs as an unprivileged user).
//
// The folder is `folder` below the tree's root (a path of one or more names).
struct TTree {
  TTempDir root;
  std::string folder;
  Bytes volumeBytes = volume::BuildVolume(Entries());

  explicit TTree(std::string path = "game") : folder(std::move(path)) {
    fs::create_directories(Folder());
    fs::create_directory(Outside("elsewhere"));
    fs::create_directory(Outside("outdir"));
    WriteAll(Outside("victim"), "the user's own file, which no run may change\n");
    ::chmod(Outside("victim").c_str(), 0666);
    for (const char* around : {"", "elsewhere", "outdir"}) ::chmod(Outside(around).c_str(), 0777);
  }

  std::string Folder() const { return root.File(folder); }
  std::string Outside(const std::string& name) const { return root.File(name); }
  std::string InFolder(const std::string& name) const {
    return (fs::path(Folder()) / name).string();
  }
  std::string Volume() const { return InFolder(blackbox::kVolumeName); }
  void WriteVolume() const { volume::WriteBytesToFile(Volume(), volumeBytes); }
};

// A regular file as a snapshot shows it: by its bytes.
std::string FileEntry(const Bytes& bytes) {
  return "file " + std::string(bytes.begin(), bytes.end());
}

// Every entry of the tree by its path, without following links: a link by
// its target, a file by its bytes, anything else by its type.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root).string();
    const fs::file_status status = it->symlink_status();
    switch (status.type()) {
      case fs::file_type::symlink:
        entries[name] = "link to " + fs::read_symlink(it->path()).string();
        break;
      case fs::file_type::regular:
        entries[name] = FileEntry(ReadAll(it->path().string()));
        break;
      case fs::file_type::directory:
        entries[name] = "folder";
        break;
      case fs::file_type::fifo:
        entries[name] = "fifo";
        break;
      case fs::file_type::socket:
        entries[name] = "socket";
        break;
      default:
        entries[name] = "other";
        break;
    }
  }
  return entries;
}

// The differences between two snapshots, for a failure message.
std::string Differences(const std::map<std::string, std::string>& expected,
                        const std::map<std::string, std::string>& actual) {
  std::ostringstream out;
  for (const auto& [name, what] : expected) {
    if (actual.count(name) == 0) {
      out << "  gone: " << name << "\n";
    } else if (actual.at(name) != what) {
      out << "  changed: " << name << "\n";
    }
  }
  for (const auto& [name, what] : actual) {
    if (expected.count(name) == 0) out << "  new: " << name << "\n";
  }
  return out.str();
}

// The bitmaps of a run with nothing planted, by name, as a snapshot shows
// them.
std::map<std::string, std::string> ReferenceBitmaps() {
  const blackbox::TReferenceRun reference = blackbox::ReferenceRun(volume::BuildVolume(Entries()));
  EXPECT_EQ(reference.run.status, 0) << reference.run.out;
  std::map<std::string, std::string> bitmaps;
  for (const auto& [name, bytes] : reference.files) bitmaps[name] = FileEntry(bytes);
  EXPECT_EQ(bitmaps.size(), 2u);
  return bitmaps;
}

// The second cel's bitmap name.
std::string PlantedName() {
  const std::uint32_t pictureAt = volume::EntryOffsets(Entries())[1];
  return blackbox::BitmapName(pictureAt + 13, 1);
}

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The entry of the folder `folder` (a path in a snapshot) that a bitmap named
// `name` replaces: one whose name equals it in any ASCII case, or the name
// itself.
std::string ReplacedEntry(const std::map<std::string, std::string>& snapshot,
                          const std::string& folder, const std::string& name) {
  const std::string exact = (fs::path(folder) / name).string();
  for (const auto& [entry, what] : snapshot) {
    const fs::path path(entry);
    const std::string leaf = path.filename().string();
    if (path.parent_path() != fs::path(folder) || leaf.size() != name.size()) continue;
    if (std::equal(leaf.begin(), leaf.end(), name.begin(),
                   [](char a, char b) { return AsciiLower(a) == AsciiLower(b); })) {
      return entry;
    }
  }
  return exact;
}

// Runs the program in the tree's folder and checks everything: the run ends,
// the whole standard output and the exit status, and the tree afterwards, as
// `cell` says (name_rule.h): as before plus the first bitmap complete when the
// name was refused; plus both bitmaps complete when one was made (at its
// exact name) or replaced an old file (under that file's name).
void RunAndCheck(const TTree& tree, const TNameCell& cell) {
  const std::map<std::string, std::string> reference = ReferenceBitmaps();
  std::map<std::string, std::string> expected = Snapshot(tree.root.path);

  blackbox::TOptions options;
  options.timeLimit = std::chrono::seconds(60);
  const TRun run = blackbox::Run(tree.Folder(), TOutput::kFile, options);
  const std::map<std::string, std::string> after = Snapshot(tree.root.path);

  EXPECT_EQ(run.stopped, "") << "the run must end by itself";
  EXPECT_EQ(run.err, "");
  const std::vector<volume::TEntry> entries = Entries();
  const bool completes = cell.outcome == TNameOutcome::kMade ||
                         cell.outcome == TNameOutcome::kMadeBeside ||
                         cell.outcome == TNameOutcome::kReplaced;
  const std::map<std::string, std::string> before = expected;
  for (const auto& [name, what] : reference) {
    const std::string at = cell.outcome == TNameOutcome::kReplaced
                               ? ReplacedEntry(before, tree.folder, name)
                               : (fs::path(tree.folder) / name).string();
    expected[at] = what;
    if (!completes) break;
  }
  if (completes) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, volume::Listing(entries));
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ListingPart(run.out),
              volume::Listing(std::vector<volume::TEntry>(
                  entries.begin(), entries.begin() + static_cast<long>(kListedBeforeRefusal))));
    const std::string message =
        cell.outcome == TNameOutcome::kIoError ? cell.message : "File access denied";
    EXPECT_TRUE(IsFailureReport(run.out, "EInOutError", message)) << run.out;
  }
  EXPECT_TRUE(after == expected) << Differences(expected, after);
  EXPECT_EQ(ReadAll(tree.Volume()), tree.volumeBytes) << "the volume was changed";
}

// The cell of the guide's table for the row `what` in the program's column,
// read; a test failure when the table has no such row or the cell no outcome
// this test can hold a run to.
TNameCell ProgramsCell(const std::string& what) {
  const std::string column = blackbox::NameRuleColumn();
  const std::string text = blackbox::NameRuleCell(what, column);
  const TNameCell cell = blackbox::ReadNameCell(text);
  EXPECT_NE(cell.outcome, TNameOutcome::kNotAnOutcome)
      << "the guide's table has no outcome for \"" << what << "\" in \"" << column << "\": \""
      << text << "\"";
  EXPECT_NE(cell.outcome, TNameOutcome::kNone)
      << "the guide's table says that nothing like \"" << what << "\" stands at a name for \""
      << column << "\", but this test plants it";
  return cell;
}

struct TPlanted {
  const char* name;
  // The row of the guide's table (its first cell, as it stands).
  const char* row;
  // Plants something at `planted` (a name in the tree's folder, beside the
  // volume); returns why that cannot be done here, or "".
  std::string (*plant)(const TTree& tree, const std::string& planted);
};

std::string Link(const std::string& target, const std::string& at) {
  fs::create_symlink(target, at);
  return "";
}

// The reader of a FIFO planted at a name: a child process that waits in its
// open until a writer comes.
pid_t gWaitingReader = -1;

std::string StartWaitingReader(const std::string& fifo) {
  gWaitingReader = ::fork();
  if (gWaitingReader < 0) return "cannot start a reader";
  if (gWaitingReader == 0) {
    ::open(fifo.c_str(), O_RDONLY);
    ::_exit(0);
  }
  return "";
}

// The holder of a lease on an old bitmap: a child process that takes a read
// lease on the file and waits. The lease's break (an open of the file for
// writing) ends it (SIGIO), which lets an open that waits for the holder go
// on at once.
pid_t gLeaseHolder = -1;

std::string HoldLease(const std::string& file) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return "cannot make a pipe";
  gLeaseHolder = ::fork();
  if (gLeaseHolder == 0) {
    ::close(ready[0]);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const char answer =
        fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : static_cast<char>(errno);
    [[maybe_unused]] const ssize_t told = ::write(ready[1], &answer, 1);
    if (answer != 0) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 1;
  const bool told = gLeaseHolder > 0 && ::read(ready[0], &answer, 1) == 1;
  ::close(ready[0]);
  if (told && answer == 0) return "";
  if (gLeaseHolder > 0) ::waitpid(gLeaseHolder, nullptr, 0);
  gLeaseHolder = -1;
  return std::string("a lease cannot be taken on a file here: ") + std::strerror(answer);
}

// A file mounted over a name, unmounted after the run so that the tree can
// be removed.
std::string gMountedAt;

// After the run: where the rule says that what stands at the name is never
// opened, the reader of a FIFO must still wait (no writer ever opened the
// FIFO). The reader and a lease's holder are stopped then, and a mount is
// undone.
void AfterRun(const TNameCell& cell) {
  if (!gMountedAt.empty()) {
    ::umount2(gMountedAt.c_str(), MNT_DETACH);
    gMountedAt.clear();
  }
  for (pid_t* child : {&gWaitingReader, &gLeaseHolder}) {
    if (*child <= 0) continue;
    int status = 0;
    if (child == &gWaitingReader && cell.outcome == TNameOutcome::kUnopened) {
      EXPECT_EQ(::waitpid(*child, &status, WNOHANG), 0)
          << "the FIFO's reader was released: the FIFO was opened for writing";
    }
    ::kill(*child, SIGKILL);
    ::waitpid(*child, &status, 0);
    *child = -1;
  }
}

// The old bitmap of the folder's own that a run replaces.
std::string OldBitmap(const std::string& at) {
  WriteAll(at, std::string(5000, 'o'));
  return "";
}

const TPlanted kPlanted[] = {
    {"SymbolicLinkOutOfTheFolder", "a symbolic link out of the folder",
     [](const TTree&, const std::string& at) { return Link("../victim", at); }},
    {"AbsoluteSymbolicLinkOutOfTheFolder", "an absolute symbolic link out of the folder",
     [](const TTree& t, const std::string& at) { return Link(t.Outside("victim"), at); }},
    // The test's own user makes the link to a file of its own: the kernel's
    // protected_hardlinks allows that to every user.
    {"HardLinkToAFileOutside", "a hard link to a file outside",
     [](const TTree& t, const std::string& at) {
       fs::create_hard_link(t.Outside("victim"), at);
       return std::string();
     }},
    {"SymbolicLinkToTheVolume", "a symbolic link to the volume",
     [](const TTree&, const std::string& at) { return Link(blackbox::kVolumeName, at); }},
    {"HardLinkToTheVolume", "a hard link to the volume",
     [](const TTree& t, const std::string& at) {
       fs::create_hard_link(t.Volume(), at);
       return std::string();
     }},
    // The volume is reached through a link, which is allowed; the file it
    // leads to bears the bitmap's name, and is the volume all the same.
    {"VolumeIsALinkToTheName", "the volume itself, its own name a link to it",
     [](const TTree& t, const std::string& at) {
       fs::rename(t.Volume(), at);
       return Link(fs::path(at).filename().string(), t.Volume());
     }},
    {"DanglingSymbolicLinkOutOfTheFolder", "a symbolic link that leads nowhere",
     [](const TTree&, const std::string& at) { return Link("../elsewhere/new-file", at); }},
    {"SymbolicLinkToAFolderOutside", "a symbolic link to a folder outside",
     [](const TTree&, const std::string& at) { return Link("../outdir", at); }},
    // A device's position never moves, so row padding written to it would
    // never end.
    {"SymbolicLinkToDevNull", "a symbolic link to `/dev/null`",
     [](const TTree&, const std::string& at) { return Link("/dev/null", at); }},
    // Standard output goes to a file: followed, the link would lead into it.
    {"SymbolicLinkToStandardOutput", "a symbolic link to standard output (`/proc/self/fd/1`)",
     [](const TTree&, const std::string& at) { return Link("/proc/self/fd/1", at); }},
    {"FifoAtTheName", "a FIFO",
     [](const TTree&, const std::string& at) {
       return ::mkfifo(at.c_str(), 0666) == 0 ? "" : std::string("cannot make a FIFO");
     }},
    // A socket's address is short: one made beside the folder is moved to
    // the name (a path longer than the address holds, too).
    {"SocketAtTheName", "a socket",
     [](const TTree& t, const std::string& at) {
       const std::string made = t.Outside("socket");
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       if (made.size() >= sizeof address.sun_path)
         return std::string("the temporary folder's name is too long");
       std::strcpy(address.sun_path, made.c_str());
       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
       ::close(fd);
       if (!bound) return std::string("cannot make a socket");
       fs::rename(made, at);
       return std::string();
     }},
    {"DeviceAtTheName", "a device",
     [](const TTree&, const std::string& at) {
       if (::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
         return std::string("only root may make a device node: runs in the pass started as root");
       }
       return std::string();
     }},
    // Another file of the folder, whose name differs from the bitmap's in
    // case only: on a file system that tells case apart it is not the
    // bitmap's file, and must not be emptied through the link.
    {"SymbolicLinkToAnotherFileDifferingInCase",
     "a symbolic link to another file of the folder whose name differs only in case",
     [](const TTree&, const std::string& at) {
       const fs::path path(at);
       std::string upper = path.filename().string();
       upper.replace(upper.size() - 4, 4, ".BMP");
       WriteAll((path.parent_path() / upper).string(), "another file of the folder\n");
       return Link(upper, at);
     }},
    // A link to the file of the same name in a sibling folder whose name is
    // as long as the folder's and differs in its last letter (game, gamf):
    // the file's final path differs from the name's in the folder's part only.
    {"SymbolicLinkToTheSameNameInASiblingFolder",
     "a symbolic link to the same name in a sibling folder",
     [](const TTree&, const std::string& at) {
       const fs::path path(at);
       std::string sibling = path.parent_path().filename().string();
       ++sibling.back();
       const fs::path folder = path.parent_path().parent_path() / sibling;
       fs::create_directory(folder);
       ::chmod(folder.c_str(), 0777);
       const std::string file = (folder / path.filename()).string();
       WriteAll(file, "the sibling folder's own file\n");
       ::chmod(file.c_str(), 0666);
       return Link("../" + sibling + "/" + path.filename().string(), at);
     }},
    // A link to another plain file of the folder, whose name sorts after the
    // bitmap's.
    {"SymbolicLinkToALaterNameOfTheFolder", "a symbolic link to a later name of the folder",
     [](const TTree&, const std::string& at) {
       const std::string notes = (fs::path(at).parent_path() / "zz-notes.txt").string();
       WriteAll(notes, "the user's notes, which no run may change\n");
       ::chmod(notes.c_str(), 0666);
       return Link("zz-notes.txt", at);
     }},
    {"FifoWithAWaitingReader", "a FIFO whose reader waits",
     [](const TTree&, const std::string& at) {
       if (::mkfifo(at.c_str(), 0666) != 0) return std::string("cannot make a FIFO");
       return StartWaitingReader(at);
     }},
    {"FileBindMountedOverTheName", "a file bind-mounted over the name",
     [](const TTree& t, const std::string& at) {
       if (blackbox::UnderWine()) {
         return std::string(
             "the wineserver, which opens the program's files, does not see the test's private "
             "mounts, and Win32 tells no mount of a file");
       }
       WriteAll(at, std::string(5000, 'o'));
       if (!blackbox::PrivateMountNamespace()) return blackbox::NoPrivateMountReason();
       if (::mount(t.Outside("victim").c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
         return std::string("cannot bind-mount a file here");
       }
       gMountedAt = at;
       return std::string();
     }},
    {"FolderAtTheName", "a folder",
     [](const TTree&, const std::string& at) {
       fs::create_directory(at);
       return std::string();
     }},
    // No write permission bit: read-only for every user, root included (the
    // kernel would let root write it; the program's rule does not).
    {"OldFileWithoutWritePermission", "an old bitmap without write permission",
     [](const TTree&, const std::string& at) {
       OldBitmap(at);
       ::chmod(at.c_str(), 0444);
       return std::string();
     }},
    // The old bitmap bears the name in upper case.
    {"OldFileDifferingInCase", "an old bitmap whose name differs only in case",
     [](const TTree&, const std::string& at) {
       const fs::path path(at);
       std::string upper = path.filename().string();
       for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       return OldBitmap((path.parent_path() / upper).string());
     }},
    // A lease's holder is told when another process opens the file for
    // writing, and that open waits for it (up to the kernel's
    // lease-break-time, 45 s by default) unless it asked not to wait.
    {"OldFileUnderALease", "an old bitmap that another process holds a lease on",
     [](const TTree&, const std::string& at) {
       OldBitmap(at);
       return HoldLease(at);
     }},
    // The two controls: an old bitmap is replaced, a missing one created.
    {"OldPlainFileIsReplaced", "an old bitmap, a plain file of the folder's own",
     [](const TTree&, const std::string& at) { return OldBitmap(at); }},
    {"NothingThere", "nothing", [](const TTree&, const std::string&) { return std::string(); }},
};

void PrintTo(const TPlanted& planted, std::ostream* out) {
  *out << planted.name;
}

class PlantedNameTest : public ::testing::TestWithParam<TPlanted> {};

TEST_P(PlantedNameTest, OnlyAPlainFileOfItsOwnIsReplaced) {
  const TPlanted& p = GetParam();
  const TNameCell cell = ProgramsCell(p.row);
  if (HasFailure()) return;
  TTree tree;
  tree.WriteVolume();
  const std::string cannot = p.plant(tree, tree.InFolder(PlantedName()));
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  RunAndCheck(tree, cell);
  AfterRun(cell);
}

INSTANTIATE_TEST_SUITE_P(, PlantedNameTest, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<TPlanted>& planted) {
                           return std::string(planted.param.name);
                         });

// Folders whose paths the program must work out whatever their names: letters
// outside the ANSI code page of a Windows system (Cyrillic, CJK; given to the
// system as UTF-8), and a path longer than the 260 characters of a Windows
// path.
struct TFolder {
  const char* name;
  std::string path;
};

std::string LongFolderPath() {
  std::string path;
  while (path.size() <= 300) path += std::string(40, 'd') + "/";
  return path + "game";
}

const TFolder kFolders[] = {
    {"Cyrillic", "\u0438\u0433\u0440\u0430"},
    {"Cjk", "\u6e38\u620f"},
    {"LongPath", LongFolderPath()},
};

void PrintTo(const TFolder& folder, std::ostream* out) {
  *out << folder.name;
}

class PlantedNameFolderTest : public ::testing::TestWithParam<std::tuple<TFolder, TPlanted>> {};

TEST_P(PlantedNameFolderTest, OnlyAPlainFileOfItsOwnIsReplaced) {
  const auto& [folder, p] = GetParam();
  const TNameCell cell = ProgramsCell(p.row);
  if (HasFailure()) return;
  if (folder.path.size() > 260 && blackbox::UnderWine()) {
    GTEST_SKIP() << "wine starts a program whose working folder's path is longer than 260 "
                    "characters in another folder";
  }
  TTree tree(folder.path);
  // The run gets what the folder needs (blackbox::Run gives it); where the
  // machine cannot give it, the case cannot be shown.
  const std::string unreachable = blackbox::FolderNeeds(tree.Folder()).cannot;
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  tree.WriteVolume();
  const std::string cannot = p.plant(tree, tree.InFolder(PlantedName()));
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  RunAndCheck(tree, cell);
  AfterRun(cell);
}

INSTANTIATE_TEST_SUITE_P(, PlantedNameFolderTest,
                         ::testing::Combine(::testing::ValuesIn(kFolders),
                                            ::testing::ValuesIn(kPlanted)),
                         [](const ::testing::TestParamInfo<std::tuple<TFolder, TPlanted>>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  std::get<1>(param.param).name;
                         });

// The wine prefix the Windows program runs in: AREA/prefix of the launcher
// "... wine-leg.sh launch AREA" (tests/wine/wine-leg.sh).
std::string WinePrefix() {
  const char* launcher = std::getenv("CELDUMP_LAUNCHER");
  std::istringstream words(launcher != nullptr ? launcher : "");
  std::string word;
  std::string area;
  while (words >> word) area = word;
  return area + "/prefix";
}

// A drive's root folder as the working folder: a drive letter of the wine
// prefix mapped to the tree's folder, in which wine then starts the program
// (its working folder is R:\, and the final path of a folder ends with a
// backslash there only). The old bitmap there is replaced; a link is refused.
TEST(PlantedNameDriveRootTest, OnlyAPlainFileOfItsOwnIsReplacedInADrivesRoot) {
  if (!blackbox::UnderWine()) {
    GTEST_SKIP() << "a drive letter is the Windows program's, mapped to a folder by wine";
  }
  // One letter per pass of the suite, which may run at the same time.
  const char* letter = blackbox::SecondPass() ? "s:" : "r:";
  const fs::path drive = fs::path(WinePrefix()) / "dosdevices" / letter;
  for (const bool link : {false, true}) {
    const char* row = link ? "a symbolic link out of the folder"
                           : "an old bitmap, a plain file of the folder's own";
    SCOPED_TRACE(row);
    const TNameCell cell = ProgramsCell(row);
    TTree tree;
    tree.WriteVolume();
    const std::string at = tree.InFolder(PlantedName());
    if (link) {
      Link("../victim", at);
    } else {
      OldBitmap(at);
    }
    std::error_code ignored;
    fs::remove(drive, ignored);
    fs::create_directory_symlink(tree.Folder(), drive);
    RunAndCheck(tree, cell);
    fs::remove(drive, ignored);
  }
}

// The folder as a user gets it: unpacked by GNU tar from an archive whose
// member at a bitmap's name is a symbolic link out of the folder, to a file
// that lies there in the user's tree.
TEST(PlantedNameArchiveTest, LinkUnpackedFromATarArchiveIsRefused) {
  TTempDir staging;
  fs::create_directory(staging.File("game"));
  volume::WriteBytesToFile(staging.File(std::string("game/") + blackbox::kVolumeName),
                           volume::BuildVolume(Entries()));
  fs::create_symlink("../victim", staging.File("game/" + PlantedName()));
  const std::string archive = staging.File("game.tar");
  const std::string pack = "tar -cf '" + archive + "' -C '" + staging.path.string() + "' game";
  ASSERT_EQ(std::system(pack.c_str()), 0) << pack;

  TTree tree;
  fs::remove(tree.Folder());
  const std::string unpack = "tar -xf '" + archive + "' -C '" + tree.root.path.string() + "'";
  ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
  ASSERT_TRUE(fs::is_symlink(tree.InFolder(PlantedName())));
  RunAndCheck(tree, ProgramsCell("a symbolic link out of the folder"));
}

// The guide's table and this test name the same cases: every row but those
// of the race test ("during the run") is planted here, every cell of those
// rows is an outcome in the table's words, and each system's column is there.
TEST(NameRuleTableTest, EveryRowIsPlantedAndEveryCellAnOutcome) {
  const std::vector<std::string> columns = {"Linux and node", "Windows", "Windows under wine",
                                            "the page"};
  EXPECT_EQ(blackbox::NameRuleColumns(), columns);
  std::set<std::string> planted;
  for (const TPlanted& p : kPlanted) planted.insert(p.row);
  std::set<std::string> rows;
  for (const blackbox::TNameRuleRow& row : blackbox::NameRuleRows()) {
    EXPECT_TRUE(rows.insert(row.what).second) << "two rows of \"" << row.what << "\"";
    if (row.what.rfind("during the run", 0) == 0) continue;
    EXPECT_EQ(planted.count(row.what), 1u) << "no case of this test plants \"" << row.what << "\"";
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      EXPECT_NE(blackbox::ReadNameCell(row.cells[i]).outcome, TNameOutcome::kNotAnOutcome)
          << "\"" << row.what << "\", " << blackbox::NameRuleColumns()[i] << ": \"" << row.cells[i]
          << "\"";
    }
  }
  for (const std::string& row : planted) {
    EXPECT_EQ(rows.count(row), 1u) << "the guide's table has no row \"" << row << "\"";
  }
}

}  // namespace
