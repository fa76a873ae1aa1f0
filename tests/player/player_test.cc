// The player through its API, on modules built with the fixture builder and
// loaded by the converter's reader, as kelvo-play loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Kelvo.h"
extern "C" {
#include "kelvo_internal.h"  // KelvoMixVoice, one voice alone
}
#include "player_fixture.h"
#include "test.h"

namespace {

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

// A tick's length, worked out by a table of reciprocals, must be the long
// division's for every rate the player takes and every BPM Fxx sets: rate x
// 2.5 / BPM in whole samples and 32 bits of fraction, the fraction rounded up.
TEST(Player, TickLengthsAreTheDivisionsForEveryRateAndBpm) {
  for (unsigned bpm = 32; bpm <= 255; ++bpm) {
    for (uint32_t rate = KELVO_MIN_RATE; rate <= KELVO_MAX_RATE; ++rate) {
      const uint64_t numerator = (uint64_t(rate) * 5) << 32;
      const uint64_t denominator = 2 * bpm;
      const uint64_t want = (numerator + denominator - 1) / denominator;
      uint32_t length = 0, fraction = 0;
      KelvoTickLength(rate, bpm, &length, &fraction);
      if (length != uint32_t(want >> 32) || fraction != uint32_t(want)) {
        FAIL() << "rate " << rate << ", " << bpm << " BPM: " << length << " + " << fraction
               << " / 2^32 samples, not " << (want >> 32) << " + " << uint32_t(want);
      }
    }
  }
}

// Cells are read a word at a time where they start one: patterns that start
// off a word, as a game's header may place them, play the same to the bit,
// with a note past the header's notes, which plays as none, and an effect
// byte whose high nibble is set, which plays as the effect of its low one.
TEST(Player, PatternsOffAWordPlayAsThoseOnOne) {
  ModBuilder mod = TwoPositions();
  mod.SetCell(0, 2, 2, 428, 2, 0x4, 0x47);
  mod.SetCell(1, 3, 3, 214, 1, 0xA, 0x04);
  LoadModule(mod.Build());
  SongTables tables;
  MakeSongTables(tables);
  const size_t count = tables.module.info.patternCount;
  std::vector<uint32_t> words(count * 1024 / 4 + 1);  // a byte more, and over
  struct Placing {
    size_t shift;    // bytes past a word's start
    uint8_t note;    // row 4, channel 1's note: none
    uint8_t effect;  // row 8, channel 0's effect byte: Cxx
  };
  const Placing placings[] = {{0, 62, 0xAC}, {1, 62, 0xAC}, {0, 63, 0x0C}};
  std::vector<int16_t> renders[3];
  for (size_t k = 0; k < 3; ++k) {
    uint8_t* base = reinterpret_cast<uint8_t*>(words.data()) + placings[k].shift;
    std::vector<const uint8_t*> table(count);
    for (size_t p = 0; p < count; ++p) {
      std::memcpy(base + p * 1024, tables.module.patternTable[p], 1024);
      table[p] = base + p * 1024;
    }
    base[4 * 16 + 1 * 4] = placings[k].note;
    base[8 * 16 + 0 * 4 + 2] = placings[k].effect;
    base[8 * 16 + 0 * 4 + 3] = 20;
    ST_MOD_HEADER module = tables.module;
    module.patternTable = table.data();
    const KelvoSong song = {&module, tables.song.sampleCount};
    KelvoPlayer player;
    ASSERT_EQ(KelvoStart(&player, &song, 18157), 1);
    renders[k] = Render(player, 300000);
  }
  EXPECT_TRUE(SameSamples(renders[1], renders[0]));
  EXPECT_TRUE(SameSamples(renders[2], renders[0]));
}

// ---- Song control ----

TEST(SongControl, PauseHoldsTheSongAndResumeGoesOnWhereItWas) {
  Playing plain(TwoPositions());
  const std::vector<int16_t> reference = Render(plain.player, 30000);
  Playing paused(TwoPositions());
  std::vector<int16_t> out = Render(paused.player, 10000);
  KelvoPause(&paused.player);
  KelvoPosition before, after;
  KelvoGetPosition(&paused.player, &before);
  EXPECT_EQ(Render(paused.player, 5000), std::vector<int16_t>(5000, 0));
  KelvoGetPosition(&paused.player, &after);
  EXPECT_EQ(before.row, after.row);
  EXPECT_EQ(before.tick, after.tick);
  KelvoResume(&paused.player);
  const std::vector<int16_t> rest = Render(paused.player, 20000);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, reference);
}

TEST(SongControl, StopSilencesAndJumpPlaysFromAPosition) {
  Playing play(TwoPositions());
  Render(play.player, 5000);
  KelvoStop(&play.player);
  EXPECT_EQ(Render(play.player, 3000), std::vector<int16_t>(3000, 0));
  EXPECT_EQ(KelvoJump(&play.player, 2), 0);  // past the song: no change
  EXPECT_EQ(Render(play.player, 100), std::vector<int16_t>(100, 0));
  ASSERT_EQ(KelvoJump(&play.player, 1), 1);
  Render(play.player, 1);
  KelvoPosition position;
  KelvoGetPosition(&play.player, &position);
  EXPECT_EQ(position.order, 1u);
  EXPECT_EQ(position.row, 0u);
  EXPECT_EQ(position.tick, 0u);
  KelvoChannelState state;
  KelvoGetChannel(&play.player, 0, &state);
  EXPECT_EQ(state.period, 214u);  // the position's own note
  EXPECT_FALSE(KelvoEnded(&play.player));
}

// `count` frames of `player`, mono or stereo (two values a frame).
std::vector<int16_t> RenderIn(KelvoPlayer& player, bool stereo, unsigned count) {
  if (!stereo)
    return Render(player, count);
  std::vector<int16_t> out(2 * count);
  KelvoMix16Stereo(&player, out.data(), count);
  return out;
}

// A value of a render at full gain, as the same render gives it at `gain`
// (of 256). In stereo each side is twice its sum, so the sum is scaled.
int16_t Scaled(int16_t value, int32_t gain, bool stereo) {
  return static_cast<int16_t>(stereo ? 2 * ((value / 2 * gain) >> 8) : (value * gain) >> 8);
}

