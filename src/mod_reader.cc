#include "mod_reader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kelvo.h"

typedef uint64_t u64;  // file sizes and offsets

// Offsets in the MOD file.
enum {
  TITLE_OFFSET = 0,            // 20-byte title
  SAMPLE_HEADERS_OFFSET = 20,  // 31 sample headers of 30 bytes
  SONG_LENGTH_OFFSET = 950,    // song length, restart byte, 128 order entries
  SIGNATURE_OFFSET = 1080,     // "M.K." and the other 4-channel signatures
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

// The signatures of modules laid out like ProTracker's 4-channel "M.K.":
// ProTracker's own for more than 64 patterns, StarTrekker's and
// NoiseTracker's.
const char kFourChannelSignatures[][4] = {
    {'M', '.', 'K', '.'}, {'4', 'C', 'H', 'N'}, {'M', '!', 'K', '!'},
    {'F', 'L', 'T', '4'}, {'M', '&', 'K', '!'}, {'N', '.', 'T', '.'}};

// The module file, read strictly front to back with no seek, so that a pipe
// or a FIFO converts like a regular file. Whatever the file does not deliver
// (it ended early) reads as 0, so no undefined byte ever reaches the output.
// A few bytes can be looked at before they are read.
struct Input {
  FILE* file;
  u8 ahead[8];            // looked at, not yet read
  size_t aheadCount = 0;
  u64 delivered = 0;      // bytes the file has delivered so far

  explicit Input(FILE* f) : file(f) {}

  size_t FromFile(void* dest, size_t count) {
    size_t got = fread(dest, 1, count, file);
    delivered += got;
    return got;
  }

  void Read(void* dest, size_t count) {
    u8* out = static_cast<u8*>(dest);
    size_t fromAhead = count < aheadCount ? count : aheadCount;
    memcpy(out, ahead, fromAhead);
    memmove(ahead, ahead + fromAhead, aheadCount - fromAhead);
    aheadCount -= fromAhead;
    size_t got = fromAhead + FromFile(out + fromAhead, count - fromAhead);
    if (got < count)
      memset(out + got, 0, count - got);
  }

  void Skip(u64 count) {
    u8 scratch[PATTERN_BYTES];
    for (; count > sizeof scratch; count -= sizeof scratch)
      Read(scratch, sizeof scratch);
    Read(scratch, static_cast<size_t>(count));
  }

  // Whether the next bytes are `text` (at most 8 bytes); reads nothing.
  bool Next(const char* text) {
    size_t length = strlen(text);
    if (aheadCount < length)
      aheadCount += FromFile(ahead + aheadCount, length - aheadCount);
    return aheadCount >= length && memcmp(ahead, text, length) == 0;
  }

  // The size of the whole file, read to its end, or some size above `limit`
  // once it is clear that the file is larger than that.
  u64 SizeUpTo(u64 limit) {
    u8 scratch[4096];
    while (delivered <= limit && FromFile(scratch, sizeof scratch) > 0) {
    }
    return delivered;
  }
};

// A stored word is big-endian: first byte high, whatever the host's order.
u16 BigEndianWord(u16 stored) {
  const u8* bytes = reinterpret_cast<const u8*>(&stored);
  return static_cast<u16>(bytes[0] << 8 | bytes[1]);
}

// What the header area holds besides what goes into gMod.
struct HeaderRest {
  u8 restart;
  char signature[4];
};

void ReadSampleHeaders(Input& in) {
  for (ST_MOD_SAMPLE& slot : gMod.samples) {
    in.Read(&slot, SAMPLE_HEADER_BYTES);
    slot.dataIndex = -1;
    slot.length = BigEndianWord(slot.length);
    slot.loopStart = BigEndianWord(slot.loopStart);
    slot.loopLength = BigEndianWord(slot.loopLength);
  }
}

HeaderRest ReadOrderTable(Input& in) {
  u8 songLengthAndRestart[2];
  in.Read(songLengthAndRestart, sizeof songLengthAndRestart);
  // The order table has 128 positions; a larger song length byte is taken as
  // the whole table, so nothing beyond it is ever read.
  gMod.songLength = songLengthAndRestart[0] > ORDER_ENTRIES
                        ? static_cast<u8>(ORDER_ENTRIES)
                        : songLengthAndRestart[0];
  in.Read(gMod.order, sizeof gMod.order);
  HeaderRest rest;
  rest.restart = songLengthAndRestart[1];
  in.Read(rest.signature, sizeof rest.signature);
  return rest;
}

bool HasFourChannelSignature(const HeaderRest& rest) {
  for (const char (&signature)[4] : kFourChannelSignatures)
    if (memcmp(rest.signature, signature, 4) == 0)
      return true;
  return false;
}

void ReadPatterns(Input& in);
void ReadSampleData(Input& in);
bool HoldsEightChannels(Input& in, const HeaderRest& rest);

}  // namespace

