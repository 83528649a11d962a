// The process's own requests in WebAssembly (emscripten's runtime, under node
// or in a browser): standard output, start-up, the memory hint, and the module
// name and offset of the failure report. The file requests are the POSIX ones
// (os_posix.cpp) on emscripten's emulation of them: under node, built with
// NODERAWFS, that is the real file system of the process.
//
// What only the JavaScript host can tell is asked of it below (EM_JS): the
// runtime's own answers are not the process's (its fstat looks a descriptor
// up by the name it was opened with, and its standard streams have none).
#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileio/os_native.h"
#include "fileio/os_posix_status.h"

// Standard output as the host has it: 0 unusable, 1 usable, 2 a character
// device (a terminal). Under node it is the process's descriptor 1; in a
// browser, whatever the page gives the runtime for it, never a terminal.
EM_JS(int, celdump_std_output_kind, (), {
  if (typeof process == "object" && typeof require == "function") {
    try {
      return require("fs").fstatSync(1).isCharacterDevice() ? 2 : 1;
    } catch (failure) {
      return 0;
    }
  }
  return 1;
});

// The file name, without its directory, of the program the runtime was
// started as (its argv[0]: under node, the script node runs), into `text`
// (zero-terminated, cut to fit).
EM_JS(void, celdump_program_name, (char* text, int capacity), {
  var path = typeof thisProgram == "string" ? thisProgram : "";
  stringToUTF8(path.substring(path.lastIndexOf("/") + 1), text, capacity);
});

// The status node gives of the file open as the runtime's descriptor `fd`
// (asked of the real descriptor beneath it), or, for `fd` -1, of what stands
// at `name` itself (a symbolic link not followed): device, inode, mode, links
// and size into `out`, each as two 32-bit halves, high first. 0, the
// runtime's errno of node's refusal, or -1 where node does not hold the file
// (in a browser; a descriptor of the runtime's own).
EM_JS(int, celdump_node_status, (int fd, const char* name, unsigned* out), {
  if (typeof process != "object" || typeof require != "function") return -1;
  var answer;
  try {
    if (fd >= 0) {
      var stream = FS.getStream(fd);
      if (!stream || typeof stream.nfd != "number" || stream.stream_ops) return -1;
      answer = require("fs").fstatSync(stream.nfd, {bigint : true});
    } else {
      answer = require("fs").lstatSync(UTF8ToString(name), {bigint : true});
    }
  } catch (failure) {
    return ERRNO_CODES[failure.code] || ERRNO_CODES.EIO;
  }
  var fields = [ answer.dev, answer.ino, answer.mode, answer.nlink, answer.size ];
  var halves = BigInt(32);
  var low = BigInt(0xFFFFFFFF);
  for (var i = 0; i < fields.length; ++i) {
    HEAPU32[(out >> 2) + 2 * i] = Number(fields[i] >> halves);
    HEAPU32[(out >> 2) + 2 * i + 1] = Number(fields[i] & low);
  }
  return 0;
});

// Opens `name` with node for reading and writing, a symbolic link not
// followed and no peer waited for (O_NOFOLLOW, O_NONBLOCK, O_NOCTTY: the
// runtime's own open drops O_NONBLOCK), and gives the real descriptor to the
// runtime under its own number, as the runtime's open does. The descriptor,
// minus the runtime's errno of a refusal, or -100000 where node does not
// hold the files (in a browser).
EM_JS(int, celdump_node_open_itself, (const char* name), {
  if (typeof process != "object" || typeof require != "function") return -100000;
  var fs = require("fs");
  var flags = fs.constants;
  var path = UTF8ToString(name);
  var nfd;
  try {
    nfd = fs.openSync(path, flags.O_RDWR | flags.O_NOFOLLOW | flags.O_NONBLOCK | flags.O_NOCTTY);
  } catch (failure) {
    return -(ERRNO_CODES[failure.code] || ERRNO_CODES.EIO);
  }
  // The runtime's truncate and status calls take its number for node's.
  if (FS.streams[nfd]) {
    fs.closeSync(nfd);
    return -ERRNO_CODES.EMFILE;
  }
  // Made by the runtime's own stream maker, as its open makes one, so that
  // the stream has whatever the runtime's close and duplicate expect of it
  // (a shared reference count in later runtimes).
  var fields = {
    nfd : nfd,
    position : 0,
    path : path,
    flags : 2,
    seekable : true,
    node : {id : 0, mode : 0x81B6, node_ops : {}, path : path}
  };
  return FS.createStream(fields, nfd, nfd).fd;
});

