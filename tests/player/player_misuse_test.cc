// The player under hostile use: a player never started (all zero bytes, as
// a static one is before a game's first song) and arguments at and past
// every limit. Every call returns, writes the whole buffer it is given and
// nothing around it, and says what it should.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Kelvo.h"
#include "song_tables.h"
#include "test.h"

namespace {

// A buffer with guard bytes on both sides.
struct Guarded {
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  std::vector<uint8_t> bytes;
  size_t size;

  explicit Guarded(size_t size) : bytes(size + 2 * kGuard, kFill), size(size) {}
  template <class T>
  T* As() {
    return reinterpret_cast<T*>(bytes.data() + kGuard);
  }
  bool GuardsHold() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kFill || bytes[kGuard + size + i] != kFill)
        return false;
    return true;
  }
  bool Silent() const {
    for (size_t i = 0; i < size; ++i)
      if (bytes[kGuard + i] != 0)
        return false;
    return true;
  }
};

// PAIR: the handheld's two 8-bit streams, A's `count` bytes then B's.
enum Format { MONO8, MONO16, STEREO16, PAIR };

// Mixes `count` samples (frames in stereo) in `format` into a guarded
// buffer; fails the test where a guard byte changed.
Guarded MixGuarded(KelvoPlayer& player, Format format, unsigned count) {
  Guarded out(format == MONO8 ? count : format == STEREO16 ? 4u * count : 2u * count);
  if (format == MONO8)
    KelvoMix8(&player, out.As<int8_t>(), count);
  else if (format == MONO16)
    KelvoMix16(&player, out.As<int16_t>(), count);
  else if (format == STEREO16)
    KelvoMix16Stereo(&player, out.As<int16_t>(), count);
  else
    KelvoMix8Pair(&player, out.As<int8_t>(), out.As<int8_t>() + count, count);
  EXPECT_TRUE(out.GuardsHold()) << "format " << format << ", " << count << " samples";
  return out;
}

void ExpectSilentInEveryFormat(KelvoPlayer& player, unsigned count = 1000) {
  for (Format format : {MONO8, MONO16, STEREO16, PAIR})
    EXPECT_TRUE(MixGuarded(player, format, count).Silent()) << "format " << format;
}

// One looped note on channel 0, loaded into gMod, as tables to play.
struct Song {
  SongTables tables;
  Song() {
    ModBuilder mod;
    mod.songLength = 1;
    mod.AddPatterns(1);
    mod.SetSample(0, 1000, 64, 0, 1000);
    mod.SetCell(0, 0, 0, 428, 1, 0, 0);
    LoadModule(mod.Build());
    MakeSongTables(tables);
  }
};

void ExpectAnswersNothing(const KelvoPlayer& player) {
  EXPECT_NE(KelvoEnded(&player), 0);
  KelvoPosition position;
  memset(&position, 0xFF, sizeof position);
  KelvoGetPosition(&player, &position);
  EXPECT_EQ(position.order, 0u);
  EXPECT_EQ(position.row, 0u);
  EXPECT_EQ(position.tick, 0u);
  for (unsigned channel : {0u, 1u, 2u, 3u, 4u, UINT_MAX}) {
    KelvoChannelState state;
    KelvoGetChannel(&player, channel, &state);
    EXPECT_EQ(state.slot, -1) << channel;
    EXPECT_EQ(state.volume, 0u) << channel;
    EXPECT_EQ(state.period, 0u) << channel;
    EXPECT_EQ(state.playing, 0) << channel;
  }
  EXPECT_EQ(KelvoSamplesLeftInTick(&player), 0u);
  for (int handle : {INT_MIN, -1, 0, 1, 2, 3, INT_MAX})
    EXPECT_EQ(KelvoSoundPlaying(&player, handle), 0) << handle;
  KelvoEvent event;
  EXPECT_EQ(KelvoNextEvent(const_cast<KelvoPlayer*>(&player), &event), 0);
  EXPECT_EQ(KelvoEventsDropped(&player), 0u);
}

struct MisuseCase {
  const char* name;
  std::function<void(KelvoPlayer&)> run;  // on a player of all zero bytes
};
void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.name; }

class Misuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(Misuse, ReturnsAndWritesOnlyItsBuffer) {
  // A call that never returns fails the test here rather than at ctest's
  // time limit.
  alarm(60);
  static KelvoPlayer player;
  memset(&player, 0, sizeof player);
  GetParam().run(player);
  alarm(0);
}

const int8_t kBytes[64] = {100, -100, 50, -50, 25, -25, 12, -12};

