// Files a run writes whole or not at all: the converter's "ModData.h" and
// kelvo-play's WAV, through one routine.
#ifndef KELVO_OUTPUT_FILE_H_
#define KELVO_OUTPUT_FILE_H_

#include <cstdio>
#include <functional>

// How a program names the failure to put its new file in the place of the
// one at the path (a directory, a file the user may not write, a rename
// refused): the converter calls it a failure to create the file, kelvo-play
// one to write it.
enum class ReplaceFailure { kCreate, kWrite };

// Writes the file `path` with `write`, which writes to the stream it is
// given (a failed write shows in the stream's error flag), in binary or in
// the system's text mode. The bytes go to a new file beside the file that
// `path` leads to, created exclusively under a name no other process can
// guess, which replaces that file only once every write and the close have
// succeeded. Where `path` is a symbolic link the file it leads to is
// replaced and the link stays; a replaced file keeps its permission bits.
// On any failure `path` and what it leads to are left as they were, the
// new file is removed, and the process ends with status 1 and "Failed to
// create PATH" or "Failed to write PATH" on standard error.
void WriteOutputFile(const char* path, bool binary, ReplaceFailure replaceFailure,
                     const std::function<void(FILE*)>& write);

#endif  // KELVO_OUTPUT_FILE_H_
