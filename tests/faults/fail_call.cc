// Preloaded (LD_PRELOAD) by the fault tests into the converter or kelvo-play:
// one call on the output's temporary file (a name holding ".tmp", as
// "ModData.h.tmp..." and "out.wav.tmp..." do) goes wrong, the one named by
// KELVO_FAIL_CALL:
//   fclose      the stream is closed but the close reports an error, as a
//               network file system may do when it writes the data back
//               only at the close;
//   rename      the temporary file is not moved over the output, as in a
//               sticky directory where the output belongs to another user;
//   plant-link  just before the first such file is created, a symbolic link
//               to KELVO_PLANT_TARGET is made at its name, as another user
//               who guessed the name would plant one.
// Every other call goes through as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Failing(const char* call) {
  const char* failing = getenv("KELVO_FAIL_CALL");
  return failing && strcmp(failing, call) == 0;
}

bool IsTemporaryOutput(const char* path) {
  const char* slash = strrchr(path, '/');
  return strstr(slash ? slash + 1 : path, ".tmp") != nullptr;
}

typedef int (*Open)(const char*, int, ...);

int OpenPlanting(const char* name, Open realOpen, const char* path, int flags, va_list args) {
  static bool planted = false;
  mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  if (!realOpen)
    realOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
  if (!planted && (flags & O_CREAT) && IsTemporaryOutput(path) && Failing("plant-link")) {
    const char* target = getenv("KELVO_PLANT_TARGET");
    planted = target && symlink(target, path) == 0;
  }
  return realOpen(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static Open realOpen;
  va_list args;
  va_start(args, flags);
  int fd = OpenPlanting("open", realOpen, path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  static Open realOpen;
  va_list args;
  va_start(args, flags);
  int fd = OpenPlanting("open64", realOpen, path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int fclose(FILE* stream) {
  typedef int (*Close)(FILE*);
  static Close realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
  char name[4096] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fileno(stream));
  ssize_t length = readlink(link.c_str(), name, sizeof name - 1);
  bool isOutput = length > 0 && IsTemporaryOutput(name);
  int result = realClose(stream);
  if (!isOutput || !Failing("fclose"))
    return result;
  errno = EIO;
  return EOF;
}

extern "C" int rename(const char* from, const char* to) {
  typedef int (*Rename)(const char*, const char*);
  static Rename realRename = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  if (IsTemporaryOutput(from) && Failing("rename")) {
    errno = EPERM;
    return -1;
  }
  return realRename(from, to);
}