TEST(SongControl, VolumeScalesTheSong) {
  for (bool stereo : {false, true}) {
    Playing full(TwoPositions());
    const std::vector<int16_t> reference = RenderIn(full.player, stereo, 20000);
    for (unsigned volume : {KELVO_FULL_VOLUME / 2u, 160u}) {
      Playing scaled(TwoPositions());
      KelvoSetVolume(&scaled.player, volume);
      const std::vector<int16_t> out = RenderIn(scaled.player, stereo, 20000);
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], Scaled(reference[i], int32_t(volume), stereo))
            << "stereo " << stereo << ", volume " << volume << ", at " << i;
      KelvoSetVolume(&scaled.player, 0);
      EXPECT_EQ(RenderIn(scaled.player, stereo, 1000),
                std::vector<int16_t>(stereo ? 2000 : 1000, 0));
    }
  }
}

// In mono and in stereo, at full volume and below it.
TEST(SongControl, SwitchingFadesOutThenStartsTheNewSongFadingIn) {
  for (bool stereo : {false, true}) {
    for (int32_t volume : {int32_t(KELVO_FULL_VOLUME), int32_t(160)}) {
      SCOPED_TRACE(std::string(stereo ? "stereo" : "mono") + ", volume " +
                   std::to_string(volume));
      const size_t width = stereo ? 2 : 1;
      // The new song is this module's own first position, as a song of one.
      // (One module is loaded at a time: all three players play its tables.)
      Playing a(TwoPositions());
      const std::vector<int16_t> aRef = RenderIn(a.player, stereo, 40000);
      ST_MOD_HEADER firstPosition = a.tables.module;
      firstPosition.songLength = 1;
      const KelvoSong songB = {&firstPosition, a.tables.song.sampleCount};
      static KelvoPlayer b;
      ASSERT_EQ(KelvoStart(&b, &songB, 18157), 1);
      const std::vector<int16_t> bRef = RenderIn(b, stereo, 40000);

      static KelvoPlayer play;
      ASSERT_EQ(KelvoStart(&play, &a.tables.song, 18157), 1);
      KelvoSetVolume(&play, unsigned(volume));
      const size_t at = 10000;
      std::vector<int16_t> out = RenderIn(play, stereo, at);
      ASSERT_EQ(KelvoSwitchSong(&play, &songB), 1);
      const std::vector<int16_t> rest = RenderIn(play, stereo, 30000);
      out.insert(out.end(), rest.begin(), rest.end());

      // Each fade takes the gain from 256 to 0 or back in steps of 4 a
      // sample (256 over 4 ms: 72 samples at this rate), 64 samples. The
      // new song's first row comes a handheld frame (304 samples at this
      // rate) less one after the switch: from there on, past its own fade
      // in, it is sample for sample the new song's render, at the song's
      // volume.
      const size_t fade = 64, start = at + 303;
      for (size_t j = fade * width; j < 20000 * width; ++j)
        ASSERT_EQ(out[start * width + j], Scaled(bRef[j], volume, stereo))
            << "not the new song at " << j / width << " past its start";
      // Before it, the old song fading out to silence...
      for (size_t i = at; i < start; ++i) {
        const int32_t fadeGain = std::max<int32_t>(0, 256 - 4 * int32_t(i - at));
        for (size_t k = 0; k < width; ++k)
          ASSERT_EQ(out[i * width + k],
                    Scaled(aRef[i * width + k], (fadeGain * volume) >> 8, stereo))
              << i;
      }
      // ...and the new song fading in.
      for (size_t j = 0; j < fade; ++j)
        for (size_t k = 0; k < width; ++k)
          ASSERT_EQ(out[(start + j) * width + k],
                    Scaled(bRef[j * width + k], (4 * int32_t(j) * volume) >> 8, stereo))
              << j;
    }
  }
}

// The handheld's mix fades each stream's sample of the song, (sample x
// gain) >> 8, the gain going down by the rate's fade step a sample from the
// call after the switch on, to silence; the new song is started where
// every format starts it, at the end of the chunk of 64 samples (from the
// call's start or a tick's) in which the old one reaches silence, and its
// first row comes a frame (a call here) less one sample after the
// switch, fading in the same way, then playing sample for sample its own render. After each call
// its state is the 16-bit mix's, byte for byte. Switched after 10 calls,
// the fade ends a chunk; after 1, a tick starts within the fade, which
// ends a chunk too.
TEST(SongControl, TheHandheldsMixFadesEachStreamAndSwitchesWhereTheOthersDo) {
  Playing a(TwoPositions());
  ST_MOD_HEADER firstPosition = a.tables.module;
  firstPosition.songLength = 1;
  const KelvoSong songB = {&firstPosition, a.tables.song.sampleCount};
  const unsigned call = 304;
  const int step = (256 + 18157 / 250 - 1) / (18157 / 250);  // 4
  const unsigned fade = 256 / step;
  // A's samples and B's; `mono`, when given, mixes alongside in 16 bits.
  auto render = [call](KelvoPlayer& player, unsigned calls, KelvoPlayer* mono) {
    std::array<std::vector<int8_t>, 2> out;
    out[0].resize(call * calls);
    out[1].resize(call * calls);
    std::vector<int16_t> mono16(call);
    for (unsigned c = 0; c < calls; ++c) {
      KelvoMix8Pair(&player, &out[0][call * c], &out[1][call * c], call);
      if (mono) {
        KelvoMix16(mono, mono16.data(), call);
        EXPECT_EQ(memcmp(mono, &player, sizeof player), 0) << "the states part at call " << c;
      }
    }
    return out;
  };
  static KelvoPlayer b;
  ASSERT_EQ(KelvoStart(&b, &songB, 18157), 1);
  const auto bRef = render(b, 20, nullptr);
  const auto aRef = render(a.player, 40, nullptr);

  for (unsigned before : {10u, 1u}) {
    SCOPED_TRACE(testing::Message() << "switched after " << before << " calls");
    static KelvoPlayer play, mono;
    ASSERT_EQ(KelvoStart(&play, &a.tables.song, 18157), 1);
    ASSERT_EQ(KelvoStart(&mono, &a.tables.song, 18157), 1);
    render(play, before, &mono);
    // The next tick, from the switch's call's start: within the fade after
    // one call.
    const unsigned tick = KelvoSamplesLeftInTick(&play);
    ASSERT_EQ(tick > 0 && tick < fade, before == 1) << "not the case meant";
    const unsigned start = call - 1;  // a handheld frame less one
    ASSERT_EQ(KelvoSwitchSong(&play, &songB), 1);
    ASSERT_EQ(KelvoSwitchSong(&mono, &songB), 1);
    const auto rest = render(play, 21, &mono);
    unsigned faded = 0;  // samples the fades changed
    for (unsigned stream = 0; stream < 2; ++stream) {
      for (unsigned i = 0; i < start; ++i) {
        // The old song fading out, then silent.
        const int8_t old = aRef[stream][call * before + i];
        const int gain = i < fade ? 256 - step * static_cast<int>(i) : 0;
        ASSERT_EQ(rest[stream][i], (old * gain) >> 8) << stream << " " << i;
        faded += i < fade && rest[stream][i] != old;
      }
      // Then the new song, from its start: fading in, then its own render.
      for (unsigned i = 0; i < 20 * call - start; ++i) {
        const int gain = i < fade ? step * static_cast<int>(i) : 256;
        ASSERT_EQ(rest[stream][start + i], (bRef[stream][i] * gain) >> 8) << stream << " " << i;
        faded += i < fade && rest[stream][start + i] != bRef[stream][i];
      }
    }
    EXPECT_GT(faded, fade) << "the songs did not fade";
  }
}

