/*
 * Asks the kernel about the machine through /proc, statfs, uname and sysconf, and formats the
 * answers as one line. The CPU, file system and load lookups fall back to a placeholder name or to
 * 0, so a failed one does not stop the report. MachineLine reads the load again when it is called,
 * so it belongs after the runs.
 */
#include "bench/machine.h"

#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace bench {
namespace {

std::string Cpu() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // The first match is enough, as the line repeats for each logical CPU. The + 2 skips the colon
    // and the space after it.
    if (line.compare(0, 10, "model name") == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

struct TFileSystem {
  // Takes the type of f_type itself, which differs between architectures, so the comparison below
  // needs no conversion.
  decltype(statfs::f_type) magic;
  const char* name;
};

// The magic numbers of the kernel's <linux/magic.h>.
constexpr TFileSystem kFileSystems[] = {
    {.magic = 0x01021994, .name = "tmpfs"},      // TMPFS_MAGIC
    {.magic = 0xEF53, .name = "ext4"},           // EXT4_SUPER_MAGIC
    {.magic = 0x9123683E, .name = "btrfs"},      // BTRFS_SUPER_MAGIC
    {.magic = 0x58465342, .name = "xfs"},        // XFS_SUPER_MAGIC
    {.magic = 0x794C7630, .name = "overlayfs"},  // OVERLAYFS_SUPER_MAGIC
};

std::string FileSystem(const std::filesystem::path& work) {
  struct statfs fs;
  if (::statfs(work.c_str(), &fs) == 0) {
    for (const TFileSystem& known : kFileSystems) {
      if (fs.f_type == known.magic) return known.name;
    }
  }
  return "unknown file system";
}

}  // namespace

double LoadAverage() {
  double load = 0;
  if (std::FILE* loadavg = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(loadavg, "%lf", &load) != 1) load = 0;
    std::fclose(loadavg);
  }
  return load;
}

std::string MachineLine(const std::filesystem::path& work, double loadAtStart) {
  utsname name;
  ::uname(&name);
  char text[512];
  // A long work path is cut to fit the buffer, at 511 characters for the whole line.
  std::snprintf(text, sizeof text,
                "%ld cores (%s), Linux %s, volumes and bitmaps on %s (%s); load average %.1f "
                "at the start, %.1f at the end (other work on the machine)",
                ::sysconf(_SC_NPROCESSORS_ONLN), Cpu().c_str(), name.release,
                FileSystem(work).c_str(), work.c_str(), loadAtStart, LoadAverage());
  return text;
}

}  // namespace bench
