// The MOD reader: fills gMod from a 4-channel module file.
#ifndef KELVO_MOD_READER_H_
#define KELVO_MOD_READER_H_

#include <cstdio>

#include "mod_image.h"

enum {
  NO_NOTE = 63,    // pattern cell note: the stored period was 0
  NO_SAMPLE = 31,  // pattern cell sample: the stored sample number was 0
  PERIOD_COUNT = 60
};

// Note periods, five octaves, descending; a pattern cell's note indexes it.
extern const u16 PeriodTable[PERIOD_COUNT];

// Opens `path`, checks the signature, reads the header area, the patterns and
// the sample data into gMod, and closes the file. Ends the process with a
// message when the file cannot be opened or is not a 4-channel module.
void LoadModFile(const char* path);

// Header area readers; the stream stands at byte 20, then at byte 950.
void ReadSampleHeaders(FILE* file);
void ReadOrderTable(FILE* file);

// The largest of the first songLength order entries (0 when there are none).
int LargestOrderEntry();

// The patterns the file stores: the largest of all 128 order entries + 1.
int StoredPatternCount();

// Reads patterns 0 to LargestOrderEntry() from the current position and
// skips the stored patterns after them, which the song never plays.
void ReadPatterns(FILE* file);

// The 4-byte converted pattern cell of a 4-byte stored cell; `stored` and
// `cell` may be the same bytes.
void ConvertCell(const u8 stored[4], u8 cell[4]);

// The nearest PeriodTable index of a period from 1 to 4,095; of two equally
// near entries, the lower index.
int NearestNote(unsigned period);

// Reads the data of every slot with a non-zero length, in slot order.
void ReadSampleData(FILE* file);

#endif  // KELVO_MOD_READER_H_
