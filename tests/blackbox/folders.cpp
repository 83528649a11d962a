/*
 * Lists a test's working directory as a sorted map from file name to bytes, with or without the
 * volume, and sets up mounts that stay within the test process.
 */
#include "folders.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/files.h"

namespace blackbox {

TFiles DirectoryFiles(const std::string& dir) {
  TFiles files;
  // Subfolders are not entered. An entry that cannot be examined counts as not regular and is
  // passed over.
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(item.path(), ignored)) continue;
    files[item.path().filename().string()] = ReadAll(item.path().string());
  }
  return files;
}

TFiles FilesBesideVolume(const std::string& dir) {
  TFiles files = DirectoryFiles(dir);
  files.erase(kVolumeName);
  return files;
}

bool PrivateMountNamespace() {
  // The order matters: the mounts are made private in the new namespace.
  return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::string NoPrivateMountReason() {
  if (::geteuid() != 0) {
    return "only root may mount, in a private mount namespace: runs in the pass started as root";
  }
  return "this machine gives root no private mount namespace (a chroot or a container without one)";
}

}  // namespace blackbox
