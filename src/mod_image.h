// The module image: everything the reader takes from a MOD file and the
// header writer puts into "ModData.h" lives in the one global record gMod.
#ifndef KELVO_MOD_IMAGE_H_
#define KELVO_MOD_IMAGE_H_

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef int8_t s8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t s32;

enum {
  SAMPLE_SLOTS = 31,       // sample headers in a 31-instrument MOD file
  ORDER_ENTRIES = 128,     // positions in the order table
  PATTERN_BYTES = 1024,    // 64 rows x 4 channels x 4-byte cells
  SAMPLE_HEADER_BYTES = 30 // name, length, finetune, volume, loop start, loop length
};

// One sample slot. The first six fields mirror the file's 30-byte sample
// header, field for field, so the header is read straight into the record.
struct ST_MOD_SAMPLE {
  char name[22];    // as stored, not necessarily zero-terminated
  u16 length;       // words (2 bytes each); host order once read
  u8 finetune;      // stored byte, all 8 bits kept
  u8 volume;        // stored byte, not limited to 64
  u16 loopStart;    // words; host order once read
  u16 loopLength;   // words; host order once read
  s32 dataIndex;    // entry of gMod.sampleData holding the bytes, or -1
};

static_assert(offsetof(ST_MOD_SAMPLE, length) == 22, "sample header layout");
static_assert(offsetof(ST_MOD_SAMPLE, finetune) == 24, "sample header layout");
static_assert(offsetof(ST_MOD_SAMPLE, volume) == 25, "sample header layout");
static_assert(offsetof(ST_MOD_SAMPLE, loopStart) == 26, "sample header layout");
static_assert(offsetof(ST_MOD_SAMPLE, loopLength) == 28, "sample header layout");

// One loaded sample array.
struct ST_SAMPLE_DATA {
  s8* data;  // size bytes, in file order
  u32 size;  // bytes: 2 x the slot's length, never 0
};

struct ST_MOD_IMAGE {
  char title[20];                         // byte 19 always 0
  ST_MOD_SAMPLE samples[SAMPLE_SLOTS];    // slot i = the file's sample i + 1
  u8 order[ORDER_ENTRIES];                // pattern numbers in playing order
  u8** patterns;                          // patternCount 1,024-byte buffers
  u8 songLength;                          // order entries in use, at most 128
  u8 patternCount;                        // largest used order entry + 1
  u32 sampleDataCount;                    // entries of sampleData in use
  ST_SAMPLE_DATA sampleData[SAMPLE_SLOTS];  // in ascending slot order
};

extern ST_MOD_IMAGE gMod;

// Frees what a load put into gMod and clears it. The converter itself never
// calls it, as its buffers live until the process ends; a program that
// loads many modules (the tests, the fuzz targets) does. A load cut short by
// a failed allocation leaves null pattern entries and counts only the
// sample buffers it got, both of which this takes.
void FreeModImage();

#endif  // KELVO_MOD_IMAGE_H_