// Sounds stepping by nearly a whole sound or more a sample, at 1,000 Hz in
// every format: each sample is the byte at position k x step (16.16, which
// steps by hz / rate bytes, and at most by 65,535), round the loop if there
// is one, until the sound's end; the four formats agree (the handheld's
// streams each hold the effect at half level, which at volume 64 is the
// 8-bit mix's byte).
void ExpectFastSoundsPlayTheirBytes() {
  static std::vector<int8_t> large(65536);
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<int8_t>(i * 37 + (i >> 8));
  struct Fast {
    const int8_t* data;
    uint32_t length;
    bool looped;
    uint32_t hz;
  };
  const unsigned rate = 1000;
  const Fast cases[] = {
      {kBytes, 64, false, 65472u * rate}, {kBytes, 64, false, 65535u * rate},
      {kBytes, 64, true, 65472u * rate},  {kBytes, 64, false, UINT_MAX},
      {kBytes, 64, true, UINT_MAX},       {large.data(), 65536, false, 32769u * rate},
      {large.data(), 65536, true, 40000u * rate}, {large.data(), 65536, false, UINT_MAX},
  };
  for (const Fast& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, looped " << c.looped << ", "
                                    << c.hz << " Hz");
    const KelvoSound sound = {c.data, c.length, 0, c.looped ? c.length : 0, 0};
    const unsigned n = 40;
    Guarded out[4] = {Guarded(n), Guarded(2 * n), Guarded(4 * n), Guarded(2 * n)};
    for (int f = 0; f < 4; ++f) {
      static KelvoPlayer player;
      ASSERT_EQ(KelvoStart(&player, nullptr, rate), 1);
      ASSERT_NE(KelvoPlaySoundAtRate(&player, &sound, c.hz, 64), 0);
      out[f] = MixGuarded(player, Format(f), n);
    }
    uint64_t step = (uint64_t(c.hz) << 16) / rate;
    step = step < 0xFFFF0000u ? step : 0xFFFF0000u;
    for (unsigned k = 0; k < n; ++k) {
      const uint64_t position = (k * step) >> 16;
      int want = 0;
      if (c.looped || position < c.length)
        want = c.data[position % c.length] * 64;
      const int16_t* stereo = out[2].As<int16_t>();
      ASSERT_EQ(out[1].As<int16_t>()[k], want) << "sample " << k;
      ASSERT_EQ(out[0].As<int8_t>()[k], want >> 8) << "sample " << k;
      ASSERT_EQ(out[3].As<int8_t>()[k], want >> 8) << "stream A's sample " << k;
      ASSERT_EQ(out[3].As<int8_t>()[n + k], want >> 8) << "stream B's sample " << k;
      ASSERT_EQ(stereo[2 * k], 2 * want) << "sample " << k;
      ASSERT_EQ(stereo[2 * k + 1], 2 * want) << "sample " << k;
    }
  }
}

// A buffer of more than 4 GiB that takes little memory: all of it but its
// last pages is one small block mapped again and again; those pages, and a
// guard after them, are memory of their own. Filled with kFill.
struct HugeBuffer {
  static constexpr size_t kBlock = size_t(1) << 21;
  static constexpr size_t kGuard = 4096;
  uint8_t* base = nullptr;  // null when the memory could not be mapped
  size_t bytes, total, shared;
  void* area;
  int fd;

  explicit HugeBuffer(size_t bytes) : bytes(bytes) {
    shared = (bytes / kBlock - 1) * kBlock;
    total = (bytes + kGuard + kBlock - 1) / kBlock * kBlock;
    area = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    fd = memfd_create("kelvo-huge-buffer", 0);
    if (area == MAP_FAILED || fd < 0 || ftruncate(fd, kBlock) != 0)
      return;
    uint8_t* at = static_cast<uint8_t*>(area);
    const int rw = PROT_READ | PROT_WRITE;
    for (size_t offset = 0; offset < shared; offset += kBlock)
      if (mmap(at + offset, kBlock, rw, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) ==
          MAP_FAILED)
        return;
    if (mmap(at + shared, total - shared, rw, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) == MAP_FAILED)
      return;
    base = at;
    memset(base, Guarded::kFill, kBlock);
    memset(base + shared, Guarded::kFill, total - shared);
  }
  ~HugeBuffer() {
    if (area != MAP_FAILED)
      munmap(area, total);
    if (fd >= 0)
      close(fd);
  }
  // Every byte of the buffer written with 0, and none after it.
  bool SilentAndGuarded() const {
    for (size_t i = 0; i < kBlock; ++i)
      if (base[i] != 0)
        return false;
    for (size_t i = shared; i < bytes; ++i)
      if (base[i] != 0)
        return false;
    for (size_t i = bytes; i < total; ++i)
      if (base[i] != Guarded::kFill)
        return false;
    return true;
  }
};

