/*
 * Runs the checked-file calls on real files in a temporary folder and compares the bytes,
 * positions and sizes with literal values. The calls report failure through one pending code
 * outside the file object, so a test acts, then takes the code, which also clears it for the next
 * step. A success leaves an earlier code standing, so one look after several calls covers them
 * all. A file goes through a fixed order: attach a name, open or create, transfer, release. The
 * last tests turn to the pending code itself and to the exception that CheckResult makes of it.
 */
#include "fileio/checked_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fileio/failure.h"
#include "testing/failure_code_name.h"
#include "testing/temp_dir.h"

namespace {

// Takes the pending code the way CheckResult would, without raising; a
// failed comparison prints it with its name.
TCode TakeCode() {
  // Copied before the reset on the next line, which would otherwise wipe the value to be returned.
  const TCode code = PendingFailureCode();
  SetFailureCode(0);
  return code;
}

// Gives each test a folder of its own, one closed file object and no pending code. The code
// outlives a test, so it is cleared on both sides: a leftover would show up as a failure of the
// next test.
struct CheckedFileTest : ::testing::Test {
  TTempDir dir;
  TCheckedFile file{};
  // Closed: a create with no file to keep apart.
  const TCheckedFile noVolume{};

  void SetUp() override { SetFailureCode(0); }
  void TearDown() override {
    // Only an open file is released, since releasing a closed one sets a code. This runs before
    // the members are destroyed, so the file is closed while its folder object still exists.
    if (file.isOpen) Release(file);
    SetFailureCode(0);
  }

