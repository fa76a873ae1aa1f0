#include <gtest/gtest.h>

#include <vector>

#include "mod_image.h"
#include "mod_reader.h"
#include "test.h"

namespace {

// The converted cell at row `row`, channel `channel` of loaded pattern `p`.
std::array<u8, 4> LoadedCell(int p, int row, int channel) {
  const u8* cell = gMod.patterns[p] + 16 * row + 4 * channel;
  return {cell[0], cell[1], cell[2], cell[3]};
}

std::array<u8, 4> Convert(const std::array<u8, 4>& stored) {
  std::array<u8, 4> cell;
  ConvertCell(stored.data(), cell.data());
  return cell;
}

}  // namespace

TEST(ConvertCell, Table) {
  struct Case {
    std::array<u8, 4> stored;
    std::array<u8, 4> cell;  // note, sample slot, effect, parameter
  };
  const Case cases[] = {
      // An empty cell: no note, no sample.
      {{0x00, 0x00, 0x00, 0x00}, {63, 31, 0, 0}},
      // Period 428 (C-3 in the table), sample 1, effect C, parameter 0x40.
      {{0x01, 0xAC, 0x1C, 0x40}, {24, 0, 12, 64}},
      // Sample number 16 has its high bit in byte 0; period 1712 is index 0.
      {{0x16, 0xB0, 0x0F, 0xFF}, {0, 15, 15, 255}},
      // Sample number 31, the last slot; period 56 is the last index.
      {{0x10, 0x38, 0xF3, 0x01}, {59, 30, 3, 1}},
      // Sample numbers above 31 are kept, not cut to 5 bits: 0xFF is slot 254.
      {{0xF0, 0x00, 0xF0, 0x00}, {63, 254, 0, 0}},
      // Effect and parameter without a note or a sample.
      {{0x00, 0x00, 0x0A, 0x0F}, {63, 31, 10, 15}},
      // The largest 12-bit period, 4,095, is nearest to 1712.
      {{0x0F, 0xFF, 0x00, 0x00}, {0, 31, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << int(c.stored[0]) << ","
                                    << int(c.stored[1]) << "," << int(c.stored[2])
                                    << "," << int(c.stored[3]));
    EXPECT_EQ(c.cell, Convert(c.stored));
  }
}

TEST(NearestNote, AtAndBetweenTableEntries) {
  struct Case {
    unsigned period;
    int note;
  };
  const Case cases[] = {
      {1712, 0},  {1616, 1},  {428, 24}, {56, 59},  // at entries
      {1, 59},    {55, 59},   {4095, 0}, {1800, 0},  // beyond both ends
      {1700, 0},  {1620, 1},  {430, 24}, {425, 24}, {61, 58},  // nearer one side
      {74, 54},   {72, 55},
      // Midpoints: of two equally near entries, the lower index.
      {1664, 0},  {1570, 1},  {416, 24}, {58, 58},
      {1663, 1},  {415, 25},  {57, 59},  // one past a midpoint
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.note, NearestNote(c.period)) << "period " << c.period;

  // Every table period finds its own index.
  for (int i = 0; i < PERIOD_COUNT; ++i)
    EXPECT_EQ(i, NearestNote(PeriodTable[i]));
}

// Cells take their notes from a table made in one pass; it must agree with
// the nearest-period search for every 12-bit period.
TEST(ConvertCell, NoteOfEveryPeriod) {
  for (unsigned period = 1; period < 4096; ++period) {
    std::array<u8, 4> stored = {static_cast<u8>(period >> 8),
                                static_cast<u8>(period & 0xFF), 0, 0};
    ASSERT_EQ(NearestNote(period), Convert(stored)[0]) << "period " << period;
  }
}

TEST(ModReader, TitleAndSampleHeaders) {
  ModBuilder mod = WorkedExample();
  mod.title = "a title of 20 chars!";  // fills the field: no terminator stored
  mod.SetSample(4, 0x1234, 0x99, 0xABCD, 0x0102);
  mod.samples[4].finetune = 0xF7;  // all 8 bits kept
  LoadModule(mod.Build());

  EXPECT_STREQ("a title of 20 chars", gMod.title);
  const ST_MOD_SAMPLE& slot = gMod.samples[4];
  EXPECT_STREQ("sample 5", slot.name);
  EXPECT_EQ(0x1234, slot.length);  // stored big-endian, held in host order
  EXPECT_EQ(0xF7, slot.finetune);
  EXPECT_EQ(0x99, slot.volume);
  EXPECT_EQ(0xABCD, slot.loopStart);
  EXPECT_EQ(0x0102, slot.loopLength);
}

TEST(ModReader, PatternCount) {
  struct Case {
    const char* what;
    int songLength;
    std::vector<int> order;  // the first entries; the rest stay 0
    int patternCount;
    int songLengthHeld;
  };
  const Case cases[] = {
      {"song length 0 still loads pattern 0", 0, {5}, 1, 0},
      {"the largest entry, not the last", 3, {2, 7, 1}, 8, 3},
      {"entries past the song length are not counted", 2, {1, 0, 9}, 2, 2},
      {"a song length byte above 128 is the whole table", 200,
       std::vector<int>(128, 3), 4, 128},
      {"pattern 254 is the highest allowed", 1, {254}, 255, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModBuilder mod;
    mod.songLength = static_cast<uint8_t>(c.songLength);
    for (size_t i = 0; i < c.order.size(); ++i)
      mod.order[i] = static_cast<uint8_t>(c.order[i]);
    LoadModule(mod.Build());
    EXPECT_EQ(c.patternCount, gMod.patternCount);
    EXPECT_EQ(c.songLengthHeld, gMod.songLength);
  }
}

TEST(ModReader, PatternsConvertedInFileOrder) {
  ModBuilder mod;
  mod.songLength = 2;
  mod.order[0] = 1;
  mod.SetCell(0, 0, 0, 1712, 1, 0, 0);
  mod.SetCell(1, 63, 3, 856, 2, 0xF, 6);
  LoadModule(mod.Build());
  ASSERT_EQ(2, gMod.patternCount);
  EXPECT_EQ((std::array<u8, 4>{0, 0, 0, 0}), LoadedCell(0, 0, 0));
  EXPECT_EQ((std::array<u8, 4>{12, 1, 15, 6}), LoadedCell(1, 63, 3));
  EXPECT_EQ((std::array<u8, 4>{63, 31, 0, 0}), LoadedCell(1, 0, 0));
}

TEST(ModReader, SampleData) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint16_t>> lengths;  // slot, length word
  };
  const Case cases[] = {
      {"gaps between loaded slots", {{1, 3}, {4, 1}, {30, 2}}},
      {"length words of 0x8000 and above load in full",
       {{0, 0x8000}, {1, 2}, {2, 0xFFFF}, {3, 5}}},
      {"no sample data at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModBuilder mod;
    mod.AddPatterns(1);
    for (auto [slot, length] : c.lengths) {
      mod.SetSample(slot, length);
      mod.samples[slot].data = Bytes(2u * length);
      for (size_t i = 0; i < mod.samples[slot].data.size(); ++i)
        mod.samples[slot].data[i] = static_cast<uint8_t>(slot + 3 * i);
    }
    LoadModule(mod.Build());

    ASSERT_EQ(c.lengths.size(), gMod.sampleDataCount);
    for (size_t k = 0; k < c.lengths.size(); ++k) {
      int slot = c.lengths[k].first;
      EXPECT_EQ(static_cast<s32>(k), gMod.samples[slot].dataIndex);
      const Bytes& want = mod.samples[slot].data;
      ASSERT_EQ(want.size(), gMod.sampleData[k].size);
      EXPECT_EQ(want, Bytes(gMod.sampleData[k].data,
                            gMod.sampleData[k].data + gMod.sampleData[k].size));
    }
    for (int s = 0; s < SAMPLE_SLOTS; ++s) {
      if (mod.samples[s].length == 0) {
        EXPECT_EQ(-1, gMod.samples[s].dataIndex) << "slot " << s;
      }
    }
  }
}

// The file stores the patterns that order entries past the song's end name;
// the samples come after them.
TEST(ModReader, SamplesAfterUnplayedPatterns) {
  ModBuilder mod;
  mod.songLength = 1;
  mod.order[1] = 2;
  mod.AddPatterns(3);
  mod.patterns[1].assign(1024, 0xAA);
  mod.SetSample(0, 4);
  mod.samples[0].data = {1, 2, 3, 4, 5, 6, 7, 8};
  LoadModule(mod.Build());
  EXPECT_EQ(1, gMod.patternCount);
  ASSERT_EQ(1u, gMod.sampleDataCount);
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}),
            Bytes(gMod.sampleData[0].data, gMod.sampleData[0].data + 8));
}

