#include "mod_reader.h"

#include <cstring>
#include <new>

#include "kelvo.h"

// Offsets in the MOD file.
enum {
  TITLE_OFFSET = 0,         // 20-byte title
  SAMPLE_HEADERS_OFFSET = 20,  // 31 sample headers of 30 bytes
  SONG_LENGTH_OFFSET = 950,    // song length, restart byte, 128 order entries
  SIGNATURE_OFFSET = 1080,     // "M.K." or "4CHN"
  PATTERNS_OFFSET = 1084       // patterns, then sample data
};

// Usable while compiling too, for the note table below.
extern constexpr u16 PeriodTable[PERIOD_COUNT] = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  169,  160,  151,  142,  134,  127,  120, 113,
    107,  101,  95,   90,   84,   80,   75,   71,   67,   63,   60,  56};

namespace {

// A stored word is big-endian: first byte high, whatever the host's order.
u16 BigEndianWord(u16 stored) {
  const u8* bytes = reinterpret_cast<const u8*>(&stored);
  return static_cast<u16>(bytes[0] << 8 | bytes[1]);
}

// Reads `count` bytes to `dest`; whatever the file does not deliver (it ended
// early) is zero, so no undefined byte ever reaches the output.
void ReadOrZero(FILE* file, void* dest, size_t count) {
  size_t got = fread(dest, 1, count, file);
  if (got < count)
    memset(static_cast<u8*>(dest) + got, 0, count - got);
}

}  // namespace

void LoadModFile(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file)
    Fail(stderr, "%s does not exist\n", path);
  // Patterns are read 1,024 bytes at a time; a large buffer makes that one
  // system call per 64 patterns rather than per 4.
  static char sInputBuffer[64 * 1024];
  setvbuf(file, sInputBuffer, _IOFBF, sizeof sInputBuffer);

  // Bytes a short file does not deliver stay 0 and never match.
  char signature[4] = {0, 0, 0, 0};
  fseek(file, SIGNATURE_OFFSET, SEEK_SET);
  if (fread(signature, 1, sizeof signature, file) != sizeof signature ||
      (memcmp(signature, "M.K.", 4) != 0 && memcmp(signature, "4CHN", 4) != 0)) {
    fclose(file);
    Fail(stderr, "%s is not a 4-channel MOD file\n", path);
  }

  fseek(file, TITLE_OFFSET, SEEK_SET);
  ReadOrZero(file, gMod.title, sizeof gMod.title);
  gMod.title[sizeof gMod.title - 1] = 0;
  ReadSampleHeaders(file);
  ReadOrderTable(file);

  // Pattern 255 would make a count of 256, which the 8-bit pattern count of
  // the generated header cannot hold.
  if (LargestOrderEntry() == 255) {
    fclose(file);
    Fail(stderr,
         "%s uses pattern 255; the highest pattern number supported is 254\n",
         path);
  }

  ReadPatterns(file);
  ReadSampleData(file);
  fclose(file);
}

void ReadSampleHeaders(FILE* file) {
  for (ST_MOD_SAMPLE& slot : gMod.samples) {
    ReadOrZero(file, &slot, SAMPLE_HEADER_BYTES);
    slot.dataIndex = -1;
    slot.length = BigEndianWord(slot.length);
    slot.loopStart = BigEndianWord(slot.loopStart);
    slot.loopLength = BigEndianWord(slot.loopLength);
  }
}

void ReadOrderTable(FILE* file) {
  u8 songLengthAndRestart[2];
  ReadOrZero(file, songLengthAndRestart, sizeof songLengthAndRestart);
  // The order table has 128 positions; a larger song length byte is taken as
  // the whole table, so nothing beyond it is ever read.
  gMod.songLength = songLengthAndRestart[0] > ORDER_ENTRIES
                        ? static_cast<u8>(ORDER_ENTRIES)
                        : songLengthAndRestart[0];
  ReadOrZero(file, gMod.order, sizeof gMod.order);
  char signature[4];
  ReadOrZero(file, signature, sizeof signature);  // tested already; skipped
}

namespace {

// The largest of the first `count` order entries.
int LargestOf(int count) {
  int largest = 0;
  for (int i = 0; i < count; ++i)
    if (gMod.order[i] > largest)
      largest = gMod.order[i];
  return largest;
}

}  // namespace

int LargestOrderEntry() {
  return LargestOf(gMod.songLength);
}

