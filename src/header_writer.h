// The header writer: turns gMod into the C text of "ModData.h".
#ifndef KELVO_HEADER_WRITER_H_
#define KELVO_HEADER_WRITER_H_

#include <cstdio>

// Writes the whole header to `path` as WriteOutputFile (output_file.h)
// writes a file, in text mode: the text goes to a temporary file in the same
// directory, which replaces `path` only once every write and the close have
// succeeded; on any failure `path` is left as it was and the process ends
// with a message and status 1. Where `path` is a symbolic link, the file it
// leads to is replaced and the link stays; a replaced file keeps its
// permission bits.
void WriteHeaderFile(const char* path);

// Writes the header text of gMod to an open stream; a failed write shows in
// the stream's error flag.
void WriteHeaderText(FILE* out);

// The entries of dModSmpTable: one per slot from the first up to the last
// one with data, since pattern cells name slots; 0 without sample data.
int SampleTableEntries();

#endif  // KELVO_HEADER_WRITER_H_
