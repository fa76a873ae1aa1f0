/* The mixer at its edges, for the ARM code that only the handheld runs:
 * sounds stepping exactly one byte a sample (played at the mixing rate)
 * whose loops end on their blocks' ends, so that positions land on the
 * loop's end itself, over a song whose channels do the same (F-3 at
 * 22,168 Hz), with loops of 1 to 577 bytes from every alignment of the
 * data, mixed in calls of every length, into 8-bit and 16-bit buffers and
 * the handheld's two streams.
 * KelvoMixEdges hashes every byte it mixes. The test ROM of mix_checks.c
 * built with CHECK=edges runs it in the mixer's ARM code and mix_edges.c
 * on the host in its C code; the two hashes must be the same. */
#ifndef KELVO_TESTS_MIX_EDGES_H
#define KELVO_TESTS_MIX_EDGES_H

#include "Kelvo.h"

enum {
  EDGE_RATE = 22168,   /* F-3 (period 160) steps 1.0 here */
  EDGE_ROUNDS = 96,
  EDGE_MIXES = 12      /* calls of the mixer a round */
};

/* Distinct-looking bytes, in ROM on the handheld. */
#define KELVO_EDGE1(i) (int8_t)((((i) * 73 + ((i) >> 4) * 29) & 0xFF) - 128)
#define KELVO_EDGE4(i) KELVO_EDGE1(i), KELVO_EDGE1((i) + 1), KELVO_EDGE1((i) + 2), KELVO_EDGE1((i) + 3)
#define KELVO_EDGE16(i) KELVO_EDGE4(i), KELVO_EDGE4((i) + 4), KELVO_EDGE4((i) + 8), KELVO_EDGE4((i) + 12)
#define KELVO_EDGE64(i) KELVO_EDGE16(i), KELVO_EDGE16((i) + 16), KELVO_EDGE16((i) + 32), KELVO_EDGE16((i) + 48)
#define KELVO_EDGE256(i) KELVO_EDGE64(i), KELVO_EDGE64((i) + 64), KELVO_EDGE64((i) + 128), KELVO_EDGE64((i) + 192)
static const int8_t kEdgeBytes[1024] = {KELVO_EDGE256(0), KELVO_EDGE256(256), KELVO_EDGE256(512),
                                        KELVO_EDGE256(768)};

/* The song's samples: loops that end their blocks (from a later word, or
 * the whole sample), of 4 to 600 bytes, from odd and even addresses. */
static const ST_SAMPLE_HEADER kEdgeSamples[4] = {
    {20, 0, 64, 4, 16, kEdgeBytes + 1},
    {3, 0, 48, 1, 2, kEdgeBytes + 102},
    {300, 0, 40, 0, 300, kEdgeBytes + 203},
    {5, 0, 64, 2, 3, kEdgeBytes + 7},
};

/* Sixteen rows at speed 3, then back to the first: notes at F-3 (the
 * header's note 41) mostly, F-2 (29) and C-3 (36). */
#define E_ 63, 31, 0, 0
#define E_ROW E_, E_, E_, E_
static const uint8_t kEdgePattern[1024] = {
    41, 0, 0, 0, 41, 1, 0, 0, 29, 2, 0xF, 3, 36, 3, 0, 0, /* 0 */
    E_ROW, E_ROW, E_ROW, E_ROW,
    41, 3, 0, 0, 41, 0, 0, 0, E_, E_, /* 5 */
    E_ROW, E_ROW, E_ROW,
    E_, E_, 41, 1, 0, 0, 41, 2, 0, 0, /* 9 */
    E_ROW, E_ROW,
    41, 2, 0, 0, 29, 3, 0, 0, E_, E_, /* 12 */
    E_ROW, E_ROW,
    E_, E_, E_, 63, 31, 0xD, 0, /* 15 */
};
#undef E_
#undef E_ROW
static const uint8_t kEdgeOrder[1] = {0};
static const uint8_t* const kEdgePatterns[1] = {kEdgePattern};
static const ST_MOD_HEADER kEdgeModule = {kEdgeSamples, kEdgeOrder, kEdgePatterns, 1, {1, 0, 0}};
static const KelvoSong kEdgeSong = {&kEdgeModule, 4};

