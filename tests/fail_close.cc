// Preloaded into the converter (LD_PRELOAD) by the fault tests: closing the
// header's temporary file ("ModData.h.tmp...") closes it but reports an
// error, as a network file system may do when it writes the data back only
// at the close. Every other stream closes as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int fclose(FILE* stream) {
  typedef int (*Close)(FILE*);
  static Close realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
  char name[4096] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fileno(stream));
  ssize_t length = readlink(link.c_str(), name, sizeof name - 1);
  bool isHeader = length > 0 && strstr(name, "/ModData.h.tmp") != nullptr;
  int result = realClose(stream);
  if (!isHeader)
    return result;
  errno = EIO;
  return EOF;
}
