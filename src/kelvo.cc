/*
 * Runs one conversion in order: check the arguments, load the module into gMod, write the header.
 * Fail and AssertFailed print their message, then leave through Exit.
 */
#include "kelvo.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "header_writer.h"
#include "mod_image.h"
#include "mod_reader.h"

void Exit(int status) {
  // The throw below does not end the process, so buffered messages are flushed here.
  fflush(stdout);
  fflush(stderr);
#ifdef KELVO_CATCHABLE_EXIT
  throw RunExit{status};
#else
  std::exit(status);
#endif
}

void Fail(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stream, format, args);
  va_end(args);
  Exit(1);
}

void AssertFailed(const char* file, int line) {
  // __FILE__ may carry the build's directory, with either kind of slash.
  const char* name = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\')
      name = p + 1;
  printf("\nASSERT FAILED\n\t%s\n\tLine %i\n\n", name, line);
  Exit(1);
}

int KelvoMain(int argc, char** argv) {
  if (argc != 2)
    Fail(stdout, "Usage: kelvo [filename]\n");
  // With RunExit caught, one process can run this repeatedly; nothing of the last module may
  // remain.
  memset(&gMod, 0, sizeof gMod);
  LoadModFile(argv[1]);
  WriteHeaderFile("ModData.h");
  printf("Success!\n");
  return 0;
}
