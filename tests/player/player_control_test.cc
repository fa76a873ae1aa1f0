// The control API as sequences of calls on a started player, each against
// an expectation in plainer calls, in mono (8 and 16 bits), in stereo and
// in the handheld's two streams; and sounds against notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "Kelvo.h"
#include "player_fixture.h"
#include "test.h"

namespace {

const unsigned kRate = 18157;

// Two positions of 16 rows at speed 3, each a little over 17,400 samples,
// their notes apart: the whole song ends a little before 35,000. Song B is
// its second position alone.
ModBuilder TwoShortPositions() {
  ModBuilder mod;
  mod.songLength = 2;
  mod.order[1] = 1;
  mod.AddPatterns(2);
  mod.SetSample(0, 1000, 64, 0, 1000);
  mod.SetSample(1, 700, 48, 0, 700);
  mod.SetCell(0, 0, 2, 0, 0, 0xF, 0x03);
  for (int p = 0; p < 2; ++p) {
    for (int r = 0; r < 16; r += 4) {
      mod.SetCell(size_t(p), r, 0, p ? 214 : 428, 1, 0, 0);
      mod.SetCell(size_t(p), r + 2, 1, p ? 254 : 320, 2, 0, 0);
    }
    mod.SetCell(size_t(p), 15, 3, 0, 0, 0xD, 0x00);
  }
  return mod;
}

enum Op {
  MIX,       // mixes `a` samples
  SKIP,      // mixes `a` samples whose values do not matter
  SILENCE,   // (expectation only) `a` samples of the song are silent
  START,     // KelvoStart with song `a`
  STOP,
  PAUSE,
  RESUME,
  JUMP,      // KelvoJump to `a`, which returns `b`
  LOOP,      // KelvoSetLoop(`a`)
  VOLUME,    // KelvoSetVolume(`a`)
  SWITCH,    // KelvoSwitchSong to song `a`, which returns `b`
  SOUND,     // plays sound `a` of kSounds
  STOP_SOUND,  // stops the sound of the `a`-th SOUND
  ENDED,     // (checks) KelvoEnded is `a`
  ORDER,     // the order position in play is `a`
  PLAYING,   // the sound of the `a`-th SOUND plays: `b`
  QUIET      // the samples of the last MIX are all silent: `a`
};

// The songs a step names.
enum { SONG_A, SONG_B, NO_SONG, UNPLAYABLE };

struct Step {
  Op op;
  unsigned a = 0;
  int b = 1;
};

struct ControlCase {
  const char* name;
  std::vector<Step> steps;
  // The same render, from a player of the song alone and one of the sounds
  // alone, added and clamped; empty: only the checks among the steps.
  std::vector<Step> expected;
};

void PrintTo(const ControlCase& c, std::ostream* out) {
  *out << c.name;
}

// The sounds the steps play: a looped wave, 600 bytes played once (some
// 1,300 samples at period 428) and a quieter loop.
const int8_t kWave[8] = {127, 100, 60, -20, -128, -90, 30, 120};
std::vector<int8_t> OnceBytes() {
  std::vector<int8_t> bytes(600);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = kWave[(i * 3) % 8];
  return bytes;
}
const std::vector<int8_t> kOnce = OnceBytes();
struct SoundPlay {
  KelvoSound sound;
  unsigned period, volume;
};
const SoundPlay kSounds[] = {
    {{kWave, 8, 0, 8, 0}, 300, 64},
    {{kOnce.data(), 600, 0, 0, 0}, 428, 48},
    {{kWave, 8, 2, 6, 0}, 180, 32},
};

// The handheld's two streams (KelvoMix8Pair) are a format of their own: a
// frame is the byte of each.
enum Format { MONO16, MONO8, STEREO16, PAIR8 };

// `count` frames of `player` in `format`, as 16-bit values (8-bit ones as
// they are).
std::vector<int32_t> MixIn(KelvoPlayer& player, Format format, unsigned count) {
  std::vector<int32_t> out;
  if (format == PAIR8) {
    std::vector<int8_t> a(count), b(count);
    KelvoMix8Pair(&player, a.data(), b.data(), count);
    for (unsigned i = 0; i < count; ++i) {
      out.push_back(a[i]);
      out.push_back(b[i]);
    }
  } else if (format == MONO8) {
    std::vector<int8_t> bytes(count);
    KelvoMix8(&player, bytes.data(), count);
    out.assign(bytes.begin(), bytes.end());
  } else {
    std::vector<int16_t> words(format == STEREO16 ? 2 * count : count);
    if (format == STEREO16)
      KelvoMix16Stereo(&player, words.data(), count);
    else
      KelvoMix16(&player, words.data(), count);
    out.assign(words.begin(), words.end());
  }
  return out;
}

struct Songs {
  KelvoSong a, b, unplayable;
  ST_MOD_HEADER second;
  const KelvoSong* Of(unsigned which) const {
    return which == SONG_A ? &a : which == SONG_B ? &b : which == NO_SONG ? nullptr : &unplayable;
  }
};

class Control : public testing::TestWithParam<std::tuple<ControlCase, Format>> {};

TEST_P(Control, SequenceSoundsAsExpected) {
  const ControlCase& c = std::get<0>(GetParam());
  const Format format = std::get<1>(GetParam());
  const unsigned width = format == STEREO16 || format == PAIR8 ? 2 : 1;
  Playing play(TwoShortPositions(), kRate);
  static const uint8_t kSecondOnly[1] = {1};
  Songs songs;
  songs.a = play.tables.song;
  songs.second = play.tables.module;
  songs.second.orderTable = kSecondOnly;
  songs.second.songLength = 1;
  songs.b = {&songs.second, play.tables.song.sampleCount};
  songs.unplayable = {nullptr, 0};

  // The steps, on one player.
  KelvoPlayer& player = play.player;
  std::vector<int32_t> got;
  std::vector<bool> care;
  std::vector<int> handles;
  std::vector<int32_t> last;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.op) {
      case MIX:
      case SKIP:
        last = MixIn(player, format, s.a);
        got.insert(got.end(), last.begin(), last.end());
        care.insert(care.end(), last.size(), s.op == MIX);
        break;
      case SILENCE:
        FAIL() << "SILENCE among the steps";
        break;
      case START:
        ASSERT_EQ(KelvoStart(&player, songs.Of(s.a), kRate), 1);
        break;
      case STOP:
        KelvoStop(&player);
        break;
      case PAUSE:
        KelvoPause(&player);
        break;
      case RESUME:
        KelvoResume(&player);
        break;
      case JUMP:
        ASSERT_EQ(KelvoJump(&player, s.a), s.b);
        break;
      case LOOP:
        KelvoSetLoop(&player, int(s.a));
        break;
      case VOLUME:
        KelvoSetVolume(&player, s.a);
        break;
      case SWITCH:
        ASSERT_EQ(KelvoSwitchSong(&player, songs.Of(s.a)), s.b);
        break;
      case SOUND:
        handles.push_back(KelvoPlaySound(&player, &kSounds[s.a].sound, kSounds[s.a].period,
                                         kSounds[s.a].volume));
        ASSERT_NE(handles.back(), 0);
        break;
      case STOP_SOUND:
        KelvoStopSound(&player, handles.at(s.a));
        break;
      case ENDED:
        ASSERT_EQ(KelvoEnded(&player) != 0, s.a != 0);
        break;
      case ORDER: {
        KelvoPosition position;
        KelvoGetPosition(&player, &position);
        ASSERT_EQ(position.order, s.a);
        break;
      }
      case PLAYING:
        ASSERT_EQ(KelvoSoundPlaying(&player, handles.at(s.a)) != 0, s.b != 0);
        break;
      case QUIET:
        ASSERT_EQ(std::all_of(last.begin(), last.end(), [](int32_t v) { return v == 0; }),
                  s.a != 0);
        break;
    }
  }
  if (c.expected.empty())
    return;

  // The expectation: the song on one player, the sounds on another, each
  // in 16 bits, added and clamped (and in 8 bits, the top byte of that);
  // the two streams' bytes added and clamped.
  static KelvoPlayer song, sounds;
  ASSERT_EQ(KelvoStart(&song, &songs.a, kRate), 1);
  ASSERT_EQ(KelvoStart(&sounds, nullptr, kRate), 1);
  const Format wide = format == MONO8 ? MONO16 : format;
  std::vector<int32_t> want;
  std::vector<bool> wantCare;
  handles.clear();
  for (const Step& s : c.expected) {
    switch (s.op) {
      case MIX:
      case SKIP:
      case SILENCE: {
        std::vector<int32_t> sum = MixIn(sounds, wide, s.a);
        if (s.op != SILENCE) {
          const std::vector<int32_t> music = MixIn(song, wide, s.a);
          for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += music[i];
        }
        for (int32_t v : sum) {
          const int32_t clamped =
              format == PAIR8 ? std::clamp(v, -128, 127) : std::clamp(v, -32768, 32767);
          want.push_back(format == MONO8 ? clamped >> 8 : clamped);
        }
        wantCare.insert(wantCare.end(), sum.size(), s.op != SKIP);
        break;
      }
      case START:
        KelvoStart(&song, songs.Of(s.a), kRate);
        break;
      case STOP:
        KelvoStop(&song);
        break;
      case PAUSE:
        KelvoPause(&song);
        break;
      case RESUME:
        KelvoResume(&song);
        break;
      case JUMP:
        KelvoJump(&song, s.a);
        break;
      case LOOP:
        KelvoSetLoop(&song, int(s.a));
        break;
      case VOLUME:
        KelvoSetVolume(&song, s.a);
        break;
      case SWITCH:
        KelvoSwitchSong(&song, songs.Of(s.a));
        break;
      case SOUND:
        handles.push_back(KelvoPlaySound(&sounds, &kSounds[s.a].sound, kSounds[s.a].period,
                                         kSounds[s.a].volume));
        break;
      case STOP_SOUND:
        KelvoStopSound(&sounds, handles.at(s.a));
        break;
      default:
        break;
    }
  }
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (!care[i] || !wantCare[i])
      got[i] = want[i] = 0;
  EXPECT_TRUE(SameSamples(got, want)) << "(" << width << " values a frame)";
}