namespace os::native::status {
namespace {

std::uint64_t Joined(const unsigned* halves) {
  return (static_cast<std::uint64_t>(halves[0]) << 32) | halves[1];
}

// Node's answer into `status`; -1 where node does not hold the file.
int NodeStatus(int fd, const char* name, TFileStatus* status) {
  unsigned out[10] = {};
  const int answer = celdump_node_status(fd, name, out);
  if (answer != 0) return answer;
  status->device = Joined(out);
  status->inode = Joined(out + 2);
  status->mode = static_cast<std::uint32_t>(Joined(out + 4));
  status->links = Joined(out + 6);
  status->size = static_cast<std::int64_t>(Joined(out + 8));
  status->mount = 0;  // node does not tell the mount
  return 0;
}

void FromRuntime(const struct stat& answer, TFileStatus* status) {
  status->device = static_cast<std::uint64_t>(answer.st_dev);
  status->inode = static_cast<std::uint64_t>(answer.st_ino);
  status->mode = static_cast<std::uint32_t>(answer.st_mode);
  status->links = static_cast<std::uint64_t>(answer.st_nlink);
  status->size = static_cast<std::int64_t>(answer.st_size);
  status->mount = 0;
}

// What stands at `name` itself (a symbolic link not followed). 0, or errno.
int NameStatus(const char* name, TFileStatus* status) {
  const int answer = NodeStatus(-1, name, status);
  if (answer >= 0) return answer;
  struct stat runtime;
  if (::lstat(name, &runtime) != 0) return errno;
  FromRuntime(runtime, status);
  return 0;
}

}  // namespace

int OfDescriptor(int fd, TFileStatus* status) {
  const int answer = NodeStatus(fd, nullptr, status);
  if (answer >= 0) return answer;
  struct stat runtime;
  if (::fstat(fd, &runtime) != 0) return errno;
  FromRuntime(runtime, status);
  return 0;
}

// Node has no descriptor that opens nothing: the name is looked at first,
// and only a regular file is opened, by node itself (the runtime's own open
// drops O_NONBLOCK), for update, so that OpenLookedAt has nothing more to do.
int LookAtName(const char* name) {
  TFileStatus looked;
  if (const int error = NameStatus(name, &looked); error != 0) {
    errno = error;
    return -1;
  }
  if (!S_ISREG(looked.mode)) {
    errno = ENXIO;
    return -1;
  }
  const int fd = celdump_node_open_itself(name);
  if (fd == -100000) return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    errno = -fd;
    return -1;
  }
  return fd;
}

int OpenLookedAt(int looked, const char* /*name*/) {
  return looked;
}

// Node tells no mount: a file mounted over a name is not told apart.
std::uint64_t MountOf(int /*fd*/, const TFileStatus& /*status*/) {
  return 0;
}

std::uint64_t FolderMount(const char* /*name*/) {
  return 0;
}

}  // namespace os::native::status

namespace os::native {

std::int32_t OpenStdOutput(Handle* handle, bool* isConsole) {
  const int kind = celdump_std_output_kind();
  if (kind == 0) return kCodeNoStdOutput;
  *handle = STDOUT_FILENO;
  *isConsole = kind == 2;
  return 0;
}

void StartUp() {
  // Nothing to set up. Node ignores SIGPIPE for its whole process (a write
  // to a pipe whose reader has gone is refused with EPIPE) and gives a
  // standard descriptor that was closed when it started /dev/null, so no
  // file we open can become standard output; a browser has neither.
}

void AdviseWholeUse(void* /*start*/, std::int32_t /*size*/) {
  // The module's memory is one block, fixed at start: nothing to advise.
}

// The code is in the program's one module: the module is the program.
void ModuleFileName(const void* /*location*/, char* text, std::int32_t capacity) {
  celdump_program_name(text, capacity);
  if (text[0] == '\0') std::strncpy(text, "celdump", static_cast<std::size_t>(capacity) - 1);
  text[capacity - 1] = '\0';
}

// A place in the code, as the runtime gives a return address, is already an
// offset into the module's binary.
std::uint32_t ImageOffset(const void* location) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(location));
}

}  // namespace os::native
