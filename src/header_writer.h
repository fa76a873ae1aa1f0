// The header writer: turns gMod into the C text of "ModData.h".
#ifndef KELVO_HEADER_WRITER_H_
#define KELVO_HEADER_WRITER_H_

#include <cstdio>

// Writes the whole header to `path`, in text mode, whole or not at all, as
// WriteOutputFile (output_file.h) describes; a failure ends the process
// with status 1 and "Failed to write PATH" where a write or the close
// failed, "Failed to create PATH" otherwise.
void WriteHeaderFile(const char* path);

// Writes the header text of gMod to an open stream; a failed write shows in
// the stream's error flag.
void WriteHeaderText(FILE* out);

// The entries of dModSmpTable: one per slot from the first up to the last
// one with data, since pattern cells name slots; 0 without sample data.
int SampleTableEntries();

#endif  // KELVO_HEADER_WRITER_H_
