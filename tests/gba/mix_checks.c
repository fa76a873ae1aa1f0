/* The mixer's checks in its ARM code, which runs only on the handheld: a
 * test ROM of the gba suite (gba_corpus_test.sh), built by the Makefile
 * beside this file with one check (CHECK=unaligned, mixcheck or edges),
 * run in mGBA's core by the harness, which reads the check's counts from
 * the words named below once the frames have run. The ROM runs the check
 * at start-up and then waits; it plays nothing. */
#include "../../examples/header/gba.h"
#include "kelvo_gba.h"
#include "kelvo_internal.h"

#ifndef KELVO_CHECK_RATE
#define KELVO_CHECK_RATE KELVO_GBA_DEFAULT_RATE
#endif
#ifndef KELVO_CHECK_UNALIGNED
#define KELVO_CHECK_UNALIGNED 0
#endif
#ifndef KELVO_CHECK_MIXCHECK
#define KELVO_CHECK_MIXCHECK 0
#endif
#ifndef KELVO_CHECK_EDGES
#define KELVO_CHECK_EDGES 0
#endif

#define REG_WAITCNT (*(volatile u16*)0x04000204)

enum {
  EFFECT_SLOT = 2,    /* the demo song's kick, as the demo ROM plays it */
  EFFECT_PERIOD = 320
};

KELVO_DECLARE_SONG(gDemoSong);

#if KELVO_CHECK_UNALIGNED
/* CHECK=unaligned: the demo song, with
 * an effect over it, mixed into buffers 1 to 3 bytes past a word, which
 * the mixer writes partly a byte at a time, must be its mix into
 * word-aligned buffers, byte for byte: the driver's one mix, KelvoMix8Pair,
 * with its two streams off a word by different amounts, and KelvoMix8.
 * gUnalignedBytes counts the bytes compared, gUnalignedDiffer those that
 * differ. */
u32 gUnalignedBytes;
u32 gUnalignedDiffer;

static void CheckUnaligned(void) {
  static KelvoPlayer aligned, shifted;
  static int8_t want[2][608] __attribute__((aligned(4)));
  static int8_t got[2][612] __attribute__((aligned(4)));
  KelvoSound effect;
  unsigned offset, round, i, pair;
  KelvoSoundOfSlot(&gDemoSong, EFFECT_SLOT, &effect);
  for (pair = 0; pair < 2; ++pair) {
    for (offset = 1; offset < 4; ++offset) {
      const unsigned other = (offset + 1) & 3;
      KelvoStart(&aligned, &gDemoSong, KELVO_CHECK_RATE);
      KelvoStart(&shifted, &gDemoSong, KELVO_CHECK_RATE);
      for (round = 0; round < 120; ++round) {
        const unsigned n = 1 + (round * 263u) % 600u;
        if (round % 40 == 20) {
          KelvoPlaySound(&aligned, &effect, EFFECT_PERIOD, 64);
          KelvoPlaySound(&shifted, &effect, EFFECT_PERIOD, 64);
        }
        if (pair) {
          KelvoMix8Pair(&aligned, want[0], want[1], n);
          KelvoMix8Pair(&shifted, got[0] + offset, got[1] + other, n);
        } else {
          KelvoMix8(&aligned, want[0], n);
          KelvoMix8(&shifted, got[0] + offset, n);
        }
        for (i = 0; i < n; ++i) {
          gUnalignedDiffer += want[0][i] != got[0][offset + i];
          if (pair)
            gUnalignedDiffer += want[1][i] != got[1][other + i];
        }
        gUnalignedBytes += pair ? 2 * n : n;
      }
    }
  }
}
#endif

#if KELVO_CHECK_MIXCHECK
/* CHECK=mixcheck: KelvoMix8Pair's ARM
 * code, which runs only here, against each voice mixed alone by
 * KelvoMixVoice (the stereo mix's, plain C), to the bit, over random voices
 * of every kind: blocks long and short (past 32 KiB), loops that end the
 * block, start before it (as after a sample offset), lie elsewhere, or are
 * shorter than a step, steps below 1, of whole quarters, of 1 and more and
 * absurd, silent voices, waiting and stopped ones, two sound effects in
 * some rounds and a song volume below full in others, mixed in calls of 1
 * to 700 samples. The sample bytes are the ROM's own. gMixCheckSamples
 * counts the samples compared, gMixCheckDiffer the bytes and voice states
 * that differ; gMixCheckRounds the rounds done. */
u32 gMixCheckSamples;
u32 gMixCheckDiffer;
u32 gMixCheckRounds;

enum { CHECK_MOST = 700 };
static int32_t gCheckEach[KELVO_CHANNELS + KELVO_SFX_VOICES][CHECK_MOST]
    __attribute__((section(".ewram_bss")));
static s8 gCheckGot[2][CHECK_MOST + 4] __attribute__((section(".ewram_bss"), aligned(4)));
static u32 gCheckSeed = 12345;

static u32 CheckNext(u32 range) {
  gCheckSeed = gCheckSeed * 1103515245u + 12345u;
  return (gCheckSeed >> 8) % range;
}

