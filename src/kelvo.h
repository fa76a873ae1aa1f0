// Run control: the command line, the failure convention and ASSERT.
#ifndef KELVO_KELVO_H_
#define KELVO_KELVO_H_

#include <cstdio>

// The whole run: checks the command line, loads the module named by the one
// argument into gMod, writes "ModData.h" and prints "Success!". Returns 0;
// every failure ends the process from where it is detected.
int KelvoMain(int argc, char** argv);

// Writes one formatted message to `stream` and ends the process with status 1.
[[noreturn]] void Fail(FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Ends the process with `status`. The fuzz build (KELVO_CATCHABLE_EXIT)
// throws a RunExit instead, so one process can convert many inputs.
[[noreturn]] void Exit(int status);

#ifdef KELVO_CATCHABLE_EXIT
struct RunExit {
  int status;
};
#endif

// Reports a failed check with the bare source file name and line, status 1.
[[noreturn]] void AssertFailed(const char* file, int line);

// The program's own check, not the standard library's: it is never compiled
// out. Every allocation is followed by one.
#define ASSERT(condition)                  \
  do {                                     \
    if (!(condition))                      \
      AssertFailed(__FILE__, __LINE__);    \
  } while (0)

#endif  // KELVO_KELVO_H_
