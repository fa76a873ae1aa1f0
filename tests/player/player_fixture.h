// What the player's test files share: a player on a module built with the
// fixture builder and loaded by the converter's reader, as kelvo-play loads
// it, and the modules most of them play.
#ifndef KELVO_TESTS_PLAYER_FIXTURE_H_
#define KELVO_TESTS_PLAYER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Kelvo.h"
#include "song_tables.h"
#include "test.h"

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
  // Runs one whole tick and returns channel `channel`'s state during it:
  // the state is settled once the tick's first sample has been mixed.
  KelvoChannelState Tick(unsigned channel = 0) {
    KelvoMix16(&player, buffer.data(), 1);
    KelvoChannelState state;
    KelvoGetChannel(&player, channel, &state);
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
inline ModBuilder OnePattern(uint8_t volume = 64) {
  ModBuilder mod;
  mod.songLength = 1;
  mod.AddPatterns(1);
  mod.SetSample(0, 1000, volume, 0, 1000);
  return mod;
}

// The demo-like fixture: a note on every channel, in a song of two
// positions, so that every sample of the mix is known from a plain render.
inline ModBuilder TwoPositions() {
  ModBuilder mod;
  mod.songLength = 2;
  mod.order[1] = 1;
  mod.AddPatterns(2);
  mod.SetSample(0, 1000, 64, 0, 1000);
  mod.SetSample(1, 700, 48, 0, 700);
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < 64; r += 8) {
      mod.SetCell(p, r, 0, p ? 214 : 428, 1, 0, 0);
      mod.SetCell(p, r + 4, 1, 320, 2, 0, 0);
    }
  return mod;
}

inline std::vector<int16_t> Render(KelvoPlayer& player, unsigned count) {
  std::vector<int16_t> out(count);
  KelvoMix16(&player, out.data(), count);
  return out;
}

// Whether two renders are the same, sample for sample; if not, where they
// first part, with a few samples from there (a whole render would bury it).
template <class Sample>
testing::AssertionResult SameSamples(const std::vector<Sample>& got,
                                     const std::vector<Sample>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i])
    ++i;
  if (i == got.size() && i == want.size())
    return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << got.size() << " samples against " << want.size() << ", first apart at " << i
          << ": got";
  for (size_t j = i; j < i + 6 && j < got.size(); ++j)
    failure << " " << got[j];
  failure << ", want";
  for (size_t j = i; j < i + 6 && j < want.size(); ++j)
    failure << " " << want[j];
  return failure;
}

#endif  // KELVO_TESTS_PLAYER_FIXTURE_H_
