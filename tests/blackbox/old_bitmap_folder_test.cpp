// An old plain bitmap replaced in folders that ask something of the system
// besides the name: a path just under the 260 characters of a Windows path,
// and a file system with no inode left.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expected_files.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

using blackbox::TOutput;
using blackbox::TRun;

const std::string kOldBitmap = "an old bitmap of the folder's own\n";

// One picture of one cel, and the name of its bitmap.
std::vector<volume::TEntry> Entries() {
  volume::TPicture picture;
  picture.palette.colours = {{4, 5, 6}};
  picture.cels = {{.width = 5, .height = 2}};
  return {volume::PictureEntry(picture)};
}

std::string BitmapOf(const std::vector<volume::TEntry>& entries) {
  return blackbox::BitmapName(volume::EntryOffsets(entries)[0] + 13, 0);
}

// The program's folder is a folder inside `root`: under wine, started as
// root, the program runs as another user (tests/wine/wine-leg.sh gives it its
// own folder), who must be able to pass through `root` whatever the umask.
void OpenToEveryUser(const TTempDir& root) {
  fs::permissions(root.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// Folders whose paths, as the Windows program names them (a drive letter and
// a colon before the path), are 240 to 258 characters long, the longest a
// Windows program's working folder may be (260 less a backslash and the
// final NUL; wine starts a program elsewhere past it): the bitmap's path in
// them is 256 to 274 characters, across the 260 of a Windows path. The old
// bitmap is replaced in each, and nothing else is left in the folder.
TEST(OldBitmapFolderTest, ReplacedInFoldersOfPathsAroundWindowsLimit) {
  const std::vector<volume::TEntry> entries = Entries();
  const volume::Bytes volumeBytes = volume::BuildVolume(entries);
  const std::string bitmap = BitmapOf(entries);
  const blackbox::TReferenceRun reference = blackbox::ReferenceRun(volumeBytes);
  ASSERT_EQ(reference.files.count(bitmap), 1u);
  TTempDir root;
  OpenToEveryUser(root);
  // "Z:" and the path: the Windows form is two characters longer.
  const std::size_t rootLength = root.path.string().size() + 2;
  ASSERT_LT(rootLength + 1, 240u) << "the temporary folder's name is too long";
  for (std::size_t length = 240; length <= 258; ++length) {
    SCOPED_TRACE("a folder path of " + std::to_string(length) + " characters");
    const fs::path folder = root.path / std::string(length - rootLength - 1, 'f');
    fs::create_directory(folder);
    volume::WriteBytesToFile((folder / blackbox::kVolumeName).string(), volumeBytes);
    WriteAll((folder / bitmap).string(), kOldBitmap);
    const TRun run = blackbox::Run(folder.string(), TOutput::kFile);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, volume::Listing(entries));
    EXPECT_EQ(blackbox::FilesBesideVolume(folder.string()), reference.files);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2)
        << "a file was left in the folder";
    fs::remove_all(folder);
  }
}

// A file system of its own with no inode left beside the volume and the old
// bitmap (a tmpfs of three inodes, its folder being the third; mounted where
// wine's server sees it too). A program that reuses the old file replaces it;
// the Windows program, whose fresh file needs an inode, meets the system's
// own refusal of that create ("I/O error 112", no room), which it reports as
// it is, and leaves the old bitmap and the folder as they were.
TEST(OldBitmapFolderTest, NoInodeLeftForAFreshFile) {
  TTempDir root;
  OpenToEveryUser(root);
  const std::string folder = root.File("full");
  fs::create_directory(folder);
  if (::mount("celdump-inodes", folder.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3,mode=0777") != 0) {
    GTEST_SKIP() << "only root may mount a file system of its own";
  }
  const std::vector<volume::TEntry> entries = Entries();
  const volume::Bytes volumeBytes = volume::BuildVolume(entries);
  const std::string bitmap = BitmapOf(entries);
  const std::string at = (fs::path(folder) / bitmap).string();
  volume::WriteBytesToFile((fs::path(folder) / blackbox::kVolumeName).string(), volumeBytes);
  WriteAll(at, kOldBitmap);
  const bool full = ::mknod((fs::path(folder) / "one more").c_str(), S_IFREG | 0644, 0) != 0;
  const TRun run = blackbox::Run(folder, TOutput::kFile);
  const blackbox::TFiles left = blackbox::DirectoryFiles(folder);
  ::umount2(folder.c_str(), MNT_DETACH);
  ASSERT_TRUE(full) << "the file system still had an inode";

  EXPECT_EQ(run.err, "");
  if (blackbox::UnderWine()) {
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(blackbox::IsFailureReport(run.out, "EInOutError", "I/O error 112")) << run.out;
    EXPECT_EQ(blackbox::ListingPart(run.out), volume::Listing(entries));
    EXPECT_EQ(left.size(), 2u) << "a file was left in the folder";
    ASSERT_EQ(left.count(bitmap), 1u);
    EXPECT_EQ(left.at(bitmap), volume::Bytes(kOldBitmap.begin(), kOldBitmap.end()));
  } else {
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, volume::Listing(entries));
    const blackbox::TReferenceRun reference = blackbox::ReferenceRun(volumeBytes);
    ASSERT_EQ(left.count(bitmap), 1u);
    EXPECT_EQ(left.at(bitmap), reference.files.at(bitmap));
  }
}

}  // namespace