void LoadModFile(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file)
    Fail(stderr, "%s does not exist\n", path);
  // Patterns are read 1,024 bytes at a time; a large buffer makes that one
  // system call per 64 patterns rather than per 4.
  static char sInputBuffer[64 * 1024];
  setvbuf(file, sInputBuffer, _IOFBF, sizeof sInputBuffer);
  Input in(file);

  // A file shorter than the header area reads as zeros there, which match
  // no signature.
  in.Read(gMod.title, sizeof gMod.title);
  gMod.title[sizeof gMod.title - 1] = 0;
  ReadSampleHeaders(in);
  const HeaderRest rest = ReadOrderTable(in);
  if (!HasFourChannelSignature(rest)) {
    fclose(file);
    Fail(stderr, "%s is not a 4-channel MOD file\n", path);
  }

  // Pattern 255 would make a count of 256, which the 8-bit pattern count of
  // the generated header cannot hold.
  if (LargestOrderEntry() == 255) {
    fclose(file);
    Fail(stderr,
         "%s uses pattern 255; the highest pattern number supported is 254\n",
         path);
  }

  ReadPatterns(in);
  ReadSampleData(in);
  // Only the file's size tells an 8-channel "M.K." module apart, and a pipe
  // tells its size only at its end.
  if (HoldsEightChannels(in, rest)) {
    fclose(file);
    Fail(stderr, "%s is not a 4-channel MOD file\n", path);
  }
  fclose(file);
}

int LargestOrderEntry() {
  int largest = 0;
  for (int i = 0; i < gMod.songLength; ++i)
    if (gMod.order[i] > largest)
      largest = gMod.order[i];
  return largest;
}

int StoredPatternCount() {
  // Some files hold junk in the unused part of the order table; what lies
  // past the song counts only up to the first entry that is no pattern
  // number (above 127).
  int largest = LargestOrderEntry();
  for (int i = gMod.songLength; i < ORDER_ENTRIES && gMod.order[i] <= 127; ++i)
    if (gMod.order[i] > largest)
      largest = gMod.order[i];
  return largest + 1;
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

namespace {

void ReadPatterns(Input& in) {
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
    in.Read(pattern, PATTERN_BYTES);
    for (int offset = 0; offset < PATTERN_BYTES; offset += 4)
      ConvertCell(pattern + offset, pattern + offset);
  }

  // The file also stores patterns that only order entries past the song's
  // end name; the samples follow the last of them.
  in.Skip(static_cast<u64>(StoredPatternCount() - gMod.patternCount) * PATTERN_BYTES);
}

// A sample packed as 4-bit ADPCM, after its "ADPCM" mark: 16 signed deltas,
// then a 4-bit index per sample byte, two to a byte, low nibble first. Each
// index adds its delta to a running value that starts at 0, and each running
// value is one sample byte.
void ReadAdpcmSample(Input& in, s8* data, u32 byteCount) {
  s8 deltas[16];
  in.Read(deltas, sizeof deltas);
  static u8 sIndexes[(2 * 0xFFFF + 1) / 2];  // for the longest sample
  const u32 indexBytes = (byteCount + 1) / 2;
  in.Read(sIndexes, indexBytes);
  u8 value = 0;
  for (u32 i = 0; i < byteCount; ++i) {
    const unsigned index = (sIndexes[i / 2] >> (i % 2 * 4)) & 0x0F;
    value = static_cast<u8>(value + deltas[index]);
    data[i] = static_cast<s8>(value);
  }
}

void ReadSampleData(Input& in) {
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
    if (in.Next("ADPCM")) {
      in.Skip(5);
      ReadAdpcmSample(in, entry.data, byteCount);
    } else {
      in.Read(entry.data, byteCount);
    }
    slot.dataIndex = static_cast<s32>(gMod.sampleDataCount);
    ++gMod.sampleDataCount;
  }
}

// Mod's Grave wrote 8-channel modules, with 2,048-byte patterns, under the
// signature "M.K.". Only the file's size tells them apart, together with the
// sample headers and the restart byte, which it left at their defaults.
bool HoldsEightChannels(Input& in, const HeaderRest& rest) {
  if (memcmp(rest.signature, "M.K.", 4) != 0 || rest.restart != 0)
    return false;
  u64 sampleBytes = 0;
  for (const ST_MOD_SAMPLE& slot : gMod.samples) {
    if (slot.length == 0)
      continue;
    if (slot.finetune != 0 || slot.volume != 64)
      return false;
    sampleBytes += 2u * slot.length;
  }
  const u64 patterns = static_cast<u64>(StoredPatternCount()) * PATTERN_BYTES;
  const u64 eightChannelSize = PATTERNS_OFFSET + 2 * patterns + sampleBytes;
  const u64 fourChannelSize = PATTERNS_OFFSET + patterns + sampleBytes;
  // A trailing pad byte is allowed.
  const u64 size = in.SizeUpTo(eightChannelSize + 1);
  return (size & ~u64{1}) == eightChannelSize && size != fourChannelSize;
}

}  // namespace
