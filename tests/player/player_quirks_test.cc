// ProTracker's ways with an instrument number that names an empty slot and
// with a note delayed past its row, as the player's sound and state show
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Kelvo.h"
#include "song_tables.h"
#include "test.h"

namespace {

struct Cell {
  unsigned period, sample, effect, parameter;
};

const unsigned kRate = 8000;           // 160 samples a tick at 125 BPM
const unsigned kRow = 6 * kRate / 50;  // and 960 a row at speed 6

// An instrument number without a note swaps the sample at the end of the
// block or loop in play; an empty slot's sample then stops the channel
// there. Slot 0 holds 4 bytes of 10 and a loop of 4 bytes of 20, slot 1 is
// empty at volume 48 (inside the table, as slot 2 holds data) and slot 5
// lies past the table. The bytes say which sample, and which part of it,
// plays on each sample of the mix:
//   row 0  slot 0's note: 10s, then its loop of 20s, at volume 64;
//   row 2  slot 1: volume 48 at once, the loop's pass played out, silence;
//   row 4  slot 0: the stopped channel takes up its loop at once, 20s;
//   row 6  slot 5: past the table, the volume stays; silence after the pass.
TEST(SampleSwap, ToAnEmptySlotPlaysTheLoopOutThenStops) {
  ModBuilder mod;
  mod.songLength = 1;
  mod.AddPatterns(1);
  mod.SetSample(0, 4, 64, 2, 2);
  mod.samples[0].data = {10, 10, 10, 10, 20, 20, 20, 20};
  mod.samples[1].volume = 48;
  mod.SetSample(2, 2, 64, 0, 1);
  mod.samples[2].data = {30, 30, 30, 30};
  mod.SetCell(0, 0, 0, 856, 1, 0, 0);
  mod.SetCell(0, 2, 0, 0, 2, 0, 0);
  mod.SetCell(0, 4, 0, 0, 1, 0, 0);
  mod.SetCell(0, 6, 0, 0, 6, 0, 0);
  LoadModule(mod.Build());
  SongTables tables;
  MakeSongTables(tables);
  ASSERT_EQ(tables.song.sampleCount, 3u);
  static KelvoPlayer player;
  ASSERT_EQ(KelvoStart(&player, &tables.song, kRate), 1);
  std::vector<int16_t> mix(8 * kRow);
  KelvoMix16(&player, mix.data(), 1);
  const uint32_t step = player.voices[0].step;  // the period's, 16.16
  KelvoMix16(&player, mix.data() + 1, unsigned(mix.size() - 1));

  // The voice as the Amiga plays it: the block, then the loop it was last
  // given, or silence where that is none.
  std::vector<int16_t> expected;
  uint32_t f = 0, end = 8;  // position, 16.16; the block's end, in bytes
  bool playing = true, looped = true;
  int volume = 64;
  for (unsigned n = 0; n < mix.size(); ++n) {
    if (n == 2 * kRow) {
      volume = 48;
      looped = false;
    } else if (n == 4 * kRow) {
      volume = 64;
      looped = true;
      if (!playing)
        f = 4 << 16, playing = true;  // the loop, from its start
    } else if (n == 6 * kRow) {
      looped = false;
    }
    if (playing && (f >> 16) >= end) {
      if (looped)
        f -= 4 << 16;
      else
        playing = false;
    }
    expected.push_back(int16_t(playing ? ((f >> 16) < 4 ? 10 : 20) * volume : 0));
    f += playing ? step : 0;
  }
  EXPECT_EQ(mix, expected);
}

// A note delayed past its row's last tick (ED8 at speed 6) never starts in
// its row. Its period is heard from the first tick of the next row when that
// row has no note, whatever its effect (here C20), and the sample in play
// goes on rather than starting again; a note on the next row, delayed
// again, leaves the old period playing.
struct DelayCase {
  const char* name;
  Cell next;  // the cell of row 2
  unsigned period, volume;  // on row 2
};

void PrintTo(const DelayCase& c, std::ostream* out) { *out << c.name; }

class NoteDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(NoteDelay, PastItsRowIsHeardFromTheNextRowsFirstTick) {
  const DelayCase& c = GetParam();
  ModBuilder mod;
  mod.songLength = 1;
  mod.AddPatterns(1);
  mod.SetSample(0, 1000, 64, 0, 1000);
  mod.SetCell(0, 0, 0, 428, 1, 0, 0);
  mod.SetCell(0, 1, 0, 381, 1, 0xE, 0xD8);
  mod.SetCell(0, 2, 0, c.next.period, c.next.sample, c.next.effect, c.next.parameter);
  LoadModule(mod.Build());
  SongTables tables;
  MakeSongTables(tables);
  static KelvoPlayer player;
  ASSERT_EQ(KelvoStart(&player, &tables.song, kRate), 1);
  std::vector<int16_t> buffer(kRow);
  std::vector<unsigned> periods, volumes;
  uint32_t before = 0;
  for (unsigned t = 0; t < 18; ++t) {
    KelvoMix16(&player, buffer.data(), 1);
    KelvoChannelState state;
    KelvoGetChannel(&player, 0, &state);
    periods.push_back(state.period);
    volumes.push_back(state.volume);
    if (t == 12) {
      EXPECT_GT(player.voices[0].pos, before) << "the sample started again";
    }
    KelvoMix16(&player, buffer.data(), KelvoSamplesLeftInTick(&player));
    before = player.voices[0].pos;
  }
  std::vector<unsigned> expected(12, 428), loud(12, 64);
  expected.resize(18, c.period);
  loud.resize(18, c.volume);
  EXPECT_EQ(periods, expected);
  EXPECT_EQ(volumes, loud);
}

const DelayCase kDelays[] = {
    {"NextRowWithoutANote", {0, 0, 0xC, 0x20}, 381, 32},
    {"NextRowWithADelayedNote", {339, 0, 0xE, 0xD8}, 428, 64},
};

INSTANTIATE_TEST_SUITE_P(Player, NoteDelay, testing::ValuesIn(kDelays), CaseName());

}  // namespace