TEST(ModReader, AllSlotsLoaded) {
  ModBuilder mod;
  mod.AddPatterns(1);
  for (int s = 0; s < SAMPLE_SLOTS; ++s)
    mod.SetSample(s, static_cast<uint16_t>(s + 1));
  LoadModule(mod.Build());
  ASSERT_EQ(31u, gMod.sampleDataCount);
  EXPECT_EQ(62u, gMod.sampleData[30].size);
  EXPECT_EQ(30, gMod.samples[30].dataIndex);
}

// What the file does not deliver reads as 0: missing cell bytes, missing
// patterns and missing sample bytes.
TEST(ModReader, FileEndingEarlyReadsZeros) {
  ModBuilder mod;
  mod.songLength = 2;
  mod.order[1] = 1;
  mod.AddPatterns(2);
  mod.SetCell(0, 0, 0, 428, 0x12, 0xC, 0x20);
  mod.SetCell(0, 0, 1, 428, 0x12, 0xC, 0x20);
  mod.SetSample(0, 4);
  mod.samples[0].data = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes bytes = mod.Build();

  // Cut after the first byte of cell 1 of pattern 0: its period's low byte
  // and the rest are 0, and pattern 1 and the sample are missing.
  Bytes cut(bytes.begin(), bytes.begin() + 1084 + 5);
  LoadModule(cut);
  ASSERT_EQ(2, gMod.patternCount);
  EXPECT_EQ((std::array<u8, 4>{24, 17, 12, 32}), LoadedCell(0, 0, 0));
  // Stored 0x11 0 0 0: period 0x100 = 256 is index 33 (254), sample 0x10.
  EXPECT_EQ((std::array<u8, 4>{33, 15, 0, 0}), LoadedCell(0, 0, 1));
  EXPECT_EQ((std::array<u8, 4>{63, 31, 0, 0}), LoadedCell(1, 10, 2));
  ASSERT_EQ(1u, gMod.sampleDataCount);
  EXPECT_EQ(Bytes(8, 0), Bytes(gMod.sampleData[0].data, gMod.sampleData[0].data + 8));

  // Cut inside the sample: the delivered bytes, then zeros.
  cut.assign(bytes.begin(), bytes.end() - 3);
  LoadModule(cut);
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 0, 0, 0}),
            Bytes(gMod.sampleData[0].data, gMod.sampleData[0].data + 8));
}