  // Leaves the file open at position 0 with no code pending, so the first code a test takes comes
  // from its own calls. A failed ASSERT here ends only this helper, not the test that called it.
  void OpenExisting(const std::string& name, const std::string& contents) {
    WriteAll(dir.File(name), contents);
    AttachName(file, dir.File(name).c_str());
    OpenForUpdate(file);
    ASSERT_EQ(TakeCode(), 0);
  }
};

TEST_F(CheckedFileTest, ReadsWritesAndTellsPositionAndSize) {
  OpenExisting("data", "0123456789");
  char four[4] = {};
  // Reading 4 bytes from 3 ends at 7; "AB" replaces the bytes at 7 and 8 and ends at 9. The "Z"
  // written at 12 makes the length 13, and the gap at 10 and 11 reads as zeros, while the old '9'
  // at 9 stays.
  SeekTo(file, 3);
  ReadExact(file, four, 4);
  EXPECT_EQ(std::string(four, 4), "3456");
  EXPECT_EQ(CurrentPosition(file), 7);
  WriteExact(file, "AB", 2);
  EXPECT_EQ(CurrentPosition(file), 9);
  SeekTo(file, 12);
  WriteExact(file, "Z", 1);
  EXPECT_EQ(CurrentSize(file), 13);
  Release(file);
  EXPECT_EQ(TakeCode(), 0);
  EXPECT_EQ(ReadAll(dir.File("data")), (std::vector<unsigned char>{'0', '1', '2', '3', '4', '5',
                                                                   '6', 'A', 'B', '9', 0, 0, 'Z'}));
}

TEST_F(CheckedFileTest, SeekPastEndSucceedsThenReadsFailOrSucceedByCount) {
  OpenExisting("data", "abc");
  SeekTo(file, 100);
  EXPECT_EQ(TakeCode(), 0);
  EXPECT_EQ(CurrentSize(file), 3) << "a seek past the end must not grow the file";
  char byte = 0;
  // At position 100 of a 3-byte file a count of 0 is met in full, so no code is set; a count of 1
  // gets nothing and is a short read.
  ReadExact(file, byte, 0);
  EXPECT_EQ(TakeCode(), 0);
  ReadExact(file, byte, 1);
  EXPECT_EQ(TakeCode(), kCodeShortRead);
}

TEST_F(CheckedFileTest, ShortReadMovesThePositionByWhatArrived) {
  OpenExisting("data", "abcde");
  char buffer[8] = {};
  SeekTo(file, 2);
  ReadExact(file, buffer, 8);
  EXPECT_EQ(TakeCode(), kCodeShortRead);
  // Three bytes were left from position 2, so they are delivered although 8 were asked for, and
  // the position moves to 2 + 3 = 5.
  EXPECT_EQ(std::string(buffer, 3), "cde");
  EXPECT_EQ(CurrentPosition(file), 5);
}

TEST_F(CheckedFileTest, NegativeSeekIsRefusedWith131AndKeepsThePosition) {
  OpenExisting("data", "abcdef");
  SeekTo(file, 4);
  SeekTo(file, -1);
  EXPECT_EQ(TakeCode(), 131);
  // The lowest 32-bit value is tried as well, because negating it overflows.
  SeekTo(file, INT32_MIN);
  EXPECT_EQ(TakeCode(), 131);
  EXPECT_EQ(CurrentPosition(file), 4);
}

TEST_F(CheckedFileTest, CreateEmptiesAnExistingFile) {
  WriteAll(dir.File("old"), "previous contents");
  AttachName(file, dir.File("old").c_str());
  CreateForUpdate(file, noVolume);
  ASSERT_EQ(TakeCode(), 0);
  EXPECT_EQ(CurrentSize(file), 0);
  WriteExact(file, "new", 3);
  Release(file);
  EXPECT_EQ(TakeCode(), 0);
  EXPECT_EQ(ReadAll(dir.File("old")), (std::vector<unsigned char>{'n', 'e', 'w'}));
}

// The file kept apart (the open volume) is not emptied when the create meets
// it, here under its own name.
TEST_F(CheckedFileTest, CreateRefusesTheFileKeptApartAndLeavesItAlone) {
  OpenExisting("volume", "volume contents");
  TCheckedFile bitmap{};
  AttachName(bitmap, dir.File("volume").c_str());
  CreateForUpdate(bitmap, file);
  EXPECT_EQ(TakeCode(), 5);
  EXPECT_FALSE(bitmap.isOpen);
  EXPECT_EQ(CurrentSize(file), 15) << "the refused create must not empty the file";
  EXPECT_EQ(TakeCode(), 0);
  // A closed checked file keeps nothing apart.
  Release(file);
  // The name attached before the refusal still holds, so the same create is simply repeated. Now
  // that the volume is closed, it succeeds and empties the file.
  CreateForUpdate(bitmap, file);
  EXPECT_EQ(TakeCode(), 0);
  EXPECT_EQ(CurrentSize(bitmap), 0);
  Release(bitmap);
}

TEST_F(CheckedFileTest, CreateMakesANewFileOpenForReadingToo) {
  AttachName(file, dir.File("fresh").c_str());
  CreateForUpdate(file, noVolume);
  ASSERT_EQ(TakeCode(), 0);
  WriteExact(file, "xyz", 3);
  SeekTo(file, 1);
  char two[2] = {};
  ReadExact(file, two, 2);
  EXPECT_EQ(TakeCode(), 0);
  EXPECT_EQ(std::string(two, 2), "yz");
}

// Where a test build cannot make the files of 2 GiB and more that a test
// needs (emscripten's older runtimes keep only the low 32 bits of a length to
// truncate to), the black-box suite shows the program on them.
constexpr const char* kCannotMakeLargeFiles =
    "this test build cannot make a file of 2 GiB or more (its truncate keeps 32 bits of the "
    "length); the black-box suite runs the program on such volumes";

// Lengths that 32 bits cannot hold, as sparse files: the length is given in
// full, neither as a negative number nor cut to its low 32 bits.
TEST_F(CheckedFileTest, CurrentSizeIsTheTrueLengthPast2GiBAnd4GiB) {
  const std::string name = dir.File("large");
  WriteAll(name, "");
  // Cut to a signed 32-bit number, the first would be negative and the second -1, the value
  // CurrentSize gives for a closed file. The low 32 bits of the third are just 7, and those of 5
  // GiB are 1 GiB.
  for (const std::int64_t length : {std::int64_t{0x80000005}, std::int64_t{0xFFFFFFFF},
                                    std::int64_t{0x100000007}, std::int64_t{5} << 30}) {
    std::filesystem::resize_file(name, static_cast<std::uintmax_t>(length));
    if (std::filesystem::file_size(name) != static_cast<std::uintmax_t>(length)) {
      GTEST_SKIP() << kCannotMakeLargeFiles;
    }
    AttachName(file, name.c_str());
    OpenForUpdate(file);
    EXPECT_EQ(CurrentSize(file), length);
    EXPECT_EQ(TakeCode(), 0) << length;
    Release(file);
  }
}

// Positions are signed 32-bit numbers: one byte read at 2^31 - 1 leaves the
// position at 2^31, which reads back as the lowest negative number.
TEST_F(CheckedFileTest, PositionPast2GiBReadsBackNegative) {
  const std::string name = dir.File("large");
  WriteAll(name, "");
  std::filesystem::resize_file(name, std::uintmax_t{3} << 30);
  if (std::filesystem::file_size(name) != std::uintmax_t{3} << 30) {
    GTEST_SKIP() << kCannotMakeLargeFiles;
  }
  AttachName(file, name.c_str());
  OpenForUpdate(file);
  SeekTo(file, INT32_MAX);
  // Starts at 1 so that the zero read from the unwritten part of the file can be told from a read
  // that stored nothing.
  char byte = 1;
  ReadExact(file, byte, 1);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(CurrentPosition(file), INT32_MIN);
  EXPECT_EQ(TakeCode(), 0);
}

TEST_F(CheckedFileTest, ZeroByteWriteLeavesTheFileAsItWas) {
  OpenExisting("data", "keep");
  SeekTo(file, 10);
  WriteExact(file, "x", 0);
  EXPECT_EQ(TakeCode(), 0);
  EXPECT_EQ(CurrentSize(file), 4);
}

TEST_F(CheckedFileTest, CountsOutsideTheCallersRoomAreRefusedAndTransferNothing) {
  OpenExisting("data", "0123456789");
  // The dashes show whether a refused read touched the buffer. The room is 4 bytes, so 5 is one
  // too many, and -1 must not pass as a small or a huge count.
  char room[4] = {'-', '-', '-', '-'};
  ReadExact(file, room, 5);
  EXPECT_EQ(TakeCode(), kCodeBadCount);
  ReadExact(file, room, -1);
  EXPECT_EQ(TakeCode(), kCodeBadCount);
  EXPECT_EQ(std::string(room, 4), "----");
  EXPECT_EQ(CurrentPosition(file), 0);
  WriteExact(file, room, 5);
  EXPECT_EQ(TakeCode(), kCodeBadCount);
  EXPECT_EQ(ReadAll(dir.File("data")).size(), 10u);
}

TEST_F(CheckedFileTest, EveryOperationOnAClosedFileGives103) {
  AttachName(file, dir.File("never-opened").c_str());
  char byte = 0;
  struct TCase {
    const char* name;
    // Lambdas without captures convert to this plain pointer, so the file and the byte are handed
    // in as arguments.
    void (*run)(TCheckedFile&, char&);
  };
  const TCase cases[] = {
      {"SeekTo", [](TCheckedFile& f, char&) { SeekTo(f, 0); }},
      {"CurrentPosition", [](TCheckedFile& f, char&) { EXPECT_EQ(CurrentPosition(f), -1); }},
      {"CurrentSize", [](TCheckedFile& f, char&) { EXPECT_EQ(CurrentSize(f), -1); }},
      {"ReadExact", [](TCheckedFile& f, char& b) { ReadExact(f, b, 1); }},
      {"WriteExact", [](TCheckedFile& f, char& b) { WriteExact(f, b, 1); }},
      {"Release", [](TCheckedFile& f, char&) { Release(f); }},
  };
  for (const TCase& c : cases) {
    c.run(file, byte);
    EXPECT_EQ(TakeCode(), kCodeNotOpen) << c.name;
  }
}

TEST_F(CheckedFileTest, OpenFailuresGiveTheWindowsCodes) {
  WriteAll(dir.File("plain"), "x");
  std::filesystem::create_directory(dir.File("folder"));
  struct TCase {
    std::string name;
    TCode code;
  };
  // In order: no such file, no such folder, a plain file used as a folder, a folder used as a
  // file, and a name of 300 characters.
  const TCase cases[] = {
      {dir.File("missing"), 2},
      {dir.File("nodir/x"), 3},
      {dir.File("plain/x"), 3},
      {dir.File("folder"), 5},
      {dir.File(std::string(300, 'n')), kCodeNameTooLong},
  };
  for (const TCase& c : cases) {
    AttachName(file, c.name.c_str());
    OpenForUpdate(file);
    EXPECT_EQ(TakeCode(), c.code) << "open " << c.name;
    EXPECT_FALSE(file.isOpen);
    // A create of the missing name would make the file, and the check after the loop needs it
    // absent. The other names must fail in a create with the same code as in an open.
    if (c.code != kCodeFileNotFound) {
      CreateForUpdate(file, noVolume);
      EXPECT_EQ(TakeCode(), c.code) << "create " << c.name;
      EXPECT_FALSE(file.isOpen);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// Under wine this holds only for an unprivileged user: wine lets root open a
// read-only file for writing, which Windows refuses to every user. The Windows
// tests therefore run as one.
TEST_F(CheckedFileTest, ReadOnlyFileIsRefusedForUpdateAndLeftAlone) {
  const std::string name = dir.File("locked");
  WriteAll(name, "locked contents");
  namespace fs = std::filesystem;
  fs::permissions(name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  AttachName(file, name.c_str());
  OpenForUpdate(file);
  EXPECT_EQ(TakeCode(), 5);
  CreateForUpdate(file, noVolume);
  EXPECT_EQ(TakeCode(), 5);
  EXPECT_FALSE(file.isOpen);
  EXPECT_EQ(ReadAll(name).size(), 15u) << "a refused create must not empty the file";
}

TEST_F(CheckedFileTest, PendingCodeIsReplacedByFailuresAndKeptBySuccesses) {
  OpenExisting("data", "abc");
  SeekTo(file, -5);
  char byte = 0;
  SeekTo(file, 0);
  EXPECT_EQ(TCode(PendingFailureCode()), 131) << "a success must not clear a pending code";
  // Position 10 lies past the 3 bytes, so the read fails while 131 is still pending, and its code
  // takes over.
  SeekTo(file, 10);
  ReadExact(file, byte, 1);
  EXPECT_EQ(TCode(PendingFailureCode()), kCodeShortRead) << "a later failure replaces the code";
  TakeCode();
}

TEST_F(CheckedFileTest, CheckResultRaisesTheCodeOnceWithItsMessage) {
  OpenExisting("data", "abc");
  EXPECT_NO_THROW(CheckResult());
  SeekTo(file, -1);
  try {
    CheckResult();
    FAIL() << "CheckResult did not raise";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(TCode(failure.Code()), 131);
    EXPECT_STREQ(failure.Message(), "I/O error 131");
    EXPECT_STREQ(failure.ClassName(), "EInOutError");
  }
  // Raising consumes the code, which is why the second CheckResult stays silent.
  EXPECT_EQ(TCode(PendingFailureCode()), 0);
  EXPECT_NO_THROW(CheckResult());
}

TEST_F(CheckedFileTest, EachCheckSiteHasALocationOfItsOwn) {
  const void* first = nullptr;
  const void* second = nullptr;
  // Both raises use the same code, so only the place of the call can tell them apart. Moving the
  // two calls into a loop or a helper would make them one site and defeat the comparison.
  SetFailureCode(2);
  try {
    CheckResult();
  } catch (const Exception& failure) {
    first = failure.Location();
  }
  SetFailureCode(2);
  try {
    CheckResult();
  } catch (const Exception& failure) {
    second = failure.Location();
  }
  // Both pointers start null, so this also proves that each CheckResult raised.
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
}

}  // namespace
