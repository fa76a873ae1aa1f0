/* The mixer: the one part of the player that runs for every sample. It takes
 * the nearest sample byte (no interpolation, as the handheld can afford) and
 * does no division inside the loop: a division finds how many samples fit
 * before the block ends, once per block or per 32 KiB of it. */
#include "kelvo_internal.h"

#if defined(__GNUC__) && defined(__arm__) && !defined(__thumb__)
#define KELVO_HOT __attribute__((hot))
#else
#define KELVO_HOT
#endif

/* Moves the voice into its loop (or to its end) once its position has run
 * past the block. */
static void NextBlock(KelvoVoice* voice) {
  uint32_t over = voice->pos - voice->length;
  if (voice->loopLength == 0) {
    voice->state = KELVO_VOICE_WAITING;
    voice->pos = 0;
    voice->frac = 0;
    return;
  }
  voice->data = voice->loopData;
  voice->length = voice->loopLength;
  voice->pos = over < voice->length ? over : over % voice->length;
}

/* How many of the next `count` samples of a moving voice come from inside
 * its block (or its next 32 KiB, so that the 16.16 position below cannot
 * overflow): from 1 to `count`. */
static unsigned RunLength(const KelvoVoice* voice, unsigned count) {
  const uint32_t step = voice->step;
  const uint32_t left = voice->length - voice->pos;
  const uint32_t span = left > 0x7FFFu ? 0x7FFFu : left;
  const uint32_t distance = (span << 16) - voice->frac;
  uint32_t reach;
  /* All `count` fit when (count - 1) steps stay short of the distance:
   * the usual case, which needs no division (slow on the handheld). */
  if ((uint64_t)(count - 1) * step < distance)
    return count;
  reach = (distance + step - 1) / step;
  return count < reach ? count : (unsigned)reach;
}

/* Moves a voice on by a run that ended at `fraction` (16.16, from its
 * position), into its loop or to its end when the run reached the block's
 * end. */
static void Advance(KelvoVoice* voice, uint32_t fraction) {
  voice->pos += fraction >> 16;
  voice->frac = fraction & 0xFFFFu;
  if (voice->pos >= voice->length)
    NextBlock(voice);
}

/* Whether a voice moves on as samples are mixed: it plays, at a period. */
static int Moving(const KelvoVoice* voice) {
  return voice->state == KELVO_VOICE_PLAYING && voice->step != 0;
}

KELVO_HOT void KelvoMixVoice(KelvoVoice* voice, int32_t* acc, unsigned count) {
  while (count > 0 && Moving(voice)) {
    const uint32_t step = voice->step;
    const unsigned n = RunLength(voice, count);
    uint32_t fraction = voice->frac;
    unsigned i;
    if (voice->volume != 0) {
      const int8_t* data = voice->data + voice->pos;
      const int32_t volume = voice->volume;
      int32_t* a = acc;
      /* Four at a time, for a quarter of the loop's branches. */
      for (i = n / 4; i > 0; --i, a += 4) {
        int32_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a0 += data[fraction >> 16] * volume;
        fraction += step;
        a1 += data[fraction >> 16] * volume;
        fraction += step;
        a2 += data[fraction >> 16] * volume;
        fraction += step;
        a3 += data[fraction >> 16] * volume;
        fraction += step;
        a[0] = a0;
        a[1] = a1;
        a[2] = a2;
        a[3] = a3;
      }
      for (i = n % 4; i > 0; --i, ++a) {
        *a += data[fraction >> 16] * volume;
        fraction += step;
      }
    } else {
      fraction += n * step;  /* silent, but it moves on all the same */
    }
    Advance(voice, fraction);
    acc += n;
    count -= n;
  }
}

/* The same sums, to the bit, as KelvoMixVoice(a, ...) and then
 * KelvoMixVoice(b, ...), but in one pass while both move: each sum is
 * loaded and stored once for the two. With `set`, `acc` is written as if
 * it held zeros. */
KELVO_HOT static void MixTwo(KelvoVoice* a, KelvoVoice* b, int32_t* acc, unsigned count,
                             int set) {
  while (count > 0 && Moving(a) && Moving(b)) {
    const unsigned runA = RunLength(a, count), runB = RunLength(b, count);
    const unsigned n = runA < runB ? runA : runB;
    const int8_t* dataA = a->data + a->pos;
    const int8_t* dataB = b->data + b->pos;
    const uint32_t stepA = a->step, stepB = b->step;
    const int32_t volumeA = a->volume, volumeB = b->volume;
    uint32_t fracA = a->frac, fracB = b->frac;
    unsigned i;
    if (set) {
      for (i = 0; i < n; ++i) {
        acc[i] = dataA[fracA >> 16] * volumeA + dataB[fracB >> 16] * volumeB;
        fracA += stepA;
        fracB += stepB;
      }
    } else {
      for (i = 0; i < n; ++i) {
        acc[i] += dataA[fracA >> 16] * volumeA + dataB[fracB >> 16] * volumeB;
        fracA += stepA;
        fracB += stepB;
      }
    }
    Advance(a, fracA);
    Advance(b, fracB);
    acc += n;
    count -= n;
  }
  if (count > 0) {
    if (set)
      KELVO_MEMSET(acc, 0, count * sizeof acc[0]);
    KelvoMixVoice(a, acc, count);
    KelvoMixVoice(b, acc, count);
  }
}

/* ---- Mixing a song ---- */

enum { MIX_MONO8, MIX_MONO16, MIX_STEREO16 };
enum { CHUNK = 64 };

static int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