// At every rate the fade takes its own number of chunks (at 31,536 Hz,
// 44,100 and 64,000 it takes 86, 128 and 256 samples, in steps of 3, 2 and
// 1: two chunks to four), and in calls of any length a chunk may end at a
// call's end: the handheld's mix ends a segment of a fade out only at the
// end of the chunk in which it reaches silence, which it counts as the
// other formats do, from the call's start or a tick's. After every call
// its state is the 16-bit mix's, byte for byte, the new song started on
// the same sample; each stream is the old song's render fading out,
// silence, then, from a handheld frame's samples less one after the
// switch on (at 4,000 Hz, where that is shorter than the fade out to its
// chunk's end, that and one more), the new song's fading in, each sample at its gain,
// however the calls cut the stream. Switched after one call and after
// several, at several points of a tick.
TEST(SongControl, TheHandheldsMixStartsTheNextSongWhereTheOthersDoAtEveryRate) {
  Playing a(TwoPositions());
  ST_MOD_HEADER firstPosition = a.tables.module;
  firstPosition.songLength = 1;
  const KelvoSong songB = {&firstPosition, a.tables.song.sampleCount};
  // Calls the length of a frame at 18,157 and 31,536 Hz, of a chunk, of
  // some fades and one more, and of mixed lengths.
  const std::vector<std::vector<unsigned>> callLengths = {
      {304}, {528}, {64}, {38}, {65}, {87}, {129}, {37, 91, 200, 5}, {1, 63, 86, 128, 17}};
  const unsigned calls = 24;  // the references' length, in calls of 528 samples
  // The song's streams in one call of `count` samples.
  auto render = [](KelvoPlayer& player, unsigned count) {
    std::array<std::vector<int8_t>, 2> out{std::vector<int8_t>(count), std::vector<int8_t>(count)};
    KelvoMix8Pair(&player, out[0].data(), out[1].data(), count);
    return out;
  };
  // The rates, and the samples from the switch to the new song's first row.
  const std::pair<unsigned, unsigned> rates[] = {
      {4000, 80}, {10512, 175}, {18157, 303}, {31536, 527}, {44100, 738}, {64000, 1071}};
  for (const auto& [rate, wait] : rates) {
    const int step = int(256 + rate / 250 - 1) / int(rate / 250);
    static KelvoPlayer aAlone, bAlone;
    ASSERT_EQ(KelvoStart(&aAlone, &a.tables.song, rate), 1);
    ASSERT_EQ(KelvoStart(&bAlone, &songB, rate), 1);
    const auto aRef = render(aAlone, (11 + calls) * 528);
    const auto bRef = render(bAlone, calls * 528);
    for (const std::vector<unsigned>& lengths : callLengths) {
      for (unsigned before : {1u, 5u, 11u}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, calls of " << lengths[0]
                                        << "..., switched after " << before << " calls");
        static KelvoPlayer pair, mono;
        ASSERT_EQ(KelvoStart(&pair, &a.tables.song, rate), 1);
        ASSERT_EQ(KelvoStart(&mono, &a.tables.song, rate), 1);
        std::array<std::vector<int8_t>, 2> out;
        unsigned switched = 0;
        for (unsigned c = 0; c <= before || out[0].size() < switched + wait + 1000; ++c) {
          if (c == before) {
            switched = unsigned(out[0].size());
            ASSERT_EQ(KelvoSwitchSong(&pair, &songB), 1);
            ASSERT_EQ(KelvoSwitchSong(&mono, &songB), 1);
          }
          const unsigned n = lengths[c % lengths.size()];
          const auto streams = render(pair, n);
          std::vector<int16_t> out16(n);
          KelvoMix16(&mono, out16.data(), n);
          ASSERT_EQ(memcmp(&pair, &mono, sizeof pair), 0) << "the states part at call " << c;
          for (unsigned k = 0; k < 2; ++k)
            out[k].insert(out[k].end(), streams[k].begin(), streams[k].end());
        }
        ASSERT_EQ(pair.module, &firstPosition) << "the new song never began";
        // The new song from its first row, a frame after the switch.
        auto fadingIn = [&](unsigned from) {
          for (unsigned k = 0; k < 2; ++k)
            for (unsigned j = 0; from + j < out[k].size(); ++j)
              if (out[k][from + j] != (bRef[k][j] * std::min(256, step * int(j))) >> 8)
                return false;
          return true;
        };
        const unsigned start = switched + wait;
        ASSERT_TRUE(fadingIn(start)) << "no new song fading in from its first row on time";
        for (unsigned k = 0; k < 2; ++k)
          for (unsigned i = 0; i < start; ++i) {
            const int gain = i < switched ? 256 : std::max(0, 256 - step * int(i - switched));
            ASSERT_EQ(out[k][i], (aRef[k][i] * gain) >> 8) << "stream " << k << ", sample " << i;
          }
      }
    }
  }
}

