// The MOD reader: fills gMod from a 4-channel module file.
#ifndef KELVO_MOD_READER_H_
#define KELVO_MOD_READER_H_

#include "mod_image.h"

enum {
  NO_NOTE = 63,    // pattern cell note: the stored period was 0
  NO_SAMPLE = 31,  // pattern cell sample: the stored sample number was 0
  PERIOD_COUNT = 60
};

// Note periods, five octaves, descending; a pattern cell's note indexes it.
extern const u16 PeriodTable[PERIOD_COUNT];

// Reads the module file at `path` front to back, without seeking (it may be
// a pipe): the header area, the patterns the song plays and the sample data
// into gMod; then closes it. Ends the process with a message when the file
// cannot be opened, is not a 4-channel module or plays pattern 255.
void LoadModFile(const char* path);

// The largest of the first songLength order entries (0 when there are none).
int LargestOrderEntry();

// The patterns the file stores, after which its samples begin: one more
// than the largest of the song's order entries and of those past it up to
// the first that is above 127.
int StoredPatternCount();

// The 4-byte converted pattern cell of a 4-byte stored cell; `stored` and
// `cell` may be the same bytes.
void ConvertCell(const u8 stored[4], u8 cell[4]);

// The nearest PeriodTable index of a period from 1 to 4,095; of two equally
// near entries, the lower index.
int NearestNote(unsigned period);

#endif  // KELVO_MOD_READER_H_