static int AnySound(const KelvoPlayer* p) {
  unsigned k;
  for (k = 0; k < KELVO_SFX_VOICES; ++k)
    if (p->sfx[k].state == KELVO_VOICE_PLAYING)
      return 1;
  return 0;
}

/* Scales the song's `n` samples by its volume and fade; the fade moves on
 * by a step a sample. */
static void ScaleSong(KelvoPlayer* p, int32_t* left, int32_t* right, unsigned n) {
  unsigned i;
  int32_t fade = p->fade;
  for (i = 0; i < n; ++i) {
    const int32_t gain = (fade * p->volume) >> 8;
    left[i] = (left[i] * gain) >> 8;
    if (right)
      right[i] = (right[i] * gain) >> 8;
    fade += p->fadeStep;
    fade = fade < 0 ? 0 : fade > 256 ? 256 : fade;
  }
  p->fade = (uint16_t)fade;
  if (p->fadeStep != 0 && (fade == 0 || fade == 256))
    KelvoFadeOver(p);
}

/* Copied into each of the three functions below with its format fixed, so
 * that each holds only its own format's code, and a program (built with
 * -ffunction-sections and --gc-sections) keeps only the ones it calls. */
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
static inline void Mix(KelvoPlayer* p, void* out, unsigned count, int format) {
  int8_t* out8 = (int8_t*)out;
  int16_t* out16 = (int16_t*)out;
  while (count > 0) {
    int32_t left[CHUNK], right[CHUNK];
    unsigned n, i, k;
    int song, sounds;
    if (p->stopped && p->nextSong)
      KelvoFadeOver(p);  /* the song ended while it faded out */
    song = !p->stopped && !p->paused;
    sounds = AnySound(p);
    if (song && p->samplesLeft == 0) {
      KelvoStartTick(p);
      song = !p->stopped;
    }
    if (!song && !sounds) {
      if (format == MIX_MONO8)
        KELVO_MEMSET(out8, 0, count);
      else
        KELVO_MEMSET(out16, 0, (format == MIX_STEREO16 ? 4u : 2u) * count);
      return;
    }
    n = count < CHUNK ? count : (unsigned)CHUNK;
    if (song && n > p->samplesLeft)
      n = p->samplesLeft;
    /* A mono song writes its first two channels rather than adding them. */
    if (format == MIX_STEREO16 || !song)
      KELVO_MEMSET(left, 0, n * sizeof left[0]);
    if (format == MIX_STEREO16)
      KELVO_MEMSET(right, 0, n * sizeof right[0]);
    if (song) {
      if (format == MIX_STEREO16) {
        /* The Amiga's channels 0 and 3 go left, 1 and 2 right. */
        KelvoMixVoice(&p->voices[0], left, n);
        KelvoMixVoice(&p->voices[1], right, n);
        KelvoMixVoice(&p->voices[2], right, n);
        KelvoMixVoice(&p->voices[3], left, n);
      } else {
        MixTwo(&p->voices[0], &p->voices[1], left, n, 1);
        MixTwo(&p->voices[2], &p->voices[3], left, n, 0);
      }
      p->samplesLeft -= n;
      /* Last: the end of a fade out starts the next song. */
      if (p->volume != KELVO_FULL_VOLUME || p->fade != 256 || p->fadeStep != 0)
        ScaleSong(p, left, format == MIX_STEREO16 ? right : 0, n);
    }
    if (sounds) {
      /* The effects, in the middle of a stereo mix; with them the sum can
       * pass 16 bits, and is clamped. */
      if (format == MIX_STEREO16) {
        int32_t extra[CHUNK];
        KELVO_MEMSET(extra, 0, n * sizeof extra[0]);
        for (k = 0; k < KELVO_SFX_VOICES; ++k)
          KelvoMixVoice(&p->sfx[k], extra, n);
        for (i = 0; i < n; ++i) {
          left[i] += extra[i];
          right[i] += extra[i];
        }
      } else {
        /* Two at a time, as the song's channels are. */
        for (k = 0; k + 1 < KELVO_SFX_VOICES; k += 2)
          MixTwo(&p->sfx[k], &p->sfx[k + 1], left, n, 0);
        if (k < KELVO_SFX_VOICES)
          KelvoMixVoice(&p->sfx[k], left, n);
      }
    }
    if (format == MIX_STEREO16) {
      for (i = 0; i < n; ++i) {
        *out16++ = (int16_t)Clamp(2 * left[i], -32768, 32767);
        *out16++ = (int16_t)Clamp(2 * right[i], -32768, 32767);
      }
    } else if (sounds) {
      if (format == MIX_MONO8) {
        for (i = 0; i < n; ++i)
          *out8++ = (int8_t)Clamp(left[i] >> 8, -128, 127);
      } else {
        for (i = 0; i < n; ++i)
          *out16++ = (int16_t)Clamp(left[i], -32768, 32767);
      }
    } else {
      /* Four channels of -128 to 127 at volume 64 or less sum to 16 bits
       * exactly (-32,768 to 32,512): nothing to clamp. */
      if (format == MIX_MONO8) {
        for (i = 0; i < n; ++i)
          *out8++ = (int8_t)(left[i] >> 8);
      } else {
        for (i = 0; i < n; ++i)
          *out16++ = (int16_t)left[i];
      }
    }
    count -= n;
  }
}

void KelvoMix8(KelvoPlayer* p, int8_t* out, unsigned count) {
  Mix(p, out, count, MIX_MONO8);
}

void KelvoMix16(KelvoPlayer* p, int16_t* out, unsigned count) {
  Mix(p, out, count, MIX_MONO16);
}

void KelvoMix16Stereo(KelvoPlayer* p, int16_t* out, unsigned frames) {
  Mix(p, out, frames, MIX_STEREO16);
}

