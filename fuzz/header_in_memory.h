// The fuzz build's header output: WriteHeaderFile puts the text in memory,
// where the harness reads it, and creates no file.
#ifndef KELVO_FUZZ_HEADER_IN_MEMORY_H_
#define KELVO_FUZZ_HEADER_IN_MEMORY_H_

#include <string>

extern std::string gHeaderText;  // the text of the last header written
extern bool gHeaderWritten;      // set by WriteHeaderFile; the harness clears it

#endif  // KELVO_FUZZ_HEADER_IN_MEMORY_H_
