// libFuzzer target for the player: each input makes up to three songs,
// hostile ones included (tables missing, song lengths past 128, order
// entries past the patterns, null patterns, sample headers whose loops lie
// past their data, slots past the table), and a script of calls with their
// arguments: every function of Kelvo.h, at rates at and past both limits,
// with buffer sizes from 0 to 4,096, sound effects at any period, rate,
// volume and loop, and switches between the songs. Four players run the
// script side by side, each mixing in one of the four formats (the fourth
// the handheld's two 8-bit streams), from all zero bytes (never started).
// The target checks that
//   - no call writes outside its buffer (guard bytes on both sides);
//   - the four players' states stay the same byte for byte, as the format
//     mixed must not change what plays next;
//   - the outputs agree: the 8-bit one is the 16-bit one's top byte; in
//     stereo, the song alone is the mono sum split between the sides, and
//     with no song, each side is twice the mono one; the handheld's
//     streams are each their stereo side less its channels' fractions
//     (the song alone), or the same as each other and the mono sum's top
//     byte within its effects' fractions (no song);
//   - the queries and the markers (E8x) answer within their ranges, the
//     same for each player;
//   - every song ends within a bound derived from it (see EndsInTime).
// The sanitizers catch any read outside the tables, the patterns or the
// sample data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Kelvo.h"
extern "C" {
#include "kelvo_internal.h"  // the voices' states
}

