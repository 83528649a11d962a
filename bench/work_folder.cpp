#include "bench/work_folder.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace bench {
namespace {

std::string Contents(const std::filesystem::path& path) {
  std::string text(FileSize(path), '\0');
  std::ifstream file(path, std::ios::binary);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

}  // namespace

std::filesystem::path ScenarioDir(const std::filesystem::path& work, const TScenario& scenario) {
  return work / scenario.name;
}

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
  for (const std::string& name : Bitmaps(dir)) std::filesystem::remove(dir / name, error);
}

std::uint64_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

bool SameContents(const std::filesystem::path& one, const std::filesystem::path& other) {
  return Contents(one) == Contents(other);
}

TCommand CommandIn(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                   const std::filesystem::path& stdoutPath) {
  return {argv, dir.string(), stdoutPath.string(), StderrFile(dir).string()};
}

std::filesystem::path StderrFile(const std::filesystem::path& dir) {
  return dir / "stderr.txt";
}

}  // namespace bench
