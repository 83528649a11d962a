// The folders the program runs in and their files: the volume's name, what a
// run left beside the volume, and mounts that are the test's own.
#pragma once

#include <map>
#include <string>

#include "testing/volume_builder.h"

namespace blackbox {

// The name the program opens its volume by, in its working directory.
using volume::kVolumeName;

// Files by name, with their bytes.
using TFiles = std::map<std::string, volume::Bytes>;

// Every regular file in `dir` (links followed).
TFiles DirectoryFiles(const std::string& dir);

// What a run left beside the volume: every regular file in `dir` but the
// volume (kVolumeName).
TFiles FilesBesideVolume(const std::string& dir);

// Makes the mounts of this test process its own (a private mount namespace),
// so that whatever it mounts is gone when it ends. False when it may not (it
// is not root, or the system has no mount namespaces).
bool PrivateMountNamespace();

// Why a test that mounts is skipped where PrivateMountNamespace() said no:
// as another user, the pass started as root runs it; as root, this machine
// gives no mount namespaces (a chroot or a container without them).
std::string NoPrivateMountReason();

}  // namespace blackbox
