// The player through its API, on modules built with the fixture builder and
// loaded by the converter's reader, as kelvo-play loads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Kelvo.h"
#include "song_tables.h"
#include "test.h"

namespace {

// A player on a module loaded into gMod; the tables live as long as it.
struct Playing {
  SongTables tables;
  KelvoPlayer player;
  std::vector<int16_t> buffer = std::vector<int16_t>(8192);

  explicit Playing(const ModBuilder& mod, unsigned rate = 18157) {
    LoadModule(mod.Build());
    MakeSongTables(tables);
    EXPECT_EQ(KelvoStart(&player, &tables.song, rate), 1);
  }
  // Runs one whole tick and returns channel 0's state during it: the state
  // is settled once the tick's first sample has been mixed.
  KelvoChannelState Tick() {
    KelvoMix16(&player, buffer.data(), 1);
    KelvoChannelState state;
    KelvoGetChannel(&player, 0, &state);
    Mix(KelvoSamplesLeftInTick(&player));
    return state;
  }
  void Mix(unsigned count) {
    while (count > 0) {
      unsigned n = count < buffer.size() ? count : unsigned(buffer.size());
      KelvoMix16(&player, buffer.data(), n);
      count -= n;
    }
  }
};

// One pattern, song length 1, one looped 1,000-word sample in slot 0 at
// volume `volume`.
ModBuilder OnePattern(uint8_t volume = 64) {
  ModBuilder mod;
  mod.songLength = 1;
  mod.AddPatterns(1);
  mod.SetSample(0, 1000, volume, 0, 1000);
  return mod;
}

struct Cell {
  unsigned period, sample, effect, parameter;
};

struct EffectCase {
  const char* name;
  uint8_t volume;              // of slot 0
  std::vector<Cell> rows;      // channel 0, from row 0; speed 6
  std::vector<unsigned> volumes, periods;  // on each tick of the last row
};

class Effect : public testing::TestWithParam<EffectCase> {};

TEST_P(Effect, StateOnEachTick) {
  const EffectCase& c = GetParam();
  ModBuilder mod = OnePattern(c.volume);
  for (size_t r = 0; r < c.rows.size(); ++r)
    mod.SetCell(0, int(r), 0, c.rows[r].period, c.rows[r].sample,
                c.rows[r].effect, c.rows[r].parameter);
  Playing play(mod);
  for (size_t skip = 0; skip + 1 < c.rows.size(); ++skip)
    for (int t = 0; t < 6; ++t)
      play.Tick();
  std::vector<unsigned> volumes, periods;
  for (int t = 0; t < 6; ++t) {
    KelvoChannelState state = play.Tick();
    volumes.push_back(state.volume);
    periods.push_back(state.period);
  }
  EXPECT_EQ(volumes, c.volumes);
  EXPECT_EQ(periods, c.periods);
}

// Periods from ProTracker's tables: C-2 428, D-2 381, D#2 360, G-2 285,
// A#3 120, B-3 113, C-2 at finetune -8 453.
const EffectCase kEffects[] = {
    {"Arpeggio", 64, {{428, 1, 0x0, 0x37}},
     {64, 64, 64, 64, 64, 64}, {428, 360, 285, 428, 360, 285}},
    {"PortaUp", 64, {{428, 1, 0x1, 0x02}},
     {64, 64, 64, 64, 64, 64}, {428, 426, 424, 422, 420, 418}},
    {"PortaUpStopsAtB3", 64, {{120, 1, 0x1, 0x04}},
     {64, 64, 64, 64, 64, 64}, {120, 116, 113, 113, 113, 113}},
    {"PortaDownStopsAtC1", 64, {{856, 1, 0x2, 0x05}},
     {64, 64, 64, 64, 64, 64}, {856, 856, 856, 856, 856, 856}},
    {"TonePortaToTarget", 64, {{428, 1, 0, 0}, {381, 0, 0x3, 0x0A}},
     {64, 64, 64, 64, 64, 64}, {428, 418, 408, 398, 388, 381}},
    {"TonePortaKeepsSpeed", 64, {{428, 1, 0, 0}, {381, 0, 0x3, 0x04}, {0, 0, 0x3, 0x00}},
     {64, 64, 64, 64, 64, 64}, {408, 404, 400, 396, 392, 388}},
    {"Vibrato", 64, {{428, 1, 0x4, 0x84}},
     {64, 64, 64, 64, 64, 64}, {428, 428, 433, 435, 433, 428}},
    {"Tremolo", 32, {{428, 1, 0x7, 0x84}},
     {32, 32, 43, 47, 43, 32}, {428, 428, 428, 428, 428, 428}},
    {"VolumeSlideUp", 32, {{428, 1, 0xA, 0x20}},
     {32, 34, 36, 38, 40, 42}, {428, 428, 428, 428, 428, 428}},
    {"VolumeSlideDownStopsAt0", 8, {{428, 1, 0xA, 0x03}},
     {8, 5, 2, 0, 0, 0}, {428, 428, 428, 428, 428, 428}},
    {"SetVolumeAbove64", 32, {{428, 1, 0xC, 0x50}},
     {64, 64, 64, 64, 64, 64}, {428, 428, 428, 428, 428, 428}},
    {"FinePortaOnFirstTick", 64, {{428, 1, 0xE, 0x12}},
     {64, 64, 64, 64, 64, 64}, {426, 426, 426, 426, 426, 426}},
    {"FineVolumeDown", 40, {{428, 1, 0xE, 0xB5}},
     {35, 35, 35, 35, 35, 35}, {428, 428, 428, 428, 428, 428}},
    {"FinetuneWithNote", 64, {{428, 1, 0xE, 0x58}},
     {64, 64, 64, 64, 64, 64}, {453, 453, 453, 453, 453, 453}},
    {"NoteCut", 64, {{428, 1, 0xE, 0xC2}},
     {64, 64, 0, 0, 0, 0}, {428, 428, 428, 428, 428, 428}},
    {"NoteDelay", 64, {{428, 1, 0, 0}, {381, 1, 0xE, 0xD2}},
     {64, 64, 64, 64, 64, 64}, {428, 428, 381, 381, 381, 381}},
    {"InstrumentWithoutNoteSetsVolume", 64, {{428, 1, 0xC, 0x10}, {0, 1, 0, 0}},
     {64, 64, 64, 64, 64, 64}, {428, 428, 428, 428, 428, 428}},
};

INSTANTIATE_TEST_SUITE_P(Player, Effect, testing::ValuesIn(kEffects),
                         [](const testing::TestParamInfo<EffectCase>& info) {
                           return std::string(info.param.name);
                         });

// The sample data actually mixed: the sum of all output magnitudes.
long Loudness(Playing& play, unsigned samples) {
  long sum = 0;
  while (samples > 0) {
    unsigned n = samples < 1000 ? samples : 1000;
    KelvoMix16(&play.player, play.buffer.data(), n);
    for (unsigned i = 0; i < n; ++i)
      sum += play.buffer[i] < 0 ? -play.buffer[i] : play.buffer[i];
    samples -= n;
  }
  return sum;
}

TEST(Player, SlotsPastTheTableAndWithoutDataPlaySilence) {
  // Slot 0 has no data and slot 1 has; cells name slots 0, 1's neighbour
  // past the table's end (slot 30) and, with the table cut, slot 1 itself.
  ModBuilder mod;
  mod.songLength = 1;
  mod.AddPatterns(1);
  mod.SetSample(1, 100, 64, 0, 100);
  mod.SetCell(0, 0, 0, 428, 1, 0, 0);   // slot 0: no data
  mod.SetCell(0, 0, 1, 428, 31, 0, 0);  // slot 30: past the table
  Playing play(mod);
  EXPECT_EQ(Loudness(play, 20000), 0);
  KelvoChannelState state;
  KelvoGetChannel(&play.player, 1, &state);
  EXPECT_EQ(state.slot, -1);
  EXPECT_EQ(state.period, 0u);

  mod.SetCell(0, 0, 2, 428, 2, 0, 0);  // slot 1, which has data
  Playing cut(mod);
  EXPECT_GT(Loudness(cut, 2000), 0);
  cut.tables.song.sampleCount = 1;  // as if the table ended before slot 1
  ASSERT_EQ(KelvoStart(&cut.player, &cut.tables.song, 18157), 1);
  EXPECT_EQ(Loudness(cut, 20000), 0);
}

TEST(Player, RefusesRatesOutsideItsRangeAndStaysSilent) {
  ModBuilder mod = OnePattern();
  mod.SetCell(0, 0, 0, 428, 1, 0, 0);
  Playing play(mod);
  for (unsigned rate : {0u, 999u, 65536u}) {
    EXPECT_EQ(KelvoStart(&play.player, &play.tables.song, rate), 0) << rate;
    EXPECT_EQ(Loudness(play, 1000), 0) << rate;
  }
  EXPECT_EQ(KelvoStart(&play.player, &play.tables.song, 1000), 1);
  EXPECT_EQ(KelvoStart(&play.player, &play.tables.song, 65535), 1);
  EXPECT_GT(Loudness(play, 1000), 0);
}

TEST(Player, EndsAtF00OrWhereTheSongComesBack) {
  // Row 2 jumps back to row 0 of the same position: played from already.
  ModBuilder back = OnePattern();
  back.SetCell(0, 0, 0, 428, 1, 0xF, 0x01);  // speed 1: a tick a row
  back.SetCell(0, 2, 0, 0, 0, 0xD, 0x00);
  back.songLength = 1;
  Playing play(back);
  for (int t = 0; t < 3; ++t) {
    play.Tick();
    EXPECT_FALSE(KelvoEnded(&play.player)) << t;
  }
  play.Tick();  // it would read row 0 again
  EXPECT_TRUE(KelvoEnded(&play.player));
  EXPECT_EQ(Loudness(play, 2000), 0);  // it stops: silence follows

  ModBuilder stop = OnePattern();
  stop.SetCell(0, 0, 0, 428, 1, 0, 0);
  stop.SetCell(0, 1, 0, 0, 0, 0xF, 0x00);
  Playing f00(stop);
  KelvoSetLoop(&f00.player, 1);
  for (int t = 0; t < 6; ++t)
    f00.Tick();
  EXPECT_FALSE(KelvoEnded(&f00.player));
  f00.Tick();  // row 1, with F00
  EXPECT_TRUE(KelvoEnded(&f00.player));
  // Looping, the row plays out and the song goes on from its first row.
  for (int t = 0; t < 6; ++t)
    f00.Tick();
  KelvoPosition position;
  KelvoGetPosition(&f00.player, &position);
  EXPECT_EQ(position.order, 0u);
  EXPECT_EQ(position.row, 0u);
  EXPECT_GT(Loudness(f00, 2000), 0);
}

// Every tick starts within one sample of its ideal time, mixrate x 2.5 / BPM
// samples after the one before, over 10 minutes of play at any BPM.
TEST(Player, TicksStartWithinOneSampleOfTheirTime) {
  struct Rate {
    unsigned rate, bpmStep;
  };
  // Every BPM at the lowest rate; a spread of them at the handheld's rates.
  for (Rate r : {Rate{1000, 1}, Rate{18157, 37}, Rate{31536, 55}}) {
    for (unsigned bpm = 32; bpm <= 255; bpm += r.bpmStep) {
      ModBuilder mod = OnePattern();
      mod.SetCell(0, 0, 0, 0, 0, 0xF, bpm);
      Playing play(mod, r.rate);
      KelvoSetLoop(&play.player, 1);
      // Times are counted in 1 / (250 x BPM) samples. The first tick runs
      // at the starting 125 BPM (its length is set before its F command
      // runs), every later one at `bpm`.
      const uint64_t scale = 250u * bpm;
      const uint64_t first = uint64_t(r.rate) * 5 * bpm;
      const uint64_t later = uint64_t(r.rate) * 5 * 125;
      uint64_t mixed = 0;
      const uint64_t ticks = uint64_t(600) * bpm * 2 / 5;  // 10 minutes
      for (uint64_t k = 0; k <= ticks; ++k) {
        // Tick k starts at sample `mixed`; its ideal start, x scale:
        const uint64_t ideal = k == 0 ? 0 : first + (k - 1) * later;
        const int64_t error = int64_t(mixed * scale) - int64_t(ideal);
        const int64_t magnitude = error < 0 ? -error : error;
        if (magnitude >= int64_t(scale)) {
          ADD_FAILURE() << "rate " << r.rate << ", " << bpm << " BPM: tick " << k
                        << " starts at sample " << mixed << ", "
                        << double(error) / double(scale) << " from its time";
          break;
        }
        KelvoMix16(&play.player, play.buffer.data(), 1);
        const unsigned left = KelvoSamplesLeftInTick(&play.player);
        play.Mix(left);
        mixed += 1 + left;
      }
    }
  }
}

}  // namespace