/* Loop lengths round the mixer's groups of 2 and 8 samples and its copy's
 * room (576 bytes), and starts round a word. */
static const uint16_t kEdgeLoops[] = {1,  2,  3,  4,  5,  6,   7,   8,   9,   15,  16,  17,
                                      31, 32, 33, 63, 64, 65, 300, 575, 576, 577, 0};
static const uint8_t kEdgeStarts[] = {0, 1, 2, 3, 7, 8, 9, 100};

static uint32_t EdgeNext(uint32_t* seed, uint32_t range) {
  *seed = *seed * 1103515245u + 12345u;
  return (*seed >> 8) % range;
}

/* FNV-1a over `count` bytes. */
static uint32_t EdgeHash(uint32_t hash, const void* bytes, unsigned count) {
  const uint8_t* b = (const uint8_t*)bytes;
  unsigned i;
  for (i = 0; i < count; ++i)
    hash = (hash ^ b[i]) * 16777619u;
  return hash;
}

/* Mixes the rounds, hashing every byte into *hash and counting them in
 * *total. */
static void KelvoMixEdges(uint32_t* hash, uint32_t* total) {
  static KelvoPlayer player;
  static int16_t out16[640];
  static int8_t out8[640], outB[640];
  uint32_t seed = 2024;
  unsigned round, k, m;
  *hash = 2166136261u;
  *total = 0;
  for (round = 0; round < EDGE_ROUNDS; ++round) {
    /* Two rounds in three over the song, some of them below full volume
     * (the scaled path); the rest the sounds alone. */
    KelvoStart(&player, round % 3 != 0 ? &kEdgeSong : 0, EDGE_RATE);
    KelvoSetLoop(&player, 1);
    if (round % 5 == 4)
      KelvoSetVolume(&player, 200);
    for (k = 0; k < KELVO_SFX_VOICES; ++k) {
      KelvoSound sound;
      const unsigned loop = kEdgeLoops[(round * 2 + k) % (sizeof kEdgeLoops / sizeof kEdgeLoops[0])];
      const unsigned start = kEdgeStarts[EdgeNext(&seed, sizeof kEdgeStarts)];
      sound.data = kEdgeBytes + round % 4;
      /* The loop ends the sound; without a loop, the sound is played
       * once, to its end. */
      sound.loopStart = loop ? start : 0;
      sound.loopLength = loop;
      sound.length = loop ? start + loop : 1 + EdgeNext(&seed, 700);
      sound.rate = EDGE_RATE;
      KelvoPlaySoundAtRate(&player, &sound, EDGE_RATE, 1 + EdgeNext(&seed, 64));
    }
    for (m = 0; m < EDGE_MIXES; ++m) {
      /* Short calls and long ones, odd and even. */
      const unsigned count = m % 3 == 0 ? 1 + EdgeNext(&seed, 9) : 1 + EdgeNext(&seed, 640);
      /* In some of the song's rounds, a change of songs (to the song
       * again), twice: fades over calls of every length, in each format. */
      if (round % 3 == 2 && (m == 1 || m == 6))
        KelvoSwitchSong(&player, &kEdgeSong);
      switch ((round + m) % 3) {
        case 0:
          KelvoMix16(&player, out16, count);
          *hash = EdgeHash(*hash, out16, 2 * count);
          *total += 2 * count;
          break;
        case 1:
          KelvoMix8(&player, out8, count);
          *hash = EdgeHash(*hash, out8, count);
          *total += count;
          break;
        default:
          KelvoMix8Pair(&player, out8, outB, count);
          *hash = EdgeHash(*hash, out8, count);
          *hash = EdgeHash(*hash, outB, count);
          *total += 2 * count;
          break;
      }
    }
  }
}

#endif /* KELVO_TESTS_MIX_EDGES_H */
