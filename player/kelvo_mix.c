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

KELVO_HOT void KelvoMixVoice(KelvoVoice* voice, int32_t* acc, unsigned count) {
  while (count > 0 && voice->state == KELVO_VOICE_PLAYING) {
    const uint32_t step = voice->step;
    uint32_t left, span, distance, reach, fraction;
    unsigned n, i;
    if (step == 0)
      return;  /* no period: the sample holds still */
    /* The samples that stay inside the block (or its next 32 KiB, so that
     * the 16.16 position below cannot overflow). */
    left = voice->length - voice->pos;
    span = left > 0x7FFFu ? 0x7FFFu : left;
    distance = (span << 16) - voice->frac;
    /* All `count` fit when (count - 1) steps stay short of the distance:
     * the usual case, which needs no division (slow on the handheld). */
    if ((uint64_t)(count - 1) * step < distance) {
      n = count;
    } else {
      reach = (distance + step - 1) / step;
      n = count < reach ? count : (unsigned)reach;
    }
    fraction = voice->frac;
    if (voice->volume != 0) {
      const int8_t* data = voice->data + voice->pos;
      const int32_t volume = voice->volume;
      int32_t* a = acc;
      /* Four at a time: the ARM loads and stores the four sums at once. */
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
    voice->pos += fraction >> 16;
    voice->frac = fraction & 0xFFFFu;
    acc += n;
    count -= n;
    if (voice->pos >= voice->length)
      NextBlock(voice);
  }
}

/* ---- Mixing a song ---- */

enum { MIX_MONO8, MIX_MONO16, MIX_STEREO16 };
enum { CHUNK = 128 };

static int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

static void Mix(KelvoPlayer* p, void* out, unsigned count, int format) {
  int8_t* out8 = (int8_t*)out;
  int16_t* out16 = (int16_t*)out;
  while (count > 0) {
    int32_t left[CHUNK], right[CHUNK];
    unsigned n, i, c;
    if (p->samplesLeft == 0 && !p->stopped)
      KelvoStartTick(p);
    if (p->stopped) {
      if (format == MIX_MONO8)
        KELVO_MEMSET(out8, 0, count);
      else
        KELVO_MEMSET(out16, 0, (format == MIX_STEREO16 ? 4u : 2u) * count);
      return;
    }
    n = count < CHUNK ? count : (unsigned)CHUNK;
    if (n > p->samplesLeft)
      n = p->samplesLeft;
    KELVO_MEMSET(left, 0, n * sizeof left[0]);
    if (format == MIX_STEREO16) {
      /* The Amiga's channels 0 and 3 go left, 1 and 2 right. */
      KELVO_MEMSET(right, 0, n * sizeof right[0]);
      KelvoMixVoice(&p->voices[0], left, n);
      KelvoMixVoice(&p->voices[1], right, n);
      KelvoMixVoice(&p->voices[2], right, n);
      KelvoMixVoice(&p->voices[3], left, n);
      for (i = 0; i < n; ++i) {
        *out16++ = (int16_t)Clamp(2 * left[i], -32768, 32767);
        *out16++ = (int16_t)Clamp(2 * right[i], -32768, 32767);
      }
    } else {
      for (c = 0; c < KELVO_CHANNELS; ++c)
        KelvoMixVoice(&p->voices[c], left, n);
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
    p->samplesLeft -= n;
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

