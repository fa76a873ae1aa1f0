// "ModData.h" on disk: the header text goes to a temporary file beside the
// file it replaces, which takes that file's place only once it is whole.
#include <cerrno>
#include <csignal>
#include <string>

#include "header_writer.h"
#include "kelvo.h"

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

// Creates a new file beside `path` for writing in text mode and names it in
// `tempPath`; null when the directory takes no new file.
FILE* CreateTempFile(const char* path, std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
#ifdef _WIN32
    tempPath = std::string(path) + ".tmp" + std::to_string(_getpid()) + "_" +
               std::to_string(attempt);
    int fd = _open(tempPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT,
                   _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      FILE* file = _fdopen(fd, "wt");
      if (!file) {
        _close(fd);
        remove(tempPath.c_str());
      }
      return file;
    }
#else
    tempPath = std::string(path) + ".tmp" + std::to_string(getpid()) + "_" +
               std::to_string(attempt);
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      FILE* file = fdopen(fd, "w");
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

void WriteHeaderFile(const char* path) {
#ifdef SIGXFSZ
  // Under a file size limit a write must fail with an error we can report,
  // not end the process with the temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
#endif
  const std::string target = LinkedFile(path);
  if (target.empty() || !IsReplaceable(target.c_str()))
    Fail(stderr, "Failed to create %s\n", path);
  std::string tempPath;
  FILE* out = CreateTempFile(target.c_str(), tempPath);
  if (!out)
    Fail(stderr, "Failed to create %s\n", path);
  if (!KeepPermissions(target.c_str(), out)) {
    fclose(out);
    remove(tempPath.c_str());
    Fail(stderr, "Failed to create %s\n", path);
  }

  WriteHeaderText(out);
  bool written = fflush(out) == 0 && !ferror(out);
  written = fclose(out) == 0 && written;
  if (!written) {
    remove(tempPath.c_str());
    Fail(stderr, "Failed to write %s\n", path);
  }
  if (!ReplaceFile(tempPath.c_str(), target.c_str())) {
    remove(tempPath.c_str());
    Fail(stderr, "Failed to create %s\n", path);
  }
}
