// A fresh temporary directory for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct TTempDir {
  std::filesystem::path path;

  TTempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "celdump-XXXXXX").string();
    path = std::filesystem::path(::mkdtemp(pattern.data()));
  }
  ~TTempDir() {
    std::error_code ignored;
    // Gives the owner's rights back first, as removal can fail without them; file system errors go
    // to `ignored` instead of leaving the destructor.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  // A copy's destructor would remove the directory while the other object still uses it.
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string File(const std::string& name) const { return (path / name).string(); }
};

inline std::vector<unsigned char> ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& file, const std::string& bytes) {
  // The temporary stream closes as this statement ends, so the file can be read back on return.
  std::ofstream(file, std::ios::binary) << bytes;
}