// A change of songs leaves none of the old song's voices on: each channel
// of the new one starts as at a fresh start of it. The new song is the
// module's second position alone, whose channel 1 starts only at its row
// 4; the old one has played it since its own row 4. In the handheld's mix
// and in the 16-bit one.
TEST(SongControl, TheNewSongsChannelsStartAsAtAFreshStart) {
  Playing a(TwoPositions());
  static const uint8_t secondPosition[] = {1};
  ST_MOD_HEADER second = a.tables.module;
  second.orderTable = secondPosition;
  second.songLength = 1;
  const KelvoSong songB = {&second, a.tables.song.sampleCount};
  const unsigned call = 304, before = 40;  // past the old song's row 4
  for (bool pair : {false, true}) {
    SCOPED_TRACE(pair ? "the handheld's mix" : "the 16-bit mix");
    static KelvoPlayer play, fresh;
    std::vector<int8_t> a8(call), b8(call);
    std::vector<int16_t> out16(call);
    auto mix = [&](KelvoPlayer& player) {
      if (pair)
        KelvoMix8Pair(&player, a8.data(), b8.data(), call);
      else
        KelvoMix16(&player, out16.data(), call);
    };
    ASSERT_EQ(KelvoStart(&play, &a.tables.song, 18157), 1);
    ASSERT_EQ(KelvoStart(&fresh, &songB, 18157), 1);
    for (unsigned c = 0; c < before; ++c)
      mix(play);
    KelvoChannelState old;
    KelvoGetChannel(&play, 1, &old);
    ASSERT_TRUE(old.playing) << "not the case meant";
    ASSERT_EQ(KelvoSwitchSong(&play, &songB), 1);
    // The fade out, the new song's start and, on the call's last sample,
    // its first row.
    mix(play);
    ASSERT_EQ(play.module, &second) << "the new song never began";
    mix(play);   // on into its first tick
    mix(fresh);  // as far into it, but for a sample
    for (unsigned c = 0; c < KELVO_CHANNELS; ++c) {
      KelvoChannelState got, want;
      KelvoGetChannel(&play, c, &got);
      KelvoGetChannel(&fresh, c, &want);
      EXPECT_EQ(got.slot, want.slot) << "channel " << c;
      EXPECT_EQ(got.volume, want.volume) << "channel " << c;
      EXPECT_EQ(got.period, want.period) << "channel " << c;
      EXPECT_EQ(got.playing, want.playing) << "channel " << c;
    }
  }
}

// ---- The mono mixer ----

// The mono mix sums the channels in its own way (two samples to a word, a
// loop followed inside a run); it must give the same sums as each voice
// mixed alone, and leave each voice where that leaves it. Voices of every
// kind: long blocks (past 32 KiB), loops that end the block and loops
// elsewhere, from the block's start or round the block (as after a sample
// offset), loops shorter than a step, silent, waiting and stopped ones.
TEST(Mixer, MonoSumsAreEachVoiceMixedAloneToTheBit) {
  static std::vector<int8_t> bytes(80000);
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int8_t& b : bytes)
    b = static_cast<int8_t>(next(256) - 128);
  auto randomVoice = [&](KelvoVoice& v, int round) {
    const uint32_t length = 1 + next(round % 4 == 0 ? 70000 : 600);
    const uint32_t start = next(static_cast<uint32_t>(bytes.size()) - length);
    v = KelvoVoice();
    v.data = bytes.data() + start;
    v.length = length;
    v.pos = next(length);
    v.frac = next(65536);
    v.step = next(8) == 0 ? next(40) << 16 : 2000 + next(3 << 16);
    if (next(4) == 0) {  // whole quarters: positions land on the block's end
      v.frac = 0;
      v.step = (1 + next(8)) << 14;
    }
    if (next(32) == 0)  // a sound at an absurd rate: hundreds of bytes a sample
      v.step = (300 + next(1000)) << 16 | next(65536);
    v.volume = static_cast<int32_t>(next(8) == 0 ? 0 : next(65));
    switch (next(6)) {
      case 0:  // plays once
        break;
      case 1: {  // a loop that ends the block
        const uint32_t loop = 1 + next(length);
        v.loopData = v.data + length - loop;
        v.loopLength = loop;
        break;
      }
      case 2: {  // one that ends it and starts before it, as after an offset
        const uint32_t before = 1 + next(start < 500 ? start + 1 : 500);
        v.loopData = v.data - (before <= start ? before : start);
        v.loopLength = length + static_cast<uint32_t>(v.data - v.loopData);
        break;
      }
      case 3:  // a loop elsewhere
        v.loopData = bytes.data() + next(1000);
        v.loopLength = 1 + next(3000);
        break;
      case 4:  // one from the block's start, as a sample looped from its start
        v.loopData = v.data;
        v.loopLength = 1 + next(length);
        break;
      default:  // a short loop, perhaps shorter than a step
        v.loopData = v.data + length - (length < 4 ? length : 4);
        v.loopLength = length < 4 ? length : 4;
        break;
    }
    const uint32_t state = next(10);
    v.state = state == 0 ? KELVO_VOICE_OFF : state == 1 ? KELVO_VOICE_WAITING
                                                        : KELVO_VOICE_PLAYING;
  };
  for (int round = 0; round < 300; ++round) {
    Playing play(OnePattern());  // silent: the voices below play alone
    // A third of the rounds add two sound effects, which may end on the
    // way; their sum and the song's are clamped. Odd rounds mix 8 bits.
    const bool sounds = round % 3 == 0, narrow = round % 2 == 1;
    KelvoVoice voices[KELVO_CHANNELS], sfx[KELVO_SFX_VOICES];
    for (KelvoVoice& v : voices)
      randomVoice(v, round);
    for (KelvoVoice& v : sfx) {
      randomVoice(v, round);
      v.state = sounds ? KELVO_VOICE_PLAYING : KELVO_VOICE_OFF;
    }
    std::copy(voices, voices + KELVO_CHANNELS, play.player.voices);
    std::copy(sfx, sfx + KELVO_SFX_VOICES, play.player.sfx);
    // A silent voice moves on by whole chunks at once: its twin at volume
    // 1, mixed sample by sample, must end where it does.
    KelvoVoice twins[KELVO_CHANNELS];
    for (int c = 0; c < KELVO_CHANNELS; ++c) {
      twins[c] = voices[c];
      twins[c].volume = 1;
    }
    play.player.samplesLeft = 1u << 30;  // no tick in between
    // The handheld's two streams, from the same voices, at a song volume
    // below full in some rounds: against each voice mixed alone at its
    // volume as the pair mix scales it.
    Playing pair(OnePattern());
    std::copy(voices, voices + KELVO_CHANNELS, pair.player.voices);
    std::copy(sfx, sfx + KELVO_SFX_VOICES, pair.player.sfx);
    pair.player.samplesLeft = 1u << 30;
    const unsigned songVolume =
        round % 5 == 4 ? next(257) : static_cast<unsigned>(KELVO_FULL_VOLUME);
    KelvoSetVolume(&pair.player, songVolume);
    KelvoVoice alone[KELVO_CHANNELS], aloneSfx[KELVO_SFX_VOICES];
    for (int c = 0; c < KELVO_CHANNELS; ++c) {
      alone[c] = voices[c];
      alone[c].volume = (voices[c].volume * static_cast<int32_t>(songVolume)) >> 8;
    }
    std::copy(sfx, sfx + KELVO_SFX_VOICES, aloneSfx);
    unsigned total = 0;
    while (total < 3000) {
      const unsigned n = 1 + next(round % 4 < 2 ? 7 : 700);
      std::vector<int32_t> sums(n, 0), extra(n, 0);
      {
        std::vector<std::vector<int32_t>> each(KELVO_CHANNELS + KELVO_SFX_VOICES,
                                               std::vector<int32_t>(n, 0));
        std::vector<int32_t> volumes;
        for (int c = 0; c < KELVO_CHANNELS; ++c)
          KelvoMixVoice(&alone[c], each[c].data(), n);
        for (int k = 0; k < KELVO_SFX_VOICES; ++k) {
          volumes.push_back(aloneSfx[k].volume);
          KelvoMixVoice(&aloneSfx[k], each[KELVO_CHANNELS + k].data(), n);
        }
        std::vector<int8_t> gotA(n), gotB(n), wantA(n), wantB(n);
        for (unsigned i = 0; i < n; ++i) {
          // Half an effect's level: (sample + 128) x volume / 256, less the
          // volume's half, in both streams.
          int32_t effects = 0;
          for (int k = 0; k < KELVO_SFX_VOICES; ++k)
            effects += ((each[KELVO_CHANNELS + k][i] + 128 * volumes[k]) >> 8) - (volumes[k] >> 1);
          wantA[i] = static_cast<int8_t>(
              std::clamp((each[0][i] >> 7) + (each[3][i] >> 7) + effects, -128, 127));
          wantB[i] = static_cast<int8_t>(
              std::clamp((each[1][i] >> 7) + (each[2][i] >> 7) + effects, -128, 127));
        }
        KelvoMix8Pair(&pair.player, gotA.data(), gotB.data(), n);
        ASSERT_EQ(gotA, wantA) << "round " << round << " at sample " << total << ", stream A";
        ASSERT_EQ(gotB, wantB) << "round " << round << " at sample " << total << ", stream B";
      }
      for (KelvoVoice& v : voices)
        KelvoMixVoice(&v, sums.data(), n);
      for (KelvoVoice& v : sfx)
        KelvoMixVoice(&v, extra.data(), n);
      std::vector<int32_t> scratch(n);
      for (KelvoVoice& v : twins)
        KelvoMixVoice(&v, scratch.data(), n);
      std::vector<int16_t> want(n), got(n);
      for (unsigned i = 0; i < n; ++i)
        want[i] = static_cast<int16_t>(std::clamp(sums[i] + extra[i], -32768, 32767));
      if (narrow) {
        std::vector<int8_t> bytes8(n);
        KelvoMix8(&play.player, bytes8.data(), n);
        for (unsigned i = 0; i < n; ++i) {
          got[i] = static_cast<int16_t>(bytes8[i]);
          want[i] = static_cast<int16_t>(want[i] >> 8);
        }
      } else {
        KelvoMix16(&play.player, got.data(), n);
      }
      ASSERT_EQ(got, want) << "round " << round << " at sample " << total;
      total += n;
    }
    auto same = [](const KelvoVoice& a, const KelvoVoice& b) {
      return a.data == b.data && a.length == b.length && a.pos == b.pos &&
             a.frac == b.frac && a.state == b.state;
    };
    for (int c = 0; c < KELVO_CHANNELS; ++c) {
      ASSERT_TRUE(same(play.player.voices[c], voices[c])) << "round " << round << " voice " << c;
      ASSERT_TRUE(same(voices[c], twins[c])) << "round " << round << " twin " << c;
    }
    for (int k = 0; k < KELVO_SFX_VOICES; ++k)
      ASSERT_TRUE(same(play.player.sfx[k], sfx[k])) << "round " << round << " effect " << k;
    for (int c = 0; c < KELVO_CHANNELS; ++c)
      ASSERT_TRUE(same(pair.player.voices[c], voices[c])) << "round " << round << " pair " << c;
    for (int k = 0; k < KELVO_SFX_VOICES; ++k)
      ASSERT_TRUE(same(pair.player.sfx[k], sfx[k])) << "round " << round << " pair effect " << k;
  }
}

