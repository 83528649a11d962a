// The Win32 calls that the create of a bitmap makes, counted one by one: a
// new name costs one call; an existing name costs the check of what stands
// there and, for a plain file of its own, the fresh file renamed over it
// through its handle. The count is taken by putting counting stand-ins in
// this program's own import table for the calls of KERNEL32.dll and
// ADVAPI32.dll that the OS layer makes, for the span of one create.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h: RtlGenRandom (advapi32's SystemFunction036).
#include <ntsecapi.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <string>

#include "fileio/os.h"
#include "testing/temp_dir.h"
#include "testing/volume_builder.h"

namespace {

// One counted call: its name, the system's function and how often it came.
struct TCounted {
  const char* name;
  void* standIn;
  void* original;
  int count;
};

extern TCounted gCounted[];

template <int N, typename Result, typename... Arguments>
Result WINAPI Counting(Arguments... arguments) {
  ++gCounted[N].count;
  return reinterpret_cast<Result(WINAPI*)(Arguments...)>(gCounted[N].original)(arguments...);
}

// The row of call N: its name, and its counting stand-in.
template <int N, typename Result, typename... Arguments>
TCounted Counted(const char* name, Result(WINAPI* /*call*/)(Arguments...)) {
  return {name, reinterpret_cast<void*>(&Counting<N, Result, Arguments...>), nullptr, 0};
}

#define CELDUMP_COUNTED(n, call) Counted<n>(#call, &::call)

TCounted gCounted[] = {
    CELDUMP_COUNTED(0, CreateFileA),
    CELDUMP_COUNTED(1, CreateFileW),
    CELDUMP_COUNTED(2, MultiByteToWideChar),
    CELDUMP_COUNTED(3, GetFullPathNameW),
    CELDUMP_COUNTED(4, GetFileAttributesW),
    CELDUMP_COUNTED(5, GetFileType),
    CELDUMP_COUNTED(6, GetFileInformationByHandle),
    CELDUMP_COUNTED(7, GetFinalPathNameByHandleW),
    CELDUMP_COUNTED(8, CompareStringOrdinal),
    CELDUMP_COUNTED(9, FindFirstFileW),
    CELDUMP_COUNTED(10, FindClose),
    CELDUMP_COUNTED(11, CloseHandle),
    CELDUMP_COUNTED(12, GetCurrentProcessId),
    CELDUMP_COUNTED(13, MoveFileExW),
    CELDUMP_COUNTED(14, DeleteFileW),
    CELDUMP_COUNTED(15, SetEndOfFile),
    CELDUMP_COUNTED(16, GetFileInformationByHandleEx),
    CELDUMP_COUNTED(17, SetFileInformationByHandle),
    CELDUMP_COUNTED(18, SystemFunction036),
};

// The libraries whose calls are counted (RtlGenRandom is advapi32's).
const char* const kLibraries[] = {"KERNEL32.dll", "ADVAPI32.dll"};

bool IsCountedLibrary(const char* library) {
  for (const char* counted : kLibraries) {
    if (_stricmp(library, counted) == 0) return true;
  }
  return false;
}

// The import table's slot of each counted call, in this program's image.
std::map<std::string, void**> ImportSlots() {
  std::map<std::string, void**> slots;
  auto* const base = reinterpret_cast<std::uint8_t*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (!IsCountedLibrary(reinterpret_cast<const char*>(base + library->Name))) continue;
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      slots[reinterpret_cast<const char*>(byName->Name)] =
          reinterpret_cast<void**>(&addresses->u1.Function);
    }
  }
  return slots;
}

void Put(void** slot, void* function) {
  DWORD was = 0;
  ::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
  *slot = function;
  ::VirtualProtect(slot, sizeof *slot, was, &was);
}

// The calls made while `action` runs, by name (the ones made at all).
template <typename Action>
std::map<std::string, int> CallsOf(Action action) {
  const std::map<std::string, void**> slots = ImportSlots();
  for (TCounted& counted : gCounted) {
    counted.count = 0;
    const auto slot = slots.find(counted.name);
    if (slot == slots.end()) continue;
    counted.original = *slot->second;
    Put(slot->second, counted.standIn);
  }
  action();
  std::map<std::string, int> calls;
  for (TCounted& counted : gCounted) {
    const auto slot = slots.find(counted.name);
    if (slot == slots.end()) continue;
    Put(slot->second, counted.original);
    if (counted.count > 0) calls[counted.name] = counted.count;
  }
  return calls;
}

std::string Describe(const std::map<std::string, int>& calls) {
  std::string text;
  for (const auto& [name, count] : calls) text += " " + name + " " + std::to_string(count);
  return text;
}

// What stands at the name before the create.
enum class TAtName { kNothing, kOldFile, kReadOnlyOldFile, kFolder, kOldFileOpenElsewhere };

struct TCase {
  const char* name;
  TAtName atName;
  bool volumeApart;
  std::int32_t code;
  std::map<std::string, int> calls;
};

