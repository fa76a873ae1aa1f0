// The header's text; header_file.cc puts it in place as "ModData.h".
#include "header_writer.h"

#include <cstdarg>
#include <cstring>

#include "mod_image.h"

namespace {

// The text is built in one reused buffer and written in large blocks. The
// slack lets a value's text be copied as 8 bytes at once, past the end of the
// value, without a check per value.
const size_t BUFFER_BYTES = 128 * 1024;
const size_t ROOM_PER_STEP = 1024;  // the longest text put between two checks
char sBuffer[BUFFER_BYTES + ROOM_PER_STEP];
size_t sUsed;
FILE* sOut;

void Flush() {
  if (sUsed)
    fwrite(sBuffer, 1, sUsed, sOut);
  sUsed = 0;
}

// Makes sure the next ROOM_PER_STEP bytes fit.
void Reserve() {
  if (sUsed >= BUFFER_BYTES)
    Flush();
}

void Put(const char* text) {
  size_t length = strlen(text);
  Reserve();
  memcpy(sBuffer + sUsed, text, length);
  sUsed += length;
}

void PutFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

void PutFormat(const char* format, ...) {
  Reserve();
  va_list args;
  va_start(args, format);
  int length = vsnprintf(sBuffer + sUsed, ROOM_PER_STEP, format, args);
  va_end(args);
  sUsed += static_cast<size_t>(length);
}

// "%i" of a number below 1,000, without a formatted print: the pattern
// names and the order table put one per entry.
void PutDecimal(unsigned value) {
  Reserve();
  if (value >= 100)
    sBuffer[sUsed++] = static_cast<char>('0' + value / 100);
  if (value >= 10)
    sBuffer[sUsed++] = static_cast<char>('0' + value / 10 % 10);
  sBuffer[sUsed++] = static_cast<char>('0' + value % 10);
}

// "%3i, " of every byte value, worked out while compiling: unsigned for
// pattern bytes, signed for sample bytes (indexed by the byte's bits). Each
// text is padded to 8 bytes so that it can be copied as one block.
struct ValueTexts {
  char text[256][8];
  u8 length[256];
};

constexpr ValueTexts MakeValueTexts(bool isSigned) {
  ValueTexts texts{};
  for (int bits = 0; bits < 256; ++bits) {
    int value = isSigned && bits >= 128 ? bits - 256 : bits;
    int magnitude = value < 0 ? -value : value;
    char digits[4] = {};  // the sign and digits, least significant first
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
      digits[count++] = '-';
    char* text = texts.text[bits];
    int length = 0;
    for (int pad = count; pad < 3; ++pad)  // right-aligned in three places
      text[length++] = ' ';
    while (count > 0)
      text[length++] = digits[--count];
    text[length++] = ',';
    text[length++] = ' ';
    texts.length[bits] = static_cast<u8>(length);
  }
  return texts;
}

constexpr ValueTexts kUnsignedTexts = MakeValueTexts(false);
constexpr ValueTexts kSignedTexts = MakeValueTexts(true);

// Writes `count` bytes as value lines of 16, each line begun by "\n\t". The
// line is built through a local pointer: stores through a char pointer could
// change sUsed, which would otherwise be loaded and stored for every value.
void PutValues(const u8* bytes, size_t count, const ValueTexts& texts) {
  size_t j = 0;
  while (j < count) {
    Reserve();  // a line is at most 2 + 16 x 6 bytes, and 8 for the last copy
    char* out = sBuffer + sUsed;
    *out++ = '\n';
    *out++ = '\t';
    const size_t lineEnd = count - j > 16 ? j + 16 : count;
    for (; j < lineEnd; ++j) {
      const u8 bits = bytes[j];
      memcpy(out, texts.text[bits], 8);
      out += texts.length[bits];
    }
    sUsed = static_cast<size_t>(out - sBuffer);
  }
}

}  // namespace

int SampleTableEntries() {
  int entries = 0;
  for (int s = 0; s < SAMPLE_SLOTS; ++s)
    if (gMod.samples[s].dataIndex >= 0)
      entries = s + 1;
  return entries;
}

void WriteHeaderText(FILE* out) {
  sOut = out;
  sUsed = 0;

  Put("// MOD -> HeaderFile Converter\n\n");
  Put("#include \"header\\gba.h\"\n");
  Put("#include \"Kelvo.h\"\n\n");

  for (unsigned i = 0; i < gMod.patternCount; ++i) {
    Put("const u8 dModPattern");
    PutDecimal(i);
    Put("[] = {");
    PutValues(gMod.patterns[i], PATTERN_BYTES, kUnsignedTexts);
    Put("\n};\n");
  }
  Put("\n");

  for (unsigned k = 0; k < gMod.sampleDataCount; ++k) {
    const ST_SAMPLE_DATA& entry = gMod.sampleData[k];
    PutFormat("const s8 dSmpData%i[] = {", k);
    PutValues(reinterpret_cast<const u8*>(entry.data), entry.size, kSignedTexts);
    Put("\n};\n");
  }
  Put("\n");

  // A slot without data, lying before one with data, still takes its
  // place, with a null data pointer.
  const int entries = SampleTableEntries();
  Put("const ST_SAMPLE_HEADER dModSmpTable[] = {");
  for (int s = 0; s < entries; ++s) {
    const ST_MOD_SAMPLE& slot = gMod.samples[s];
    PutFormat("\n\t{ %i, %i, %i, %i, %i, ", slot.length, slot.finetune,
              slot.volume, slot.loopStart, slot.loopLength);
    if (slot.dataIndex >= 0)
      PutFormat("dSmpData%i }, ", static_cast<int>(slot.dataIndex));
    else
      Put("0 }, ");
  }
  Put("\n};\n");

  // A line break before each entry whose bit 2 is clear: entries 0, 1, 2 and
  // 3 begin lines, 4 to 7 follow 3 on its line, and so on in groups of eight.
  Put("\nconst u8* dModPatternTable[] = {");
  for (unsigned i = 0; i < gMod.patternCount; ++i) {
    if ((i & 4) == 0)
      Put("\n\t");
    Put("dModPattern");
    PutDecimal(i);
    Put(", ");
  }
  Put("\n};\n");

  Put("\nconst u8 dModOrderTable[] = {");
  for (unsigned i = 0; i < gMod.songLength; ++i) {
    if ((i & 15) == 0)
      Put("\n\t");
    PutDecimal(gMod.order[i]);
    Put(", ");
  }
  Put("\n};\n");

  Put("\nconst ST_MOD_HEADER dModTable = {");
  Put("dModSmpTable, ");
  Put("dModOrderTable, ");
  Put("dModPatternTable, ");
  PutFormat("%i, {", gMod.songLength);
  PutFormat("%i,0,0} };", gMod.patternCount);
  Put("\n");
  Flush();
}