// A little past the whole song: it has ended.
const unsigned kPastTheEnd = 40000;

const ControlCase kSequences[] = {
    // Pause and stop.
    {"PauseHoldsTheSongAndResumeGoesOn",
     {{MIX, 3000}, {PAUSE}, {MIX, 2000}, {RESUME}, {MIX, 8000}},
     {{MIX, 3000}, {SILENCE, 2000}, {MIX, 8000}}},
    {"StopSilencesThroughWhatWouldHaveBeenTheEnd",
     {{MIX, 3000}, {STOP}, {MIX, kPastTheEnd}, {ENDED, 0}},
     {{MIX, 3000}, {SILENCE, kPastTheEnd}}},
    {"ResumeDoesNotUndoAStop", {{MIX, 3000}, {STOP}, {RESUME}, {MIX, 5000}},
     {{MIX, 3000}, {SILENCE, 5000}}},
    {"StopWhilePausedOutlastsTheResume", {{MIX, 3000}, {PAUSE}, {STOP}, {RESUME}, {MIX, 5000}},
     {{MIX, 3000}, {SILENCE, 5000}}},
    // Jump.
    {"JumpWhilePausedWaitsForTheResume",
     {{MIX, 3000}, {PAUSE}, {JUMP, 1}, {MIX, 2000}, {RESUME}, {MIX, 8000}, {ORDER, 1}},
     {{MIX, 3000}, {SILENCE, 2000}, {JUMP, 1}, {MIX, 8000}}},
    {"JumpAfterAStopPlaysOn", {{MIX, 3000}, {STOP}, {MIX, 2000}, {JUMP, 1}, {MIX, 8000}},
     {{MIX, 3000}, {SILENCE, 2000}, {JUMP, 1}, {MIX, 8000}}},
    {"JumpAfterTheEndPlaysOn",
     {{MIX, kPastTheEnd}, {ENDED, 1}, {JUMP, 1}, {MIX, 8000}, {ENDED, 0}, {QUIET, 0}}, {}},
    // Back to a position played already: the song goes on from there to
    // its end, a whole song later.
    {"JumpBackToAPlayedPositionPlaysItAgain",
     {{MIX, 20000}, {ORDER, 1}, {JUMP, 0}, {MIX, 30000}, {ENDED, 0}, {ORDER, 1}, {QUIET, 0},
      {MIX, 10000}, {ENDED, 1}},
     {}},
    {"JumpPastTheSongChangesNothing",
     {{MIX, 3000}, {JUMP, 2, 0}, {MIX, 5000}, {STOP}, {JUMP, 2, 0}, {MIX, 1000}},
     {{MIX, 8000}, {SILENCE, 1000}}},
    {"JumpKeepsTheLoopAndTheVolume",
     {{LOOP, 1}, {VOLUME, 100}, {MIX, 3000}, {JUMP, 1}, {MIX, kPastTheEnd}, {QUIET, 0}},
     {{VOLUME, 100}, {MIX, 3000}, {JUMP, 1}, {LOOP, 1}, {VOLUME, 100}, {MIX, kPastTheEnd}}},
    {"JumpCancelsASwitch", {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 20}, {JUMP, 1}, {MIX, 8000}},
     {{MIX, 3000}, {SKIP, 20}, {JUMP, 1}, {MIX, 8000}}},
    // Volume.
    {"VolumePast256IsFull", {{VOLUME, 300}, {MIX, 4000}, {VOLUME, 65536 + 128}, {MIX, 4000}},
     {{MIX, 8000}}},
    {"VolumeLeavesTheSoundsAlone", {{VOLUME, 0}, {SOUND, 0}, {MIX, 5000}},
     {{SOUND, 0}, {SILENCE, 5000}}},
    {"VolumeScalesTheSongUnderTheSounds", {{VOLUME, 160}, {SOUND, 2}, {MIX, 8000}},
     {{VOLUME, 160}, {SOUND, 2}, {MIX, 8000}}},
    {"VolumeOutlastsAStop", {{VOLUME, 128}, {MIX, 3000}, {STOP}, {JUMP, 1}, {MIX, 5000}},
     {{VOLUME, 128}, {MIX, 3000}, {JUMP, 1}, {MIX, 5000}}},
    // Loop.
    {"LoopPlaysOnPastTheEnd", {{LOOP, 1}, {MIX, kPastTheEnd}, {ENDED, 1}, {ORDER, 0}, {QUIET, 0}},
     {}},
    {"LoopOffAgainStops", {{LOOP, 1}, {LOOP, 0}, {MIX, kPastTheEnd}, {MIX, 1000}, {QUIET, 1}},
     {{MIX, kPastTheEnd + 1000}}},
    {"LoopAfterTheEndRevivesNothing", {{MIX, kPastTheEnd}, {LOOP, 1}, {MIX, 5000}},
     {{MIX, kPastTheEnd}, {SILENCE, 5000}}},
    // Switch: at once where nothing sounds, keeping the loop choice, the
    // volume and the sounds.
    {"SwitchWhilePausedStartsTheSongAtOnce", {{MIX, 3000}, {PAUSE}, {SWITCH, SONG_B}, {MIX, 8000}},
     {{MIX, 3000}, {START, SONG_B}, {MIX, 8000}}},
    {"SwitchWhenStoppedStartsTheSongAtOnce", {{MIX, 3000}, {STOP}, {SWITCH, SONG_B}, {MIX, 8000}},
     {{MIX, 3000}, {START, SONG_B}, {MIX, 8000}}},
    {"SwitchAfterTheEndStartsTheSongAtOnce", {{MIX, kPastTheEnd}, {SWITCH, SONG_B}, {MIX, 8000}},
     {{MIX, kPastTheEnd}, {START, SONG_B}, {MIX, 8000}}},
    {"SwitchKeepsTheLoopChoice",
     {{LOOP, 1}, {MIX, 3000}, {STOP}, {SWITCH, SONG_B}, {MIX, kPastTheEnd}},
     {{MIX, 3000}, {START, SONG_B}, {LOOP, 1}, {MIX, kPastTheEnd}}},
    {"SwitchAfterAFadeKeepsTheLoopChoice",
     {{LOOP, 1}, {MIX, 3000}, {SWITCH, SONG_B}, {MIX, kPastTheEnd}, {ENDED, 1}, {MIX, 1000},
      {QUIET, 0}},
     {}},
    {"SwitchKeepsTheVolume", {{VOLUME, 128}, {MIX, 3000}, {STOP}, {SWITCH, SONG_B}, {MIX, 8000}},
     {{VOLUME, 128}, {MIX, 3000}, {START, SONG_B}, {VOLUME, 128}, {MIX, 8000}}},
    {"SwitchKeepsTheSounds",
     {{SOUND, 0}, {MIX, 3000}, {STOP}, {SWITCH, SONG_B}, {MIX, 8000}, {PLAYING, 0, 1}},
     {{SOUND, 0}, {MIX, 3000}, {START, SONG_B}, {MIX, 8000}}},
    // The fade is the song's: the sounds play on through it at their own
    // volume.
    {"SwitchFadesTheSongAlone", {{SOUND, 2}, {MIX, 3000}, {SWITCH, SONG_B}, {MIX, 8000}},
     {{SOUND, 2}, {MIX, 3000}, {SWITCH, SONG_B}, {MIX, 8000}}},
    {"SwitchToAnUnplayableSongKeepsPlaying",
     {{MIX, 3000}, {SWITCH, UNPLAYABLE, 0}, {MIX, 5000}}, {{MIX, 8000}}},
    // The wait, from the fade out's end (64 samples at this rate) to a
    // handheld frame less one (303 samples) after the switch, is silent;
    // the new song sounds from there. A second switch in the fade out or in the
    // wait takes its song, with the wait counted from it.
    {"SwitchIsSilentUntilAFrameOnThenPlays",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 64}, {QUIET, 0}, {MIX, 239}, {QUIET, 1}, {ENDED, 0},
      {MIX, 40}, {QUIET, 0}},
     {}},
    {"SwitchAgainWhileFadingTakesTheLast",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 10}, {SWITCH, SONG_A}, {MIX, 20000}},
     {{MIX, 3000}, {SWITCH, SONG_A}, {MIX, 10}, {SWITCH, SONG_A}, {MIX, 20000}}},
    {"SwitchAgainWhileFadingWaitsFromThere",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 10}, {SWITCH, SONG_A}, {MIX, 54}, {MIX, 249},
      {QUIET, 1}, {MIX, 40}, {QUIET, 0}},
     {}},
    {"SwitchAgainInTheWaitWaitsFromThere",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 100}, {SWITCH, SONG_A}, {MIX, 300}, {QUIET, 1},
      {MIX, 40}, {QUIET, 0}},
     {}},
    {"SwitchAgainInTheWaitTakesTheLast",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 100}, {SWITCH, SONG_A}, {MIX, 20000}},
     {{MIX, 3000}, {SWITCH, SONG_A}, {MIX, 100}, {SWITCH, SONG_A}, {MIX, 20000}}},
    {"PauseHoldsTheWait",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 100}, {PAUSE}, {MIX, 1000}, {RESUME}, {MIX, 8000}},
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 100}, {SILENCE, 1000}, {MIX, 8000}}},
    {"StopInTheWaitSilences", {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 100}, {STOP}, {MIX, 8000}},
     {{MIX, 3000}, {SKIP, 100}, {SILENCE, 8000}}},
    {"JumpInTheWaitPlaysTheNewSongAtOnce",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 100}, {JUMP, 0}, {MIX, 8000}},
     {{MIX, 3000}, {SKIP, 100}, {START, SONG_B}, {MIX, 8000}}},
    {"StopCancelsASwitch", {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 20}, {STOP}, {MIX, 8000}},
     {{MIX, 3000}, {SKIP, 20}, {SILENCE, 8000}}},
    {"PauseHoldsAFade",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 20}, {PAUSE}, {MIX, 1000}, {RESUME}, {MIX, 8000}},
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 20}, {SILENCE, 1000}, {MIX, 8000}}},
    {"StartCancelsASwitch",
     {{MIX, 3000}, {SWITCH, SONG_B}, {MIX, 20}, {START, SONG_A}, {MIX, 8000}},
     {{MIX, 3000}, {SKIP, 20}, {START, SONG_A}, {MIX, 8000}}},
    // Start: afresh, the sounds stopped, volume, loop and pause undone.
    {"StartStopsTheSounds", {{SOUND, 0}, {MIX, 3000}, {START, SONG_A}, {MIX, 5000}, {PLAYING, 0, 0}},
     {{SOUND, 0}, {MIX, 3000}, {STOP_SOUND, 0}, {START, SONG_A}, {MIX, 5000}}},
    {"StartUndoesVolumeLoopAndPause",
     {{VOLUME, 100}, {LOOP, 1}, {PAUSE}, {MIX, 3000}, {START, SONG_A}, {MIX, kPastTheEnd}},
     {{SILENCE, 3000}, {START, SONG_A}, {MIX, kPastTheEnd}}},
    {"StartWithoutASongLeavesSoundsToPlay",
     {{MIX, 3000}, {START, NO_SONG}, {ENDED, 1}, {SOUND, 0}, {MIX, 3000}},
     {{MIX, 3000}, {STOP}, {SOUND, 0}, {SILENCE, 3000}}},
    // Sounds over a song that is silent.
    {"SoundsPlayOverAPause", {{MIX, 3000}, {PAUSE}, {SOUND, 0}, {MIX, 3000}},
     {{MIX, 3000}, {SOUND, 0}, {SILENCE, 3000}}},
    {"SoundsPlayOnAfterAStop", {{MIX, 3000}, {SOUND, 0}, {STOP}, {MIX, 3000}},
     {{MIX, 3000}, {SOUND, 0}, {SILENCE, 3000}}},
    {"SoundsPlayOnPastTheSongsEnd", {{SOUND, 0}, {MIX, kPastTheEnd}, {ENDED, 1}, {PLAYING, 0, 1}},
     {{SOUND, 0}, {MIX, kPastTheEnd}}},
    // With every voice taken, a new sound takes the one whose sound has
    // ended (here the newer one) before the oldest playing.
    {"ASoundTakesTheVoiceOfOneThatEnded",
     {{SOUND, 0}, {SOUND, 1}, {MIX, 3000}, {PLAYING, 1, 0}, {SOUND, 2}, {MIX, 1000},
      {PLAYING, 0, 1}, {PLAYING, 2, 1}},
     {{SOUND, 0}, {SOUND, 1}, {MIX, 3000}, {SOUND, 2}, {MIX, 1000}}},
};

