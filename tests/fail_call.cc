// Preloaded into the converter (LD_PRELOAD) by the fault tests: one call on
// the header's temporary file ("ModData.h.tmp...") fails, the one named by
// KELVO_FAIL_CALL:
//   fclose  the stream is closed but the close reports an error, as a
//           network file system may do when it writes the data back only at
//           the close;
//   rename  the temporary file is not moved over ModData.h, as in a sticky
//           directory where ModData.h belongs to another user.
// Every other call goes through as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Failing(const char* call) {
  const char* failing = getenv("KELVO_FAIL_CALL");
  return failing && strcmp(failing, call) == 0;
}

bool IsTemporaryHeader(const char* path) {
  return strstr(path, "ModData.h.tmp") != nullptr;
}

}  // namespace

extern "C" int fclose(FILE* stream) {
  typedef int (*Close)(FILE*);
  static Close realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
  char name[4096] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fileno(stream));
  ssize_t length = readlink(link.c_str(), name, sizeof name - 1);
  bool isHeader = length > 0 && IsTemporaryHeader(name);
  int result = realClose(stream);
  if (!isHeader || !Failing("fclose"))
    return result;
  errno = EIO;
  return EOF;
}

extern "C" int rename(const char* from, const char* to) {
  typedef int (*Rename)(const char*, const char*);
  static Rename realRename = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  if (IsTemporaryHeader(from) && Failing("rename")) {
    errno = EPERM;
    return -1;
  }
  return realRename(from, to);
}