// The check of an old plain file: the name described, looked at, opened to
// be judged; its folder opened and the name opened again, the paths of the
// three and the identity of the two; the three closed. Then the fresh file,
// under a random name: created, its path asked, renamed over the name through
// its handle, and the name opened again to find it (and closed).
const std::map<std::string, int> kJudged = {
    {"CreateFileA", 1},
    {"MultiByteToWideChar", 1},
    {"GetFullPathNameW", 1},
    {"GetFileAttributesW", 1},
    {"CreateFileW", 3},
    {"GetFileType", 1},
    {"GetFileInformationByHandle", 2},
    {"GetFileInformationByHandleEx", 3},
    {"CloseHandle", 3},
};

const std::map<std::string, int> kFreshRenamed = {
    {"SystemFunction036", 1},
    {"CreateFileW", 1},
    {"GetFileInformationByHandleEx", 1},
    {"SetFileInformationByHandle", 1},
};

const std::map<std::string, int> kFoundAtTheName = {
    {"CreateFileW", 1},
    {"GetFileInformationByHandle", 2},
    {"CloseHandle", 1},
};

// The look at the name alone.
const std::map<std::string, int> kLookedAt = {
    {"CreateFileA", 1},
    {"MultiByteToWideChar", 1},
    {"GetFullPathNameW", 1},
    {"GetFileAttributesW", 1},
};

std::map<std::string, int> With(std::map<std::string, int> calls,
                                const std::map<std::string, int>& more) {
  for (const auto& [name, count] : more) calls[name] += count;
  return calls;
}

const std::map<std::string, int> kReplaced = With(With(kJudged, kFreshRenamed), kFoundAtTheName);

const TCase kCases[] = {
    {"NewName", TAtName::kNothing, true, 0, {{"CreateFileA", 1}}},
    {"OldPlainFile", TAtName::kOldFile, false, 0, kReplaced},
    // The volume's identity is asked too.
    {"OldPlainFileBesideTheVolume", TAtName::kOldFile, true, 0,
     With(kReplaced, {{"GetFileInformationByHandle", 1}})},
    // Refused by their attributes: nothing is opened.
    {"ReadOnlyOldFile", TAtName::kReadOnlyOldFile, false, 5, kLookedAt},
    {"FolderAtTheName", TAtName::kFolder, false, 5, kLookedAt},
    // Held open without sharing its deletion: the rename over it is refused,
    // and the fresh file is deleted through its handle and closed.
    {"OldFileOpenElsewhere", TAtName::kOldFileOpenElsewhere, false, 5,
     With(With(kJudged, kFreshRenamed), {{"SetFileInformationByHandle", 1}, {"CloseHandle", 1}})},
};

void PrintTo(const TCase& c, std::ostream* out) {
  *out << c.name;
}

class Win32CallsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(Win32CallsTest, CreateOfABitmapMakesTheseCalls) {
  const TCase& c = GetParam();
  TTempDir dir;
  const std::string name = dir.File("0000000D_00.bmp");
  if (c.atName != TAtName::kNothing && c.atName != TAtName::kFolder) {
    WriteAll(name, "an old bitmap\n");
  }
  HANDLE elsewhere = INVALID_HANDLE_VALUE;
  if (c.atName == TAtName::kOldFileOpenElsewhere) {
    elsewhere = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(elsewhere, INVALID_HANDLE_VALUE);
  }
  if (c.atName == TAtName::kReadOnlyOldFile) {
    ASSERT_TRUE(::SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  if (c.atName == TAtName::kFolder) std::filesystem::create_directory(name);
  os::Handle volume = os::kNoHandle;
  if (c.volumeApart) {
    WriteAll(dir.File(volume::kVolumeName), "a volume");
    ASSERT_EQ(os::OpenFile(dir.File(volume::kVolumeName).c_str(), os::TOpenMode::kExisting,
                           os::kNoHandle, &volume),
              0);
  }

  os::Handle bitmap = os::kNoHandle;
  std::int32_t code = -1;
  const std::map<std::string, int> calls = CallsOf(
      [&] { code = os::OpenFile(name.c_str(), os::TOpenMode::kCreateAlways, volume, &bitmap); });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(calls, c.calls) << "calls made:" << Describe(calls);
  if (bitmap != os::kNoHandle) os::CloseFile(bitmap);
  if (elsewhere != INVALID_HANDLE_VALUE) ::CloseHandle(elsewhere);
  if (volume != os::kNoHandle) os::CloseFile(volume);
  if (c.atName == TAtName::kReadOnlyOldFile) {
    ::SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // Nothing is left beside the name: the fresh file is the bitmap, or gone.
  const auto entries = std::distance(std::filesystem::directory_iterator(dir.path),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, c.volumeApart ? 2 : 1) << "a file was left beside the name";
}

INSTANTIATE_TEST_SUITE_P(, Win32CallsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