int StoredPatternCount() {
  return LargestOf(ORDER_ENTRIES) + 1;
}

int NearestNote(unsigned period) {
  int best = 0;
  u16 bestDistance = 0xFFFF;
  for (int i = 0; i < PERIOD_COUNT; ++i) {
    s32 difference = static_cast<s32>(period) - PeriodTable[i];
    u16 distance = static_cast<u16>(difference < 0 ? -difference : difference);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

namespace {

// The note of every 12-bit period, worked out while compiling. Walking up
// from period 1, the nearest entry moves to the next larger period at each
// midpoint between two entries; a period just at a midpoint takes the lower
// index (the larger period), as NearestNote does.
struct NoteTable {
  u8 note[4096];
};

constexpr NoteTable MakeNoteTable() {
  NoteTable table{};
  table.note[0] = NO_NOTE;
  int index = PERIOD_COUNT - 1;
  for (int period = 1; period < 4096; ++period) {
    while (index > 0 && 2 * period >= PeriodTable[index - 1] + PeriodTable[index])
      --index;
    table.note[period] = static_cast<u8>(index);
  }
  return table;
}

constexpr NoteTable kNotes = MakeNoteTable();

// The slot of every stored sample number: number - 1, or NO_SAMPLE for 0.
struct SlotTable {
  u8 slot[256];
};

constexpr SlotTable MakeSlotTable() {
  SlotTable table{};
  table.slot[0] = NO_SAMPLE;
  for (int number = 1; number < 256; ++number)
    table.slot[number] = static_cast<u8>(number - 1);
  return table;
}

constexpr SlotTable kSlots = MakeSlotTable();

}  // namespace

// Stored cell: byte 0 = sample number bits 7-4 | period bits 11-8,
// byte 1 = period bits 7-0, byte 2 = sample number bits 3-0 | effect,
// byte 3 = effect parameter.
void ConvertCell(const u8 stored[4], u8 cell[4]) {
  // All four bytes are loaded before any is stored: a cell may be converted
  // in place.
  const unsigned b0 = stored[0], b1 = stored[1], b2 = stored[2], b3 = stored[3];
  cell[0] = kNotes.note[(b0 & 0x0F) << 8 | b1];
  cell[1] = kSlots.slot[(b0 & 0xF0) | b2 >> 4];
  cell[2] = static_cast<u8>(b2 & 0x0F);
  cell[3] = static_cast<u8>(b3);
}

void ReadPatterns(FILE* file) {
  // LoadModFile has turned away pattern 255, so the count fits in 8 bits.
  gMod.patternCount = static_cast<u8>(LargestOrderEntry() + 1);
  gMod.patterns = new (std::nothrow) u8*[gMod.patternCount];
  ASSERT(gMod.patterns);
  for (int p = 0; p < gMod.patternCount; ++p)
    gMod.patterns[p] = nullptr;

  for (int p = 0; p < gMod.patternCount; ++p) {
    gMod.patterns[p] = new (std::nothrow) u8[PATTERN_BYTES];
    ASSERT(gMod.patterns[p]);
    // Each cell is converted where it was read. A local pointer, since byte
    // stores could change gMod, which would otherwise be loaded per cell.
    u8* const pattern = gMod.patterns[p];
    ReadOrZero(file, pattern, PATTERN_BYTES);
    for (int offset = 0; offset < PATTERN_BYTES; offset += 4)
      ConvertCell(pattern + offset, pattern + offset);
  }

  // The file stores every pattern that any of the 128 order entries names,
  // also those past the song's end; the samples follow the last of them.
  long unplayed = StoredPatternCount() - gMod.patternCount;
  if (unplayed > 0)
    fseek(file, unplayed * PATTERN_BYTES, SEEK_CUR);
}

void ReadSampleData(FILE* file) {
  gMod.sampleDataCount = 0;
  for (ST_MOD_SAMPLE& slot : gMod.samples) {
    // Counted wide: a length word up to 0xFFFF holds up to 131,070 bytes.
    u32 byteCount = 2u * slot.length;
    if (byteCount == 0)
      continue;
    ST_SAMPLE_DATA& entry = gMod.sampleData[gMod.sampleDataCount];
    entry.size = byteCount;
    entry.data = new (std::nothrow) s8[byteCount];
    ASSERT(entry.data);
    ReadOrZero(file, entry.data, byteCount);
    slot.dataIndex = static_cast<s32>(gMod.sampleDataCount);
    ++gMod.sampleDataCount;
  }
}