// Each channel's step is the Amiga clock over its period, rounded: worked
// out by a table of reciprocals where periods usually are, which must give
// the division's result for every period at every rate.
TEST(Mixer, StepsAreTheDivisionsResultForEveryPeriod) {
  for (unsigned rate : {1000u, 10512u, 18157u, 31536u, 44100u, 65535u}) {
    Playing play(OnePattern(), rate);
    KelvoPlayer& p = play.player;
    for (unsigned period = 0; period <= 0xFFFF; ++period) {
      p.channels[0].outPeriod = static_cast<uint16_t>(period);
      p.voices[0].period = static_cast<uint16_t>(period + 1);  // a new period
      KelvoUpdateVoices(&p);
      const uint32_t want = period ? (p.clockStep + period / 2) / period : 0;
      ASSERT_EQ(p.voices[0].step, want) << "rate " << rate << " period " << period;
    }
  }
}

// Stereo is the Amiga's: channels 0 and 3 on the left, 1 and 2 on the
// right, each side twice its channels' sum, so that a channel alone is as
// loud on its side as in the mono mix's two sides together.
TEST(Mixer, StereoSidesAreTheAmigasAtTwiceTheMonoSum) {
  for (int c = 0; c < KELVO_CHANNELS; ++c) {
    ModBuilder mod = OnePattern();
    mod.SetCell(0, 0, c, 428, 1, 0, 0);
    Playing mono(mod);
    const std::vector<int16_t> sum = Render(mono.player, 5000);
    static KelvoPlayer stereo;
    ASSERT_EQ(KelvoStart(&stereo, &mono.tables.song, 18157), 1);
    std::vector<int16_t> frames(2 * sum.size());
    KelvoMix16Stereo(&stereo, frames.data(), unsigned(sum.size()));
    const size_t side = c == 0 || c == 3 ? 0 : 1;
    std::vector<int16_t> want(frames.size(), 0);
    for (size_t i = 0; i < sum.size(); ++i)
      want[2 * i + side] = static_cast<int16_t>(2 * sum[i]);
    EXPECT_TRUE(SameSamples(frames, want)) << "channel " << c;
  }
}

// ---- Sound effects ----