std::string FormatName(Format format) {
  return format == MONO16   ? "Mono16"
         : format == MONO8  ? "Mono8"
         : format == PAIR8 ? "Pair8"
                            : "Stereo16";
}

INSTANTIATE_TEST_SUITE_P(
    SongControl, Control,
    testing::Combine(testing::ValuesIn(kSequences), testing::Values(MONO16, MONO8, STEREO16, PAIR8)),
    [](const testing::TestParamInfo<Control::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             FormatName(std::get<1>(info.param));
    });

// ---- Sounds against notes ----

// A sound played at a period steps as a note at that period does: its
// step is rounded as the note's (at 428 and 18,157 Hz the division leaves
// more than half the period over, so a step cut short drifts by a byte
// every 65,536 samples).
TEST(Sounds, PlayAtTheStepOfANoteAtTheirPeriod) {
  for (unsigned period : {428u, 190u}) {
    ModBuilder mod = OnePattern();
    Bytes data(2000);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i * 37 + i / 7);
    mod.samples[0].data = data;
    mod.SetCell(0, 0, 0, period, 1, 0, 0);
    Playing note(mod, kRate);
    KelvoSound sound;
    ASSERT_EQ(KelvoSoundOfSlot(&note.tables.song, 0, &sound), 1);
    static KelvoPlayer alone;
    ASSERT_EQ(KelvoStart(&alone, nullptr, kRate), 1);
    ASSERT_NE(KelvoPlaySound(&alone, &sound, period, 64), 0);
    // The song's single row plays for 64 rows, some 139,000 samples.
    EXPECT_TRUE(SameSamples(Render(note.player, 130000), Render(alone, 130000))) << period;
  }
}

}  // namespace
