/*
 * Finds, measures, compares and clears the files that runs leave in a scenario's folder, and
 * builds the command that runs a program there. Listing, measuring and removing take an error
 * code, so a missing folder or file counts as empty.
 */
#include "bench/work_folder.h"

#include <algorithm>
#include <system_error>

#include "testing/files.h"

namespace bench {

std::filesystem::path ScenarioDir(const std::filesystem::path& work, const TScenario& scenario) {
  return work / scenario.name;
}

// A folder that cannot be opened yields no names. The extension match is case-sensitive: "a.bmp"
// is listed, "a.BMP" is not.
std::vector<std::string> Bitmaps(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".bmp") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveBitmaps(const std::filesystem::path& dir) {
  std::error_code error;
  // The names are collected before the first removal, so the folder does not change while it is
  // being read.
  for (const std::string& name : Bitmaps(dir)) std::filesystem::remove(dir / name, error);
}

std::uint64_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

bool SameContents(const std::filesystem::path& one, const std::filesystem::path& other) {
  return ReadAll(one.string()) == ReadAll(other.string());
}

TCommand CommandIn(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                   const std::filesystem::path& stdoutPath) {
  return {argv, dir.string(), stdoutPath.string(), StderrFile(dir).string()};
}

std::filesystem::path StderrFile(const std::filesystem::path& dir) {
  return dir / "stderr.txt";
}

}  // namespace bench
