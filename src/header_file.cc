// Files on disk, whole or not at all: the bytes go to a temporary file
// beside the file they replace, which takes that file's place only once it
// is whole. "ModData.h" is written so, and kelvo-play's WAV.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>

#include "header_writer.h"
#include "kelvo.h"
#include "output_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Can `path` be replaced? Not when it is a directory, nor when it exists and
// the user may not write it.
bool IsReplaceable(const char* path) {
#ifdef _WIN32
  struct _stat info;
  if (_stat(path, &info) != 0)
    return true;
  return (info.st_mode & _S_IFDIR) == 0 && _access(path, 2) == 0;
#else
  struct stat info;
  if (stat(path, &info) != 0)
    return true;
  return !S_ISDIR(info.st_mode) && access(path, W_OK) == 0;
#endif
}

// 64 bits no other process can guess, from the system's random source. The
// clock and the process are mixed in too, so that a system without one
// still gives each run names of its own.
uint64_t UnpredictableBits() {
  uint64_t bits = 0;
  try {
    std::random_device source;
    bits = static_cast<uint64_t>(source()) << 32 ^ source();
  } catch (...) {
    // No random source: the clock and the process alone.
  }
#ifdef _WIN32
  const uint64_t process = static_cast<uint64_t>(_getpid());
#else
  const uint64_t process = static_cast<uint64_t>(getpid());
#endif
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return bits ^ (now * 0x9E3779B97F4A7C15u) ^ (process << 40);
}

// Creates a new file beside `path` for writing, in binary or text mode, and
// names it in `tempPath`: "PATH.tmp" and 16 hex digits that cannot be
// guessed, created exclusively, so that nothing planted at the name (a
// link to another file) is ever written through. Null when the directory
// takes no new file.
FILE* CreateTempFile(const char* path, bool binary, std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char digits[17];
    snprintf(digits, sizeof digits, "%016llx",
             static_cast<unsigned long long>(UnpredictableBits()));
    tempPath = std::string(path) + ".tmp" + digits;
#ifdef _WIN32
    const int mode = binary ? _O_BINARY : _O_TEXT;
    int fd = _open(tempPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | mode,
                   _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      FILE* file = _fdopen(fd, binary ? "wb" : "wt");
      if (!file) {
        _close(fd);
        remove(tempPath.c_str());
      }
      return file;
    }
#else
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      FILE* file = fdopen(fd, binary ? "wb" : "w");
      if (!file) {
        close(fd);
        remove(tempPath.c_str());
      }
      return file;
    }
#endif
    if (errno != EEXIST)
      return nullptr;
  }
  return nullptr;
}

// The file that `path` leads to: `path` itself or, where it is a symbolic
// link, the end of its chain of links, each read against the directory of
// the link that holds it. Replacing that file keeps the links. Empty when
// the chain goes round in a loop or a link is too long to read.
std::string LinkedFile(const char* path) {
  std::string file = path;
#ifndef _WIN32
  for (int links = 0; links < 40; ++links) {  // the system's own limit
    char target[4096];
    ssize_t length = readlink(file.c_str(), target, sizeof target);
    if (length < 0)
      return file;  // not a link
    if (static_cast<size_t>(length) == sizeof target)
      return std::string();
    std::string next(target, static_cast<size_t>(length));
    size_t slash = file.rfind('/');
    if (next[0] != '/' && slash != std::string::npos)
      next = file.substr(0, slash + 1) + next;
    file = next;
  }
  return std::string();
#else
  return file;
#endif
}

// Gives the new file the permission bits of the one it replaces, if any.
bool KeepPermissions(const char* path, FILE* file) {
#ifdef _WIN32
  (void)path;
  (void)file;
  return true;  // the only bit, read-only, marks a file that is not replaced
#else
  struct stat info;
  if (stat(path, &info) != 0)
    return true;
  return fchmod(fileno(file), info.st_mode & 0777) == 0;
#endif
}

bool ReplaceFile(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return rename(from, to) == 0;
#endif
}

}  // namespace

void WriteOutputFile(const char* path, bool binary, ReplaceFailure replaceFailure,
                     const std::function<void(FILE*)>& write) {
#ifdef SIGXFSZ
  // Under a file size limit a write must fail with an error we can report,
  // not end the process with the temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
#endif
  const char* notReplaced = replaceFailure == ReplaceFailure::kCreate ? "create" : "write";
  const std::string target = LinkedFile(path);
  if (target.empty())
    Fail(stderr, "Failed to create %s\n", path);
  if (!IsReplaceable(target.c_str()))
    Fail(stderr, "Failed to %s %s\n", notReplaced, path);
  std::string tempPath;
  FILE* out = CreateTempFile(target.c_str(), binary, tempPath);
  if (!out)
    Fail(stderr, "Failed to create %s\n", path);
  if (!KeepPermissions(target.c_str(), out)) {
    fclose(out);
    remove(tempPath.c_str());
    Fail(stderr, "Failed to create %s\n", path);
  }

  write(out);
  bool written = fflush(out) == 0 && !ferror(out);
  written = fclose(out) == 0 && written;
  if (!written) {
    remove(tempPath.c_str());
    Fail(stderr, "Failed to write %s\n", path);
  }
  if (!ReplaceFile(tempPath.c_str(), target.c_str())) {
    remove(tempPath.c_str());
    Fail(stderr, "Failed to %s %s\n", notReplaced, path);
  }
}

void WriteHeaderFile(const char* path) {
  WriteOutputFile(path, false, ReplaceFailure::kCreate, WriteHeaderText);
}