TEST(Sounds, PlayAtTheirRateOverSilenceAndEndOnce) {
  static const int8_t bytes[] = {10, -20, 30, -40, 50, -60, 70, -80};
  const KelvoSound once = {bytes, 8, 0, 0, 0};
  Playing play(OnePattern());  // an empty pattern: the song is silent
  const int handle = KelvoPlaySoundAtRate(&play.player, &once, 18157, 64);
  ASSERT_NE(handle, 0);
  EXPECT_TRUE(KelvoSoundPlaying(&play.player, handle));
  const std::vector<int16_t> out = Render(play.player, 12);
  const std::vector<int16_t> want = {640, -1280, 1920, -2560, 3200, -3840,
                                     4480, -5120, 0, 0, 0, 0};
  EXPECT_EQ(out, want);
  EXPECT_FALSE(KelvoSoundPlaying(&play.player, handle));
  // Looped from byte 4, at half the rate and half the volume.
  const KelvoSound looped = {bytes, 8, 4, 4, 0};
  const int again = KelvoPlaySoundAtRate(&play.player, &looped, 18157 / 2 + 1, 32);
  const std::vector<int16_t> twice = Render(play.player, 24);
  EXPECT_EQ(twice[0], 320);
  EXPECT_EQ(twice[2], -640);
  EXPECT_EQ(twice[16], 1600);  // byte 4 again after the first pass, 8 bytes
  EXPECT_EQ(twice[18], -1920);
  EXPECT_TRUE(KelvoSoundPlaying(&play.player, again));
  KelvoStopSound(&play.player, again);
  EXPECT_FALSE(KelvoSoundPlaying(&play.player, again));
  EXPECT_EQ(Render(play.player, 10), std::vector<int16_t>(10, 0));
}

TEST(Sounds, PlayWithoutASong) {
  static const int8_t bytes[] = {10, -20, 30, -40};
  const KelvoSound once = {bytes, 4, 0, 0, 0};
  KelvoPlayer player;
  ASSERT_EQ(KelvoStart(&player, nullptr, 18157), 1);
  EXPECT_TRUE(KelvoEnded(&player));
  const int handle = KelvoPlaySoundAtRate(&player, &once, 18157, 64);
  ASSERT_NE(handle, 0);
  const std::vector<int16_t> want = {640, -1280, 1920, -2560, 0, 0};
  EXPECT_EQ(Render(player, 6), want);
  // A rate the player does not take leaves it unstarted: no sound plays.
  EXPECT_EQ(KelvoStart(&player, nullptr, KELVO_MIN_RATE - 1), 0);
  EXPECT_EQ(KelvoPlaySoundAtRate(&player, &once, 18157, 64), 0);
}

TEST(Sounds, HandlesNameOneSoundAndTheOldestVoiceIsTaken) {
  static const int8_t bytes[64] = {1};
  const KelvoSound sound = {bytes, 64, 0, 64, 0};
  Playing play(OnePattern());
  int handles[KELVO_SFX_VOICES + 1];
  for (int& h : handles)
    h = KelvoPlaySound(&play.player, &sound, 428, 64);
  // One more than there are voices: the first one gave its voice up.
  EXPECT_FALSE(KelvoSoundPlaying(&play.player, handles[0]));
  for (int k = 1; k <= KELVO_SFX_VOICES; ++k)
    EXPECT_TRUE(KelvoSoundPlaying(&play.player, handles[k])) << k;
  KelvoStopSound(&play.player, handles[0]);  // stale: stops nothing
  for (int k = 1; k <= KELVO_SFX_VOICES; ++k)
    EXPECT_TRUE(KelvoSoundPlaying(&play.player, handles[k])) << k;
  const KelvoSound none = {nullptr, 0, 0, 0, 0};
  EXPECT_EQ(KelvoPlaySound(&play.player, &none, 428, 64), 0);
  EXPECT_EQ(KelvoPlaySound(&play.player, &sound, 0, 64), 0);
}

TEST(Sounds, ASlotOfTheSongPlaysOverTheMusicWithoutWrapping) {
  // Four channels at full scale, and an effect on top: the sum is held.
  ModBuilder mod = OnePattern();
  mod.samples[0].data = Bytes(2000, 127);
  for (int c = 0; c < 4; ++c)
    mod.SetCell(0, 0, c, 428, 1, 0, 0);
  Playing play(mod);
  KelvoSound slot;
  ASSERT_EQ(KelvoSoundOfSlot(&play.tables.song, 0, &slot), 1);
  EXPECT_EQ(slot.length, 2000u);
  EXPECT_EQ(slot.loopLength, 2000u);
  EXPECT_EQ(KelvoSoundOfSlot(&play.tables.song, 1, &slot), 0);  // past the table
  ASSERT_EQ(KelvoSoundOfSlot(&play.tables.song, 0, &slot), 1);
  ASSERT_NE(KelvoPlaySound(&play.player, &slot, 428, 64), 0);
  const std::vector<int16_t> out = Render(play.player, 100);
  for (int16_t v : out)
    ASSERT_EQ(v, 32767);
  std::vector<int8_t> narrow(100);
  KelvoMix8(&play.player, narrow.data(), 100);
  for (int8_t v : narrow)
    ASSERT_EQ(v, 127);
}

