/*
 * Names the files in a scenario's folder, lists and removes its bitmaps, compares two text files
 * and builds the commands run there. A bitmap folder that cannot be opened counts as empty and a
 * size that cannot be read as 0, so neither case throws. FirstDifferingLine splits both files with
 * Lines and shows the differing pair through Quoted.
 */
#include "bench/work_folder.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "testing/files.h"

namespace bench {

std::filesystem::path ScenarioDir(const std::filesystem::path& work, const TScenario& scenario) {
  return work / scenario.name;
}

std::vector<std::string> Bitmaps(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    // The match is case-sensitive: "a.BMP" is not listed.
    if (entry.path().extension() == ".bmp") names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order; sorting makes lists from two runs comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveBitmaps(const std::filesystem::path& dir) {
  std::error_code error;
  // Bitmaps has finished its list before the first removal, so the folder does not change under
  // the iterator. A file that cannot be removed stays, and the loop goes on.
  for (const std::string& name : Bitmaps(dir)) std::filesystem::remove(dir / name, error);
}

std::uint64_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // On failure file_size returns the largest uintmax_t, so the error decides, not the size.
  return error ? 0 : size;
}

namespace {

// The line quoted, a byte outside printable ASCII as \r, \n or \xHH.
std::string Quoted(const std::string& line) {
  std::string text = "\"";
  for (const char c : line) {
    // Where char is signed, byte 0xE9 would be negative and print as FFFFFFE9; unsigned, it gives
    // \xE9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// The file's lines, each with its line end (the last one may have none).
std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::uint8_t byte : ReadAll(path.string())) {
    line += static_cast<char>(byte);
    if (byte == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  // Keeps a last line without a line end: "a\r\nb" gives "a\r\n" and "b".
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string FirstDifferingLine(const std::filesystem::path& one,
                               const std::filesystem::path& other) {
  const std::vector<std::string> first = Lines(one);
  const std::vector<std::string> second = Lines(other);
  for (std::size_t at = 0; at < std::max(first.size(), second.size()); ++at) {
    if (at < first.size() && at < second.size() && first[at] == second[at]) continue;
    return "line " + std::to_string(at + 1) + ": " +
           (at < first.size() ? Quoted(first[at]) : "(no line)") + " and " +
           (at < second.size() ? Quoted(second[at]) : "(no line)");
  }
  return "";
}

TCommand CommandIn(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                   const std::filesystem::path& stdoutPath) {
  // Every command in `dir` shares one stderr.txt, whatever its standard output.
  return {argv, dir.string(), stdoutPath.string(), StderrFile(dir).string()};
}

std::filesystem::path StderrFile(const std::filesystem::path& dir) {
  return dir / "stderr.txt";
}

}  // namespace bench