// The signatures of modules with the layout of "M.K." all load alike.
TEST(ModReader, FourChannelSignatures) {
  ModBuilder mod = WorkedExample();
  mod.SetSample(2, 3, 50, 1, 2);
  mod.SetCell(0, 7, 2, 214, 3, 0xA, 0x12);
  const std::string reference = HeaderOf(mod.Build());
  for (const char* signature : {"4CHN", "M!K!", "FLT4", "M&K!", "N.T."}) {
    SCOPED_TRACE(signature);
    mod.signature = signature;
    EXPECT_EQ(reference, HeaderOf(mod.Build()));
  }
}

// Where the samples begin: after every pattern the song plays and every
// one that the order entries past its end name, up to the first of those
// that is above 127 (junk in the unused part of the table).
TEST(ModReader, StoredPatternsAndJunkPastTheSong) {
  struct Case {
    const char* what;
    int songLength;
    std::vector<int> order;  // the first entries; the rest stay 0
    int stored;              // patterns before the sample data
  };
  const Case cases[] = {
      {"entries past the song count", 1, {0, 3, 1}, 4},
      {"junk past the song: counting stops at 128", 1, {0, 2, 128, 9}, 3},
      {"junk past the song: counting stops at 255", 2, {0, 1, 255, 7}, 2},
      {"127 past the song is a pattern", 1, {0, 127}, 128},
      {"a played entry above 127 counts", 2, {0, 130, 200, 5}, 131},
      {"a song of 0 entries: all are past it", 0, {3, 200, 9}, 4},
      {"a song of 128 entries: none past it", 128, {2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModBuilder mod;
    mod.songLength = static_cast<uint8_t>(c.songLength);
    for (size_t i = 0; i < c.order.size(); ++i)
      mod.order[i] = static_cast<uint8_t>(c.order[i]);
    mod.AddPatterns(static_cast<size_t>(c.stored));
    mod.SetSample(0, 3);
    mod.samples[0].data = {11, 22, 33, 44, 55, 66};
    LoadModule(mod.Build());
    EXPECT_EQ(c.stored, StoredPatternCount());
    ASSERT_EQ(1u, gMod.sampleDataCount);
    EXPECT_EQ((Bytes{11, 22, 33, 44, 55, 66}),
              Bytes(gMod.sampleData[0].data, gMod.sampleData[0].data + 6));
  }
}

// Samples packed as 4-bit ADPCM load as the bytes they decode to; the next
// slot's data follows the packed bytes.
TEST(ModReader, AdpcmSamples) {
  // Deltas 0, 1, ..., 7, -8, ..., -1: index i adds i, index 8 + i adds i - 8.
  const std::array<int8_t, 16> ramp = {0, 1, 2, 3, 4, 5, 6, 7,
                                       -8, -7, -6, -5, -4, -3, -2, -1};
  struct Case {
    const char* what;
    uint16_t length;      // words of the ADPCM slot, which is slot 1
    Bytes stored;         // what the file holds from the slot's data on
    Bytes decoded;        // 2 x length bytes
    bool cutShort;        // the file ends inside the slot: no slot 2 data
  };
  const Case cases[] = {
      {"low nibble first; deltas of either sign", 5,
       AdpcmData(ramp, {0x21, 0x43, 0x98, 0xFF, 0x10}),
       {1, 3, 6, 10, 2, -5 & 0xFF, -6 & 0xFF, -7 & 0xFF, -7 & 0xFF, -6 & 0xFF}, false},
      {"the running value wraps in 8 bits", 2,
       AdpcmData({0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x11, 0x11}),
       {100, 200, 44, 144}, false},
      {"one word: the mark and deltas outweigh the data", 1,
       AdpcmData(ramp, {0x77}), {7, 14}, false},
      {"cut inside the indexes: missing indexes are 0", 3,
       Bytes(AdpcmData({5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0x21})),
       {1, 2, 7, 12, 17, 22}, true},
      {"cut inside the deltas: missing deltas are 0", 2,
       Bytes{'A', 'D', 'P', 'C', 'M', 3, 4}, {3, 6, 9, 12}, true},
      {"cut inside the mark: a plain sample", 2, Bytes{'A', 'D', 'P', 'C'},
       {'A', 'D', 'P', 'C'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModBuilder mod;
    mod.AddPatterns(1);
    mod.SetSample(0, 2);
    mod.samples[0].data = {1, 2, 3, 4};
    mod.SetSample(1, c.length, 48, 1, 2);
    mod.samples[1].finetune = 3;
    mod.samples[1].data = c.stored;
    mod.SetSample(2, 2);
    mod.samples[2].data = {9, 8, 7, 6};
    Bytes bytes = mod.Build();
    if (c.cutShort)
      bytes.resize(bytes.size() - 4);
    LoadModule(bytes);

    ASSERT_EQ(3u, gMod.sampleDataCount);
    const ST_SAMPLE_DATA& packed = gMod.sampleData[1];
    EXPECT_EQ(c.decoded, Bytes(packed.data, packed.data + packed.size));
    EXPECT_EQ(c.cutShort ? Bytes(4, 0) : (Bytes{9, 8, 7, 6}),
              Bytes(gMod.sampleData[2].data, gMod.sampleData[2].data + 4));
    EXPECT_EQ((Bytes{1, 2, 3, 4}),
              Bytes(gMod.sampleData[0].data, gMod.sampleData[0].data + 4));
    // The slot's header is as stored.
    const ST_MOD_SAMPLE& slot = gMod.samples[1];
    EXPECT_EQ(c.length, slot.length);
    EXPECT_EQ(3, slot.finetune);
    EXPECT_EQ(48, slot.volume);
    EXPECT_EQ(1, slot.loopStart);
    EXPECT_EQ(2, slot.loopLength);
  }
}