// Over a song with ticks on the way, the mix is the song's and the
// effects' sums, each as they play alone, added and clamped, whatever the
// lengths asked for; in 8 bits, the top byte of that.
TEST(Sounds, AddToTheSongAsEachPlaysAloneClamped) {
  ModBuilder mod = TwoPositions();
  for (int r = 2; r < 64; r += 16) {  // all four channels at times: clamped
    mod.SetCell(0, r, 2, 254, 1, 0, 0);
    mod.SetCell(0, r, 3, 190, 2, 0, 0);
  }
  static const int8_t wave[] = {127, 100, 60, -20, -128, -90, 30, 120};
  const KelvoSound looped = {wave, 8, 0, 8, 0}, once = {wave, 8, 0, 0, 0};
  std::vector<int8_t> longer(3000);
  for (size_t i = 0; i < longer.size(); ++i)
    longer[i] = wave[i % 8];
  const KelvoSound gone = {longer.data(), 3000, 0, 0, 0};
  Playing song(mod);  // one module loaded, three players of it
  KelvoPlayer sounds, both;
  ASSERT_EQ(KelvoStart(&sounds, &song.tables.song, 18157), 1);
  ASSERT_EQ(KelvoStart(&both, &song.tables.song, 18157), 1);
  KelvoPause(&sounds);  // the effects alone
  int loops[2];
  for (int k = 0; k < 2; ++k) {
    KelvoPlayer* p = k ? &both : &sounds;
    loops[k] = KelvoPlaySound(p, &looped, 300, 64);
    ASSERT_NE(loops[k], 0);
    ASSERT_NE(KelvoPlaySoundAtRate(p, &once, 700, 60), 0);  // ends in 200 samples
  }
  uint32_t seed = 99;
  for (unsigned total = 0, round = 0; total < 60000; ++round) {
    // Then all the effects end, now and then within a call.
    if (round == 40) {
      KelvoStopSound(&sounds, loops[0]);
      KelvoStopSound(&both, loops[1]);
    }
    if (round >= 40 && round % 10 == 0) {
      for (KelvoPlayer* p : {&sounds, &both})
        ASSERT_NE(KelvoPlaySoundAtRate(p, &gone, 20000 + round, 64), 0);
    }
    seed = seed * 1103515245u + 12345u;
    const unsigned n = 1 + (seed >> 8) % (round % 2 ? 9 : 800);
    const std::vector<int16_t> a = Render(song.player, n), b = Render(sounds, n);
    std::vector<int16_t> want(n), got(n);
    for (unsigned i = 0; i < n; ++i)
      want[i] = static_cast<int16_t>(std::clamp(a[i] + b[i], -32768, 32767));
    if (round % 3 == 0) {
      std::vector<int8_t> narrow(n);
      KelvoMix8(&both, narrow.data(), n);
      for (unsigned i = 0; i < n; ++i) {
        got[i] = narrow[i];
        want[i] = static_cast<int16_t>(want[i] >> 8);
      }
    } else {
      KelvoMix16(&both, got.data(), n);
    }
    ASSERT_EQ(got, want) << "at sample " << total;
    total += n;
  }
}

// ---- Music events ----

struct Marker {
  unsigned order, row, channel, value;
  bool operator==(const Marker& o) const {
    return order == o.order && row == o.row && channel == o.channel && value == o.value;
  }
};

std::ostream& operator<<(std::ostream& out, const Marker& m) {
  return out << "(" << m.order << " " << m.row << " ch " << m.channel << " E8" << m.value << ")";
}

struct EventCase {
  const char* name;
  std::vector<std::array<unsigned, 5>> cells;  // pattern, row, channel, effect, parameter
  unsigned songLength;
  std::vector<Marker> markers;  // in the order the song reaches them
};

void PrintTo(const EventCase& c, std::ostream* out) {
  *out << c.name;
}

class Events : public testing::TestWithParam<EventCase> {};

ModBuilder EventSong(const EventCase& c) {
  ModBuilder mod;
  mod.songLength = static_cast<uint8_t>(c.songLength);
  for (unsigned i = 0; i < c.songLength; ++i)
    mod.order[i] = static_cast<uint8_t>(i);
  mod.AddPatterns(c.songLength);
  mod.SetSample(0, 1000, 64, 0, 1000);
  mod.SetCell(0, 0, 0, 428, 1, 0, 0);  // a note, so that the song sounds
  for (const auto& cell : c.cells)
    mod.SetCell(cell[0], int(cell[1]), int(cell[2]), 0, 0, cell[3], cell[4]);
  return mod;
}

// The sample at which each row starts, each time it is played, from a twin
// player run a tick at a time.
std::vector<std::pair<Marker, uint64_t>> RowStarts(const ModBuilder& mod) {
  Playing twin(mod);
  std::vector<std::pair<Marker, uint64_t>> starts;
  uint64_t sample = 0;
  int16_t one;
  while (!KelvoEnded(&twin.player)) {
    KelvoMix16(&twin.player, &one, 1);
    KelvoPosition position;
    KelvoGetPosition(&twin.player, &position);
    if (position.tick == 0 && !KelvoEnded(&twin.player))
      starts.push_back({{position.order, position.row, 0, 0}, sample});
    const unsigned rest = KelvoSamplesLeftInTick(&twin.player);
    twin.Mix(rest);
    sample += 1 + rest;
  }
  return starts;
}

// Every marker of the song, in order, each at the first sample of its
// row's tick, whatever the sizes of the mix calls (1 to 700 samples, in
// each of the three formats), with none dropped.
TEST_P(Events, EachMarkerOnceAtItsRowsFirstSample) {
  const EventCase& c = GetParam();
  const ModBuilder mod = EventSong(c);
  const auto starts = RowStarts(mod);
  std::vector<uint64_t> want;
  size_t next = 0;
  for (const Marker& m : c.markers) {
    while (next < starts.size() &&
           !(starts[next].first.order == m.order && starts[next].first.row == m.row))
      ++next;
    ASSERT_LT(next, starts.size()) << m << " is never played";
    want.push_back(starts[next].second);
  }
  Playing play(mod);
  std::vector<Marker> got;
  std::vector<uint64_t> at;
  std::vector<int8_t> narrow(700);
  std::vector<int16_t> wide(1400);
  uint64_t done = 0;
  uint32_t seed = 7;
  for (unsigned round = 0; !KelvoEnded(&play.player) || round < 3; ++round) {
    seed = seed * 1103515245u + 12345u;
    const unsigned n = 1 + (seed >> 8) % 700;
    if (round % 3 == 0)
      KelvoMix8(&play.player, narrow.data(), n);
    else if (round % 3 == 1)
      KelvoMix16(&play.player, wide.data(), n);
    else
      KelvoMix16Stereo(&play.player, wide.data(), n);
    KelvoEvent event;
    while (KelvoNextEvent(&play.player, &event)) {
      EXPECT_LT(event.offset, n);
      got.push_back({event.order, event.row, event.channel, event.value});
      at.push_back(done + event.offset);
    }
    done += n;
  }
  EXPECT_EQ(got, c.markers);
  EXPECT_EQ(at, want);
  EXPECT_EQ(KelvoEventsDropped(&play.player), 0u);
}