// Counts whose sizes in bytes pass 32 bits, on the silent path (a start
// with no song): the whole buffer is written.
void ExpectHugeCountsSilent(KelvoPlayer& p) {
  if (sizeof(size_t) < 8)
    GTEST_SKIP() << "no buffer of 4 GiB in a 32-bit address space";
  ASSERT_EQ(KelvoStart(&p, nullptr, 18157), 1);
  {
    HugeBuffer out((size_t(1) << 32) + 2);
    ASSERT_NE(out.base, nullptr) << "could not map 4 GiB";
    KelvoMix16(&p, reinterpret_cast<int16_t*>(out.base), (1u << 31) + 1);
    EXPECT_TRUE(out.SilentAndGuarded()) << "KelvoMix16 of 2^31 + 1 samples";
  }
  HugeBuffer out((size_t(1) << 32) + 4);
  ASSERT_NE(out.base, nullptr) << "could not map 4 GiB";
  KelvoMix16Stereo(&p, reinterpret_cast<int16_t*>(out.base), (1u << 30) + 1);
  EXPECT_TRUE(out.SilentAndGuarded()) << "KelvoMix16Stereo of 2^30 + 1 frames";
}

const MisuseCase kMisuse[] = {
    {"NeverStartedMixesSilence",
     [](KelvoPlayer& p) {
       for (Format format : {MONO8, MONO16, STEREO16, PAIR})
         for (unsigned count : {1u, 303u, 304u, 2000u})
           EXPECT_TRUE(MixGuarded(p, format, count).Silent()) << format << " " << count;
       ExpectAnswersNothing(p);
     }},
    {"NeverStartedAnswersNothing", [](KelvoPlayer& p) { ExpectAnswersNothing(p); }},
    // No rate is known: there is nothing a sound could be played at.
    {"NeverStartedPlaysNoSoundAndTakesNoSongControl",
     [](KelvoPlayer& p) {
       Song song;
       const KelvoSound sound = {kBytes, 64, 0, 64, 0};
       EXPECT_EQ(KelvoPlaySound(&p, &sound, 428, 64), 0);
       EXPECT_EQ(KelvoPlaySound(&p, &sound, 1, 64), 0);
       EXPECT_EQ(KelvoPlaySoundAtRate(&p, &sound, 18157, 64), 0);
       KelvoStopSound(&p, 1);
       EXPECT_EQ(KelvoJump(&p, 0), 0);
       EXPECT_EQ(KelvoSwitchSong(&p, &song.tables.song), 0);
       KelvoSetLoop(&p, 1);
       KelvoSetVolume(&p, UINT_MAX);
       KelvoResume(&p);
       ExpectSilentInEveryFormat(p);
       KelvoPause(&p);
       KelvoStop(&p);
       ExpectSilentInEveryFormat(p);
       ExpectAnswersNothing(p);
       // Then started, it plays as any player does.
       ASSERT_EQ(KelvoStart(&p, &song.tables.song, 18157), 1);
       EXPECT_FALSE(MixGuarded(p, MONO16, 1000).Silent());
     }},
    {"MixingNothingTouchesNothing",
     [](KelvoPlayer& p) {
       Song song;
       for (int started = 0; started < 2; ++started) {
         KelvoMix8(&p, nullptr, 0);
         KelvoMix16(&p, nullptr, 0);
         KelvoMix16Stereo(&p, nullptr, 0);
         KelvoMix8Pair(&p, nullptr, nullptr, 0);
         ASSERT_EQ(KelvoStart(&p, &song.tables.song, 18157), 1);
         const KelvoSound sound = {kBytes, 64, 0, 64, 0};
         ASSERT_NE(KelvoPlaySound(&p, &sound, 428, 64), 0);
       }
     }},
    // A header whose sample table is missing, though its count says it has
    // entries: every slot is an empty sample.
    {"NoSampleTableWithACount",
     [](KelvoPlayer& p) {
       Song song;
       song.tables.module.sampleTable = nullptr;
       ASSERT_GE(song.tables.song.sampleCount, 1u);
       ASSERT_EQ(KelvoStart(&p, &song.tables.song, 18157), 1);
       ExpectSilentInEveryFormat(p);
       KelvoChannelState state;
       KelvoGetChannel(&p, 0, &state);
       EXPECT_EQ(state.slot, -1);
       KelvoSound sound;
       EXPECT_EQ(KelvoSoundOfSlot(&song.tables.song, 0, &sound), 0);
     }},
    {"CountsPast32BitsOfBytes", ExpectHugeCountsSilent},
    {"FastSoundsPlayTheirBytes", [](KelvoPlayer&) { ExpectFastSoundsPlayTheirBytes(); }},
};