static void CheckVoice(KelvoVoice* v, int round) {
  static const s8* const kPool = (const s8*)0x08000000;
  const u32 poolBytes = 0x20000;
  const u32 length = 1 + CheckNext(round % 4 == 0 ? 70000 : 600);
  const u32 start = CheckNext(poolBytes - length);
  u32 state;
  KELVO_MEMSET(v, 0, sizeof *v);
  v->data = kPool + start;
  v->length = length;
  v->pos = CheckNext(length);
  v->frac = CheckNext(65536);
  v->step = CheckNext(8) == 0 ? CheckNext(40) << 16 : 2000 + CheckNext(3 << 16);
  if (CheckNext(4) == 0) {  /* whole quarters: positions land on the block's end */
    v->frac = 0;
    v->step = (1 + CheckNext(8)) << 14;
  }
  if (CheckNext(32) == 0)  /* hundreds of bytes a sample */
    v->step = (300 + CheckNext(1000)) << 16 | CheckNext(65536);
  v->volume = (s32)(CheckNext(8) == 0 ? 0 : CheckNext(65));
  switch (CheckNext(6)) {
    case 0:  /* plays once */
      break;
    case 1: {  /* a loop that ends the block */
      const u32 loop = 1 + CheckNext(length);
      v->loopData = v->data + length - loop;
      v->loopLength = loop;
      break;
    }
    case 2: {  /* one that ends it and starts before it */
      const u32 before = 1 + CheckNext(start < 500 ? start + 1 : 500);
      v->loopData = v->data - (before <= start ? before : start);
      v->loopLength = length + (u32)(v->data - v->loopData);
      break;
    }
    case 3:  /* a loop elsewhere */
      v->loopData = kPool + CheckNext(1000);
      v->loopLength = 1 + CheckNext(3000);
      break;
    case 4: {  /* a short loop that ends the block, of 1 to 40 bytes */
      const u32 loop = 1 + CheckNext(length < 40 ? length : 40);
      v->loopData = v->data + length - loop;
      v->loopLength = loop;
      break;
    }
    default:  /* the whole block as its loop, from the start */
      v->loopData = v->data;
      v->loopLength = length;
      break;
  }
  state = CheckNext(10);
  v->state = state == 0 ? KELVO_VOICE_OFF : state == 1 ? KELVO_VOICE_WAITING : KELVO_VOICE_PLAYING;
}

static int SameVoice(const KelvoVoice* a, const KelvoVoice* b) {
  return a->data == b->data && a->length == b->length && a->pos == b->pos &&
         a->frac == b->frac && a->state == b->state;
}

static void CheckMix(void) {
  static KelvoPlayer pair;
  static KelvoVoice alone[KELVO_CHANNELS + KELVO_SFX_VOICES];
  int round;
  for (round = 0; round < 240; ++round) {
    const int sounds = round % 3 == 0;
    const unsigned songVolume = round % 5 == 4 ? CheckNext(257) : KELVO_FULL_VOLUME;
    unsigned total = 0, k;
    KelvoStart(&pair, &gDemoSong, KELVO_CHECK_RATE);
    for (k = 0; k < KELVO_CHANNELS + KELVO_SFX_VOICES; ++k) {
      KelvoVoice* v = k < KELVO_CHANNELS ? &pair.voices[k] : &pair.sfx[k - KELVO_CHANNELS];
      CheckVoice(v, round);
      if (k >= KELVO_CHANNELS && !sounds)
        v->state = KELVO_VOICE_OFF;
      alone[k] = *v;
      if (k < KELVO_CHANNELS)
        alone[k].volume = (v->volume * (s32)songVolume) >> 8;
    }
    KelvoSetVolume(&pair, songVolume);
    pair.samplesLeft = 1u << 30;  /* no tick in between */
    while (total < 3000) {
      const unsigned n = 1 + CheckNext(round % 4 < 2 ? 7 : CHECK_MOST);
      unsigned i;
      for (k = 0; k < KELVO_CHANNELS + KELVO_SFX_VOICES; ++k) {
        KELVO_MEMSET(gCheckEach[k], 0, n * sizeof gCheckEach[k][0]);
        KelvoMixVoice(&alone[k], gCheckEach[k], n);
      }
      KelvoMix8Pair(&pair, gCheckGot[0], gCheckGot[1], n);
      for (i = 0; i < n; ++i) {
        int32_t effects = 0, a, b;
        for (k = 0; k < KELVO_SFX_VOICES; ++k) {
          const int32_t volume = alone[KELVO_CHANNELS + k].volume;
          effects += ((gCheckEach[KELVO_CHANNELS + k][i] + 128 * volume) >> 8) - (volume >> 1);
        }
        a = (gCheckEach[0][i] >> 7) + (gCheckEach[3][i] >> 7) + effects;
        b = (gCheckEach[1][i] >> 7) + (gCheckEach[2][i] >> 7) + effects;
        a = a < -128 ? -128 : a > 127 ? 127 : a;
        b = b < -128 ? -128 : b > 127 ? 127 : b;
        gMixCheckDiffer += (gCheckGot[0][i] != a) + (gCheckGot[1][i] != b);
      }
      total += n;
      gMixCheckSamples += n;
    }
    for (k = 0; k < KELVO_CHANNELS + KELVO_SFX_VOICES; ++k)
      gMixCheckDiffer += !SameVoice(k < KELVO_CHANNELS ? &pair.voices[k]
                                                       : &pair.sfx[k - KELVO_CHANNELS],
                                    &alone[k]);
    ++gMixCheckRounds;
  }
}
#endif

#if KELVO_CHECK_EDGES
/* CHECK=edges: the mixer's edges of mix_edges.h in its ARM code. The hash of the
 * bytes it mixed and their count, in gEdgeHash and gEdgeBytes, must be
 * those of its C code on the host. */
#include "mix_edges.h"
uint32_t gEdgeHash;
uint32_t gEdgeBytes;
#endif

int main(void) {
  REG_WAITCNT = 0x4317;  /* as KelvoGbaInit sets it, for the checks' speed */
#if KELVO_CHECK_UNALIGNED
  CheckUnaligned();
#endif
#if KELVO_CHECK_MIXCHECK
  CheckMix();
#endif
#if KELVO_CHECK_EDGES
  KelvoMixEdges(&gEdgeHash, &gEdgeBytes);
#endif
  for (;;) {
  }
}