// Speed 6 unless a case sets it; effect 14 with 0x8x is the marker.
const EventCase kEventCases[] = {
    {"OnEveryRowAndChannel", {}, 2, {}},
    {"SeveralInOneRow",
     {{0, 5, 3, 14, 0x84}, {0, 5, 0, 14, 0x81}, {0, 5, 2, 14, 0x83}, {0, 5, 1, 14, 0x82}},
     1,
     {{0, 5, 0, 1}, {0, 5, 1, 2}, {0, 5, 2, 3}, {0, 5, 3, 4}}},
    {"InAPatternLoop",  // rows 2 to 4 three times; the row after once
     {{0, 2, 1, 14, 0x60}, {0, 3, 1, 14, 0x85}, {0, 4, 1, 14, 0x62}, {0, 4, 2, 14, 0x86},
      {0, 5, 1, 14, 0x87}},
     1,
     {{0, 3, 1, 5}, {0, 4, 2, 6}, {0, 3, 1, 5}, {0, 4, 2, 6}, {0, 3, 1, 5}, {0, 4, 2, 6},
      {0, 5, 1, 7}}},
    {"InAPatternDelay",  // row 3 lasts three rows and marks once
     {{0, 3, 0, 14, 0xE2}, {0, 3, 1, 14, 0x81}, {0, 4, 1, 14, 0x82}}, 1,
     {{0, 3, 1, 1}, {0, 4, 1, 2}}},
    {"AtSpeedOneAndTheFastestTempo",  // a row every 178 samples
     {{0, 0, 1, 15, 0x01}, {0, 0, 2, 15, 0xFF}, {0, 1, 0, 14, 0x81}, {0, 2, 3, 14, 0x8F},
      {0, 63, 0, 14, 0x80}},
     1,
     {{0, 1, 0, 1}, {0, 2, 3, 15}, {0, 63, 0, 0}}},
};

// The first case: a marker on each of the 128 rows, on the channel and with
// the value the row number gives.
std::vector<EventCase> EventCases() {
  std::vector<EventCase> cases(std::begin(kEventCases), std::end(kEventCases));
  for (unsigned p = 0; p < 2; ++p)
    for (unsigned r = 0; r < 64; ++r) {
      const unsigned channel = (r + p) % 4, value = (r + 3 * p) % 16;
      if (p == 0 && r == 0 && channel == 0)
        continue;  // the note's cell; marked on its own below
      cases[0].cells.push_back({p, r, channel, 14, 0x80 + value});
      cases[0].markers.push_back({p, r, channel, value});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Player, Events, testing::ValuesIn(EventCases()), CaseName());

// A marker whose row begins at sample T, with the call that mixes it ending
// or starting around T: it comes with the call that holds sample T, at
// T's offset in it (its first sample, its last, or within).
TEST(Events, TheOffsetIsTheRowsSampleInTheCallThatHoldsIt) {
  const EventCase c = {"", {{0, 1, 2, 14, 0x89}}, 1, {}};
  const ModBuilder mod = EventSong(c);
  const auto starts = RowStarts(mod);
  ASSERT_GT(starts.size(), 1u);
  const uint64_t at = starts[1].second;  // row 1
  for (uint64_t first = at - 2; first <= at + 2; ++first) {
    Playing play(mod);
    std::vector<int16_t> out(2 * at);
    std::vector<std::pair<unsigned, unsigned>> got;  // call, offset
    const unsigned sizes[2] = {unsigned(first), unsigned(out.size() - first)};
    for (unsigned call = 0; call < 2; ++call) {
      KelvoMix16(&play.player, out.data(), sizes[call]);
      KelvoEvent event;
      while (KelvoNextEvent(&play.player, &event))
        got.push_back({call, event.offset});
    }
    const std::vector<std::pair<unsigned, unsigned>> want = {
        at < first ? std::make_pair(0u, unsigned(at)) : std::make_pair(1u, unsigned(at - first))};
    EXPECT_EQ(got, want) << "the first call of " << first << " samples";
  }
}

// A song switched to marks its first row with the call that holds that
// row's first sample, a handheld frame (304 samples) less one after the
// switch, at its offset there, in the handheld's mix as in the others; the
// old song's fade out and the wait after it mark nothing.
TEST(Events, ASongSwitchedToMarksItsFirstRowWhereItBegins) {
  const EventCase c = {"", {{0, 0, 1, 14, 0x89}}, 1, {}};
  const unsigned switchAt = 1000, first = switchAt + 303;
  for (bool pair : {false, true})
    for (unsigned call : {200u, 304u, 7u}) {
      SCOPED_TRACE(testing::Message() << (pair ? "pair" : "16-bit") << ", calls of " << call);
      Playing play(EventSong(c));
      std::vector<int16_t> out(call);
      std::vector<int8_t> a(call), b(call);
      std::vector<std::pair<uint64_t, unsigned>> got;  // the call's first sample, the offset
      KelvoEvent event;
      play.Mix(switchAt);
      while (KelvoNextEvent(&play.player, &event)) {
      }
      ASSERT_EQ(KelvoSwitchSong(&play.player, &play.tables.song), 1);
      for (uint64_t done = switchAt; done < first + 2000; done += call) {
        if (pair)
          KelvoMix8Pair(&play.player, a.data(), b.data(), call);
        else
          KelvoMix16(&play.player, out.data(), call);
        while (KelvoNextEvent(&play.player, &event)) {
          EXPECT_EQ(event.value, 9u);
          got.push_back({done, event.offset});
        }
      }
      const uint64_t callStart = switchAt + (first - switchAt) / call * call;
      const std::vector<std::pair<uint64_t, unsigned>> want = {
          {callStart, unsigned(first - callStart)}};
      EXPECT_EQ(got, want);
    }
}

// A call that reaches more markers than the queue holds hands out the first
// ones and counts the rest; so are those not read before the next call.
TEST(Events, PastTheQueueAndUnreadAreDroppedAndCounted) {
  EventCase c = {"", {{0, 0, 0, 15, 0x01}}, 1, {}};  // speed 1: a row a tick
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned ch = 0; ch < 4; ++ch)
      if (r || ch)
        c.cells.push_back({0, r, ch, 14, 0x80 + 4 * r + ch});
  Playing play(EventSong(c));
  std::vector<int16_t> out(4 * 363 + 1);
  KelvoMix16(&play.player, out.data(), unsigned(out.size()));  // rows 0 to 4
  std::vector<unsigned> values;
  KelvoEvent event;
  while (KelvoNextEvent(&play.player, &event))
    values.push_back(event.value);
  EXPECT_EQ(values, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(KelvoEventsDropped(&play.player), 15u - 8u);
  EXPECT_EQ(KelvoNextEvent(&play.player, &event), 0);
  // Row 4 holds none; rows 0 to 3 again after a jump, left unread.
  ASSERT_EQ(KelvoJump(&play.player, 0), 1);
  KelvoMix16(&play.player, out.data(), 2 * 363);
  KelvoMix16(&play.player, out.data(), 1);
  EXPECT_EQ(KelvoEventsDropped(&play.player), 7u + 7u);
  KelvoStart(&play.player, &play.tables.song, 18157);
  EXPECT_EQ(KelvoEventsDropped(&play.player), 0u);
}

}  // namespace