namespace {

// The input, read from the front; past its end every byte reads as 0.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;

  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() {
    const unsigned low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t Long() {
    const uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  bool Done() const { return at >= size; }
};

// Sample bytes for the songs and the sounds: enough for the longest sample
// (65,535 words) from anywhere in its first 4 KiB, in a pattern of its own.
const size_t kPool = 2 * 65535 + 4096;
int8_t gPool[kPool];

const size_t kSongs = 3;
struct FuzzSong {
  ST_SAMPLE_HEADER samples[256];
  uint8_t orders[128];
  const uint8_t* patterns[256];
  uint8_t cells[2][1024];  // the two patterns the entries point to
  ST_MOD_HEADER module;
  KelvoSong song;
};
FuzzSong gSongs[kSongs];

void MakeSong(Input& in, FuzzSong& s) {
  const uint8_t flags = in.Byte();  // 0: every table there
  s.module.sampleTable = flags & 1 ? nullptr : s.samples;
  s.module.orderTable = flags & 2 ? nullptr : s.orders;
  s.module.patternTable = flags & 4 ? nullptr : s.patterns;
  s.module.songLength = in.Byte();
  s.module.info.patternCount = in.Byte();
  s.module.info.reserved1 = s.module.info.reserved2 = 0;
  s.song.module = flags & 8 ? nullptr : &s.module;
  s.song.sampleCount = in.Byte();
  memset(s.orders, 0, sizeof s.orders);
  for (unsigned i = 0; i < s.module.songLength && i < 128; ++i)
    s.orders[i] = in.Byte();
  const uint8_t nullPatterns = in.Byte();  // a bit for each of 8 entries
  for (unsigned p = 0; p < 256; ++p)
    s.patterns[p] = (nullPatterns >> (p & 7)) & 1 ? nullptr : s.cells[p & 1];
  // Each pattern: its first cells from the input, repeated to fill it.
  for (auto& cells : s.cells) {
    const unsigned given = in.Byte();
    for (unsigned i = 0; i < given * 4; ++i)
      cells[i] = in.Byte();
    for (unsigned i = given * 4; i < 1024; ++i)
      cells[i] = given ? cells[i % (given * 4)] : 0;
  }
  // The sample table: up to 8 headers, repeated to fill it.
  const unsigned headers = in.Byte() % 9;
  for (unsigned h = 0; h < headers; ++h) {
    ST_SAMPLE_HEADER& e = s.samples[h];
    e.length = in.Word();
    e.finetune = in.Byte();
    e.volume = in.Byte();
    e.loopStart = in.Word();
    e.loopLength = in.Word();
    const uint16_t where = in.Word();
    e.data = where == 0xFFFF ? nullptr : gPool + where % (kPool - 2u * e.length + 1);
  }
  for (unsigned i = headers; i < 256; ++i) {
    if (headers)
      s.samples[i] = s.samples[i % headers];
    else
      memset(&s.samples[i], 0, sizeof s.samples[i]);
  }
}

// A song of the input's, or none.
const KelvoSong* PickSong(Input& in) {
  const unsigned k = in.Byte() % (kSongs + 1);
  return k < kSongs ? &gSongs[k].song : nullptr;
}

unsigned PickRate(Input& in) {
  static const uint32_t kRates[] = {18157, 1000, 65535, 999,  65536, 0,
                                    0xFFFFFFFFu, 1001, 8000, 31536, 44100, 65534};
  const unsigned k = in.Byte();
  return k < sizeof kRates / sizeof kRates[0] ? kRates[k] : in.Word();
}

// A sound: a slot of a song, or bytes of the pool with any loop.
KelvoSound PickSound(Input& in) {
  KelvoSound sound;
  const uint8_t how = in.Byte();
  if (how & 1) {
    KelvoSoundOfSlot(PickSong(in), in.Byte(), &sound);
    return sound;
  }
  const uint32_t from = in.Word();
  sound.data = how & 2 ? nullptr : gPool + from;
  sound.length = in.Long() % (kPool - from + 1);
  sound.loopStart = how & 4 ? in.Long() : in.Word();
  sound.loopLength = how & 8 ? in.Long() : in.Word();
  sound.rate = in.Word();  // read by no call: the caller passes the rate
  return sound;
}

// The four players: 8-bit mono, 16-bit mono, stereo, the handheld's pair.
enum { MONO8, MONO16, STEREO, PAIR, PLAYERS };
KelvoPlayer gPlayers[PLAYERS];

const unsigned kMaxCount = 4096;
const size_t kGuard = 64;
const uint8_t kGuardByte = 0xA5;
// Each buffer is filled before a mix with a value of its own, so that the
// comparisons below also find a sample left unwritten.
uint8_t gOut8[kGuard + kMaxCount + kGuard];
int16_t gOut16[kGuard + kMaxCount + kGuard];
int16_t gOutStereo[kGuard + 2 * kMaxCount + kGuard];
uint8_t gOutA[kGuard + kMaxCount + kGuard], gOutB[kGuard + kMaxCount + kGuard];

// A check that failed: says which, and ends the run as a finding.
[[noreturn]] void Failed(int line, const char* check) {
  fprintf(stderr, "player_fuzz.cc:%d: %s\n", line, check);
  abort();
}
#define CHECK(holds)                 \
  do {                               \
    if (!(holds))                    \
      Failed(__LINE__, #holds);      \
  } while (0)

void Fill(void* buffer, size_t bytes, size_t count, size_t sampleBytes, uint8_t value) {
  uint8_t* b = static_cast<uint8_t*>(buffer);
  memset(b, kGuardByte, kGuard * sampleBytes);
  memset(b + kGuard * sampleBytes, value, count * sampleBytes);
  memset(b + (kGuard + count) * sampleBytes, kGuardByte, bytes - (kGuard + count) * sampleBytes);
}

void CheckGuards(const void* buffer, size_t bytes, size_t count, size_t sampleBytes) {
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  for (size_t i = 0; i < kGuard * sampleBytes; ++i)
    CHECK(b[i] == kGuardByte);
  for (size_t i = (kGuard + count) * sampleBytes; i < bytes; ++i)
    CHECK(b[i] == kGuardByte);
}

bool SoundPlays(const KelvoPlayer& p) {
  for (const KelvoVoice& v : p.sfx)
    if (v.state == KELVO_VOICE_PLAYING)
      return true;
  return false;
}

int32_t Clamp16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Mixes `count` samples on each player in its format and compares them.
void Mix(unsigned count) {
  const KelvoPlayer& p = gPlayers[MONO16];
  // What plays for the whole call is fixed by the state before it: the
  // song holds still, or it has stopped with no song to fade into.
  const bool songSilent = p.paused || (!p.nextSong && (p.stopped || !p.module));
  const bool songAlone = !SoundPlays(p) && p.volume == KELVO_FULL_VOLUME && p.fade == 256 &&
                         p.fadeStep == 0 && !p.nextSong;
  Fill(gOut8, sizeof gOut8, count, 1, 0x5A);
  Fill(gOut16, sizeof gOut16, count, 2, 0xC3);
  Fill(gOutStereo, sizeof gOutStereo, 2 * count, 2, 0x3C);
  Fill(gOutA, sizeof gOutA, count, 1, 0x69);
  Fill(gOutB, sizeof gOutB, count, 1, 0x96);
  KelvoMix8(&gPlayers[MONO8], reinterpret_cast<int8_t*>(gOut8 + kGuard), count);
  KelvoMix16(&gPlayers[MONO16], gOut16 + kGuard, count);
  KelvoMix16Stereo(&gPlayers[STEREO], gOutStereo + kGuard, count);
  KelvoMix8Pair(&gPlayers[PAIR], reinterpret_cast<int8_t*>(gOutA + kGuard),
                reinterpret_cast<int8_t*>(gOutB + kGuard), count);
  CheckGuards(gOut8, sizeof gOut8, count, 1);
  CheckGuards(gOut16, sizeof gOut16, count, 2);
  CheckGuards(gOutStereo, sizeof gOutStereo, 2 * count, 2);
  CheckGuards(gOutA, sizeof gOutA, count, 1);
  CheckGuards(gOutB, sizeof gOutB, count, 1);
  for (unsigned i = 0; i < count; ++i) {
    const int32_t mono = gOut16[kGuard + i];
    const int32_t left = gOutStereo[kGuard + 2 * i], right = gOutStereo[kGuard + 2 * i + 1];
    // Each stream's sample x 256: its channels' (or each effect's at half
    // level) x 256, the fractions dropped.
    const int32_t a = 256 * static_cast<int8_t>(gOutA[kGuard + i]);
    const int32_t b = 256 * static_cast<int8_t>(gOutB[kGuard + i]);
    CHECK(static_cast<int8_t>(gOut8[kGuard + i]) == mono >> 8);
    if (songSilent) {
      CHECK(left == Clamp16(2 * mono) && right == left);
      CHECK(a == b && a > mono - 512 && a <= mono + 256);
    } else if (songAlone) {
      CHECK(left + right == 2 * mono);
      CHECK(a > left - 512 && a <= left && b > right - 512 && b <= right);
    }
  }
}

// The queries, on every player alike, within their ranges.
void Query(Input& in, int handle) {
  const unsigned channel = in.Byte() % 8 == 7 ? in.Long() : in.Byte() % 4;
  KelvoPosition first;
  KelvoChannelState firstState;
  for (unsigned k = 0; k < PLAYERS; ++k) {
    const KelvoPlayer& p = gPlayers[k];
    KelvoPosition position;
    KelvoChannelState state;
    KelvoGetPosition(&p, &position);
    KelvoGetChannel(&p, channel, &state);
    CHECK(position.order < 128 && position.row < 64 && position.speed < 32);
    CHECK(state.slot >= -1 && state.slot <= 255 && state.volume <= 64);
    CHECK(state.period <= 0xFFFF && (state.slot >= 0 || state.period == 0));
    if (k == 0) {
      first = position;
      firstState = state;
    } else {
      CHECK(memcmp(&first, &position, sizeof first) == 0);
      CHECK(memcmp(&firstState, &state, sizeof state) == 0);
    }
    CHECK(KelvoEnded(&p) == KelvoEnded(&gPlayers[0]));
    CHECK(KelvoSamplesLeftInTick(&p) == KelvoSamplesLeftInTick(&gPlayers[0]));
    CHECK(KelvoSoundPlaying(&p, handle) == KelvoSoundPlaying(&gPlayers[0], handle));
    CHECK(KelvoEventsDropped(&p) == KelvoEventsDropped(&gPlayers[0]));
  }
}

// Reads up to `most` markers of the last mix call (of `count` samples) from
// each player: the same ones, within their ranges.
void ReadEvents(unsigned most, unsigned count) {
  for (unsigned n = 0; n < most; ++n) {
    KelvoEvent first;
    const int got = KelvoNextEvent(&gPlayers[0], &first);
    for (unsigned k = 1; k < PLAYERS; ++k) {
      KelvoEvent event;
      CHECK(KelvoNextEvent(&gPlayers[k], &event) == got);
      CHECK(!got || memcmp(&event, &first, sizeof event) == 0);
    }
    if (!got)
      return;
    CHECK(first.order < 128 && first.row < 64 && first.channel < KELVO_CHANNELS);
    CHECK(first.value < 16 && first.offset < count);
  }
}

// Calls `call` on each player and checks that they answer alike.
template <class Call>
int OnEach(Call call) {
  const int answer = call(gPlayers[0]);
  for (unsigned k = 1; k < PLAYERS; ++k)
    CHECK(call(gPlayers[k]) == answer);
  return answer;
}

// The most times a song can play a row before it ends: a position whose
// whole sequencing state (the order, the row, and each channel's
// pattern-loop start and count) it has played from before is its end, so
// each of its rows is played at most once for each loop state its
// channels can be in: (the rows with E60 in the channel + 1) x (the
// largest E6x count + 1), multiplied over the channels. A song without
// pattern loops plays each row at most once.
uint64_t LoopStates(const ST_MOD_HEADER& m) {
  uint64_t starts[KELVO_CHANNELS] = {}, counts[KELVO_CHANNELS] = {};
  uint8_t startRows[KELVO_CHANNELS][64] = {};
  for (unsigned i = 0; i < m.songLength && i < 128; ++i) {
    const unsigned pattern = m.orderTable[i];
    if (pattern >= m.info.patternCount || !m.patternTable[pattern])
      continue;
    const uint8_t* cells = m.patternTable[pattern];
    for (unsigned row = 0; row < 64; ++row)
      for (unsigned c = 0; c < KELVO_CHANNELS; ++c) {
        const uint8_t* cell = cells + 16 * row + 4 * c;
        if ((cell[2] & 15) != 0xE || (cell[3] >> 4) != 6)
          continue;
        const unsigned x = cell[3] & 15;
        if (x == 0 && !startRows[c][row]++)
          ++starts[c];
        if (x > counts[c])
          counts[c] = x;
      }
  }
  uint64_t states = 1;
  for (unsigned c = 0; c < KELVO_CHANNELS; ++c)
    states *= (starts[c] + 1) * (counts[c] + 1);
  return states;
}

// Plays `song` (not looping) tick by tick at 1,000 Hz and fails if it has
// not ended within its bound: its order positions (at most 128) x 64 rows
// x its loop states (above), x 3 as the player may find an endless loop's
// repeat up to twice its length late, and never past the rows the player
// reads at most (KELVO_MAX_ROWS); each row at most 31 ticks (speed 31) x 16
// (a pattern delay of 15 plays the row 16 times). A song that never ends
// is a finding, as is one that ends later than ProTracker's rules allow.
void EndsInTime(const KelvoSong& song) {
  static KelvoPlayer player;
  if (!KelvoStart(&player, &song, 1000) || KelvoEnded(&player))
    return;
  const ST_MOD_HEADER& m = *song.module;
  const uint64_t orders = m.songLength < 128 ? m.songLength : 128;
  const uint64_t states = orders * 64 * LoopStates(m);
  const uint64_t rows = states == orders * 64 ? states : 3 * states;
  const uint64_t most = KELVO_MAX_ROWS(orders);
  const uint64_t bound = (rows < most ? rows : most) * 31 * 16;
  // The ticks alone, as the mixer runs them: the end does not depend on
  // the samples mixed between them.
  for (uint64_t ticks = 0; !KelvoEnded(&player); ++ticks) {
    CHECK(ticks < bound);
    KelvoStartTick(&player, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  uint32_t seed = 12345;
  for (int8_t& b : gPool) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<int8_t>(seed >> 24);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = {data, size, 0};
  for (FuzzSong& s : gSongs)
    MakeSong(in, s);
  memset(gPlayers, 0, sizeof gPlayers);
  // Short renders: a budget of samples for each input.
  unsigned budget = 1u << 13;
  int handles[4] = {0, 0, 0, 0};
  unsigned nextHandle = 0;
  for (unsigned calls = 0; calls < 256 && !in.Done(); ++calls) {
    switch (in.Byte() % 16) {
      case 0: {
        const KelvoSong* song = PickSong(in);
        const unsigned rate = PickRate(in);
        OnEach([&](KelvoPlayer& p) { return KelvoStart(&p, song, rate); });
        break;
      }
      case 1:
      case 2: {
        // Any size up to 4,096, or a few samples, across chunks and ticks;
        // then some of its markers read, or all, or none.
        unsigned count = in.Byte() & 1 ? in.Word() % (kMaxCount + 1) : in.Byte() % 8;
        count = count < budget ? count : budget;
        budget -= count;
        Mix(count);
        ReadEvents(in.Byte() % 12, count);
        break;
      }
      case 3: {
        const int loop = static_cast<int8_t>(in.Byte());
        OnEach([&](KelvoPlayer& p) { return KelvoSetLoop(&p, loop), 0; });
        break;
      }
      case 4:
        OnEach([](KelvoPlayer& p) { return KelvoStop(&p), 0; });
        break;
      case 5:
        OnEach([](KelvoPlayer& p) { return KelvoPause(&p), 0; });
        break;
      case 6:
        OnEach([](KelvoPlayer& p) { return KelvoResume(&p), 0; });
        break;
      case 7: {
        const unsigned order = in.Byte() & 1 ? in.Long() : in.Byte();
        OnEach([&](KelvoPlayer& p) { return KelvoJump(&p, order); });
        break;
      }
      case 8: {
        const unsigned volume = in.Byte() & 1 ? in.Long() : in.Word() % 300;
        OnEach([&](KelvoPlayer& p) { return KelvoSetVolume(&p, volume), 0; });
        break;
      }
      case 9: {
        const KelvoSong* song = PickSong(in);
        OnEach([&](KelvoPlayer& p) { return KelvoSwitchSong(&p, song); });
        break;
      }
      case 10:
      case 11: {
        const KelvoSound sound = PickSound(in);
        const bool byRate = in.Byte() & 1;
        const unsigned pitch = byRate ? in.Long() : in.Word();
        const unsigned volume = in.Byte();
        const int handle = OnEach([&](KelvoPlayer& p) {
          return byRate ? KelvoPlaySoundAtRate(&p, &sound, pitch, volume)
                        : KelvoPlaySound(&p, &sound, pitch, volume);
        });
        handles[nextHandle++ % 4] = handle;
        break;
      }
      case 12: {
        const int handle = in.Byte() & 1 ? static_cast<int>(in.Long()) : handles[in.Byte() % 4];
        OnEach([&](KelvoPlayer& p) { return KelvoStopSound(&p, handle), 0; });
        break;
      }
      case 13:
        Query(in, in.Byte() & 1 ? static_cast<int>(in.Long()) : handles[in.Byte() % 4]);
        break;
      case 14: {
        KelvoSound sound;
        const KelvoSong* song = PickSong(in);
        const unsigned slot = in.Byte();
        const int found = KelvoSoundOfSlot(song, slot, &sound);
        CHECK(found ? sound.data && sound.length > 0 : !sound.data && sound.length == 0);
        break;
      }
      default:
        // Many small mixes: the mixers' chunks, ticks and held samples met
        // at every offset.
        for (unsigned n = in.Byte() % 16; n > 0 && budget > 0; --n, --budget)
          Mix(1);
        break;
    }
    CHECK(memcmp(&gPlayers[MONO8], &gPlayers[MONO16], sizeof(KelvoPlayer)) == 0);
    CHECK(memcmp(&gPlayers[MONO8], &gPlayers[STEREO], sizeof(KelvoPlayer)) == 0);
    CHECK(memcmp(&gPlayers[MONO8], &gPlayers[PAIR], sizeof(KelvoPlayer)) == 0);
  }
  // And a last mix, after whatever the script left.
  Mix(budget < 400 ? budget : 400);
  // The first song's end (played to it, the slowest check, so for one
  // song of each input: the others are first songs of other inputs).
  EndsInTime(gSongs[0].song);
  return 0;
}