INSTANTIATE_TEST_SUITE_P(Player, Misuse, testing::ValuesIn(kMisuse), CaseName());

// A song that ends while it fades out into the next one: the next is started
// there, silent, and its first row comes a switch's wait (a handheld frame
// less one, 303 samples at 18,157 Hz) after the switch, as where the fade
// runs its course, whatever the format, the buffers' sizes, and whether a
// sound effect plays.
TEST(Player, ASongEndingAsItFadesOutStartsTheNextOnTime) {
  // Pattern 0 at speed 1: a note, then F00 on row 1, the end, at the second
  // tick (sample 363 at 18,157 Hz and 125 BPM). Pattern 1, the next song:
  // another note.
  ModBuilder mod;
  mod.songLength = 2;
  mod.order[1] = 1;
  mod.AddPatterns(2);
  mod.SetSample(0, 1000, 64, 0, 1000);
  mod.SetCell(0, 0, 0, 428, 1, 0xF, 0x01);
  mod.SetCell(0, 1, 0, 0, 0, 0xF, 0x00);
  mod.SetCell(1, 0, 0, 214, 1, 0, 0);
  LoadModule(mod.Build());
  SongTables tables;
  MakeSongTables(tables);
  ST_MOD_HEADER first = tables.module, next = tables.module;
  first.songLength = 1;
  next.orderTable += 1;
  next.songLength = 1;
  const KelvoSong firstSong = {&first, tables.song.sampleCount};
  const KelvoSong nextSong = {&next, tables.song.sampleCount};
  const KelvoSound sound = {kBytes, 64, 0, 64, 0};
  const unsigned switchAt = 350, wait = 303, total = 3000;

  for (int withSound = 0; withSound < 2; ++withSound) {
    for (Format format : {MONO8, MONO16, STEREO16, PAIR}) {
      std::vector<uint8_t> reference;
      for (unsigned piece : {total, 1u, 7u, 304u}) {
        SCOPED_TRACE(testing::Message() << "sound " << withSound << ", format " << format
                                        << ", pieces of " << piece);
        static KelvoPlayer p;
        ASSERT_EQ(KelvoStart(&p, &firstSong, 18157), 1);
        if (withSound) {
          ASSERT_NE(KelvoPlaySound(&p, &sound, 428, 32), 0);
        }
        std::vector<uint8_t> out;
        auto mix = [&](unsigned count) {
          for (unsigned done = 0; done < count;) {
            const unsigned n = count - done < piece ? count - done : piece;
            Guarded chunk = MixGuarded(p, format, n);
            const uint8_t* bytes = chunk.As<uint8_t>();
            if (format == PAIR) {  // sample by sample, A's byte then B's
              for (unsigned i = 0; i < n; ++i) {
                out.push_back(bytes[i]);
                out.push_back(bytes[n + i]);
              }
            } else {
              out.insert(out.end(), bytes, bytes + chunk.size);
            }
            done += n;
          }
        };
        mix(switchAt);
        ASSERT_EQ(KelvoSwitchSong(&p, &nextSong), 1);
        mix(wait);
        KelvoChannelState state;
        KelvoGetChannel(&p, 0, &state);
        ASSERT_EQ(p.module, &next) << "the next song was not started as the first ended";
        EXPECT_EQ(state.period, 0u) << "the next song's first row came before its time";
        mix(1);
        KelvoGetChannel(&p, 0, &state);
        EXPECT_EQ(state.period, 214u) << "the next song's first row has not come at its time";
        // Its voice has taken up that first tick's period, as the mixer
        // moves its voices on after each tick, and sounds from there.
        EXPECT_EQ(p.voices[0].step, (p.clockStep + 214 / 2) / 214)
            << "the next song's voice is not at its first tick's period";
        EXPECT_FALSE(KelvoEnded(&p));
        mix(total - switchAt - wait - 1);
        if (reference.empty())
          reference = out;
        EXPECT_TRUE(out == reference) << "not the render of one call";
      }
    }
  }
}

}  // namespace
