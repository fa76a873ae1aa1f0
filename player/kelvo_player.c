/* The sequencer: ticks, rows, the order list and the effects of ProTracker
 * 2.3, and the calls that steer a song. Its channel model follows ProTracker's
 * own: a note's sample start, length and loop are kept as the replayer keeps
 * them, and each channel's voice stands for the Amiga sound chip, which plays
 * one block of sample bytes and then repeats the loop it was last given. */
#include "kelvo_internal.h"

/* A function of the less usual paths kept out of its caller, whose usual
 * path it would slow. */
#if defined(__GNUC__)
#define KELVO_NOINLINE __attribute__((noinline))
#else
#define KELVO_NOINLINE
#endif

/* A test that is most often true, laid out by the compiler as the path
 * that runs on. */
#if defined(__GNUC__)
#define KELVO_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define KELVO_LIKELY(x) (x)
#endif

/* A switch decided by comparisons, not a table of addresses: on the
 * handheld, a table's word read from ROM and the jump through it cost
 * about as much as a few comparisons' branches. */
#if defined(__GNUC__) && !defined(__clang__)
#define KELVO_NO_JUMP_TABLES __attribute__((optimize("no-jump-tables")))
#else
#define KELVO_NO_JUMP_TABLES
#endif

enum {
  NO_NOTE = 63,      /* a cell's note when it has none */
  NO_SAMPLE = 31,    /* a cell's sample when it names none */
  NOTES = 60,        /* the header's five octaves */
  PT_FIRST = 12,     /* the header's note for ProTracker's C-1 */
  PT_NOTES = 36,     /* the three octaves ProTracker plays */
  PERIOD_MIN = 113,  /* slides stop at ProTracker's highest note... */
  PERIOD_MAX = 856,  /* ...and its lowest */
  ROWS = 64,
  ORDERS = 128,
  CELL_BYTES = 4,
  ROW_BYTES = KELVO_CHANNELS * CELL_BYTES,
  START_SPEED = 6,   /* a song's ticks per row until Fxx sets them... */
  START_BPM = 125,   /* ...and its tempo */
  FIRST_BPM = 32     /* Fxx: a speed below this, a tempo from it */
};

/* A cell's effect, as ProTracker names them. The switches over the later
 * ticks' effects and the extended ones name every value and have no
 * default, so that -Wall (-Wswitch) finds one left out. */
typedef enum KelvoEffect {
  KELVO_FX_ARPEGGIO = 0x0,  /* with a parameter of 0, no effect */
  KELVO_FX_PORTA_UP = 0x1,
  KELVO_FX_PORTA_DOWN = 0x2,
  KELVO_FX_TONE_PORTA = 0x3,
  KELVO_FX_VIBRATO = 0x4,
  KELVO_FX_TONE_PORTA_VOLUME_SLIDE = 0x5,
  KELVO_FX_VIBRATO_VOLUME_SLIDE = 0x6,
  KELVO_FX_TREMOLO = 0x7,
  KELVO_FX_UNUSED_8 = 0x8,  /* nothing in ProTracker 2.3 */
  KELVO_FX_SAMPLE_OFFSET = 0x9,
  KELVO_FX_VOLUME_SLIDE = 0xA,
  KELVO_FX_POSITION_JUMP = 0xB,
  KELVO_FX_SET_VOLUME = 0xC,
  KELVO_FX_PATTERN_BREAK = 0xD,
  KELVO_FX_EXTENDED = 0xE,  /* Exy: the effect x below, with y */
  KELVO_FX_SPEED = 0xF      /* speed or tempo (see FIRST_BPM); F00 ends */
} KelvoEffect;

/* The extended effects: the x of Exy, the parameter's high nibble. */
typedef enum KelvoExtendedEffect {
  KELVO_FX_E_FILTER = 0x0,  /* the Amiga's filter: nothing here */
  KELVO_FX_E_FINE_PORTA_UP = 0x1,
  KELVO_FX_E_FINE_PORTA_DOWN = 0x2,
  KELVO_FX_E_GLISSANDO = 0x3,
  KELVO_FX_E_VIBRATO_WAVE = 0x4,
  KELVO_FX_E_FINETUNE = 0x5,
  KELVO_FX_E_PATTERN_LOOP = 0x6,
  KELVO_FX_E_TREMOLO_WAVE = 0x7,
  KELVO_FX_E_MARKER = 0x8,  /* nothing in ProTracker 2.3: a marker here */
  KELVO_FX_E_RETRIGGER = 0x9,
  KELVO_FX_E_FINE_VOLUME_UP = 0xA,
  KELVO_FX_E_FINE_VOLUME_DOWN = 0xB,
  KELVO_FX_E_NOTE_CUT = 0xC,
  KELVO_FX_E_NOTE_DELAY = 0xD,
  KELVO_FX_E_PATTERN_DELAY = 0xE,
  KELVO_FX_E_INVERT_LOOP = 0xF  /* rewrites the sample in ProTracker: the
                                   header's samples are constant */
} KelvoExtendedEffect;

/* A channel's waveControl (E4x, E7x): the vibrato's wave in the low nibble,
 * the tremolo's in the high one. */
enum {
  WAVE_SINE = 0,
  WAVE_RAMP = 1,           /* 2 and 3: square */
  WAVE_SHAPE = 3,          /* the bits that choose the wave */
  WAVE_KEEP_POSITION = 4   /* a new note leaves the wave's position */
};

/* The PAL Amiga's sound clock: a period of P plays 3,546,895 / P bytes a
 * second. */
#define AMIGA_CLOCK 3546895u

/* ProTracker's 16 finetune tables, in the order of the finetune nibble (0
 * to 7, then -8 to -1): its three octaves, C-1 to B-3, which are the
 * header's notes 12 to 47. */
static const uint16_t kPeriods[16][PT_NOTES] = {
    /* finetune +0 */
    {
      856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
      428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
      214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    },
    /* finetune +1 */
    {
      850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450,
      425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225,
      213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113,
    },
    /* finetune +2 */
    {
      844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447,
      422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224,
      211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112,
    },
    /* finetune +3 */
    {
      838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444,
      419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222,
      209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111,
    },
    /* finetune +4 */
    {
      832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441,
      416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220,
      208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110,
    },
    /* finetune +5 */
    {
      826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437,
      413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219,
      206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109,
    },
    /* finetune +6 */
    {
      820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434,
      410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217,
      205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109,
    },
    /* finetune +7 */
    {
      814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431,
      407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216,
      204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108,
    },
    /* finetune -8 */
    {
      907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480,
      453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240,
      226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120,
    },
    /* finetune -7 */
    {
      900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477,
      450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238,
      225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119,
    },
    /* finetune -6 */
    {
      894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474,
      447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237,
      223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118,
    },
    /* finetune -5 */
    {
      887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470,
      444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235,
      222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118,
    },
    /* finetune -4 */
    {
      881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467,
      441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233,
      220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117,
    },
    /* finetune -3 */
    {
      875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463,
      437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232,
      219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116,
    },
    /* finetune -2 */
    {
      868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460,
      434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230,
      217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115,
    },
    /* finetune -1 */
    {
      862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457,
      431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228,
      216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114,
    },
};

/* A quarter of a sine wave and back, the depth of vibrato and tremolo. */
static const uint8_t kSine[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

/* ---- Sample slots ---- */

/* Sets the channel's sample from slot `slot`. A slot past the table, or one
 * without data, is an empty sample: the sample playing goes on to the end
 * of its block or loop and stops there, as its loop becomes the empty
 * one. */
static void TakeSample(KelvoPlayer* p, KelvoChannel* ch, unsigned slot) {
  const ST_SAMPLE_HEADER* h;
  ch->start = 0;
  if (slot >= p->sampleCount) {
    /* As in a module whose cells name a slot it does not store: the table
     * leaves out the header such a slot has in the module, so the channel
     * keeps its volume and finetune. */
    ch->sampleData = 0;
    ch->sampleBytes = 0;
    ch->length = 0;
    ch->loopStart = 0;
    ch->loopLength = 0;
    return;
  }
  h = &p->module->sampleTable[slot];
  ch->sampleData = h->data;
  ch->sampleBytes = h->data ? 2u * h->length : 0;
  /* The slot reported is that of the sample heard: an empty one is not
   * heard, and under tone portamento the old note slides on, the new
   * sample taking over only at the end of its loop. */
  if (ch->sampleBytes && ch->effect != KELVO_FX_TONE_PORTA &&
      ch->effect != KELVO_FX_TONE_PORTA_VOLUME_SLIDE)
    ch->slot = (int16_t)slot;
  ch->finetune = (uint8_t)(h->finetune & 15);
  ch->volume = (uint8_t)(h->volume > 64 ? 64 : h->volume);
  ch->outVolume = ch->volume;
  /* A loop that starts at 0 plays the whole sample first; one that starts
   * later ends the first pass at the loop's end. */
  if (h->loopStart != 0) {
    ch->length = (uint16_t)(h->loopStart + h->loopLength);
    ch->loopStart = 2u * h->loopStart;
  } else {
    ch->length = h->length;
    ch->loopStart = 0;
  }
  ch->loopLength = h->loopLength;
}

/* ---- Periods ---- */

/* The period of one of the header's notes. Those outside ProTracker's three
 * octaves are held at its limits, C-1 and B-3 of the finetune. */
static uint16_t NotePeriod(unsigned ft, unsigned note) {
  unsigned n = note < PT_FIRST ? 0 : note - PT_FIRST;
  return kPeriods[ft][n < PT_NOTES ? n : PT_NOTES - 1];
}

/* The first note of finetune table `ft` whose period is no longer than
 * `period`: the note a period stands for; PT_NOTES when there is none. */
static unsigned NoteAt(unsigned ft, unsigned period) {
  unsigned n;
  for (n = 0; n < PT_NOTES; ++n)
    if (period >= kPeriods[ft][n])
      return n;
  return PT_NOTES;
}

/* Arpeggio: the period `semitones` above the channel's note. Past the top of
 * its table ProTracker reads on in memory: the first note too high is period
 * 0 and the next ones come from the start of the next finetune table. */
static uint16_t ArpeggioPeriod(const KelvoChannel* ch, unsigned semitones) {
  unsigned n = NoteAt(ch->finetune, ch->period) + semitones;
  if (ch->period == 0)
    return 0;  /* no note yet */
  if (n < PT_NOTES)
    return kPeriods[ch->finetune][n];
  if (n == PT_NOTES)
    return 0;
  return kPeriods[(ch->finetune + 1) & 15][n - PT_NOTES - 1];
}

/* ---- Timing ---- */

/* floor(2^32 / (2 x BPM)) for each tempo Fxx sets, FIRST_BPM to 255: the
 * tick's length comes from these by multiplication, as the handheld has no
 * divide instruction and libgcc's, Thumb code in ROM, took some 1,450
 * cycles for the three divisions of each change of tempo. */
#define TICK_INVERSE(bpm) (0x80000000u / (bpm))
static const uint32_t kTickInverse[256 - FIRST_BPM] = {
    KELVO_TABLE32(TICK_INVERSE, 32),  KELVO_TABLE32(TICK_INVERSE, 64),
    KELVO_TABLE32(TICK_INVERSE, 96),  KELVO_TABLE32(TICK_INVERSE, 128),
    KELVO_TABLE32(TICK_INVERSE, 160), KELVO_TABLE32(TICK_INVERSE, 192),
    KELVO_TABLE32(TICK_INVERSE, 224)};

/* floor(numerator / denominator) for a numerator below 2^19 and a
 * denominator of 64 to 510 (2 x BPM), from inverse19 = floor(2^19 /
 * denominator): the product falls short of the quotient by less than one,
 * so one step mends it. Leaves the remainder in *rest. */
static uint32_t TickQuotient(uint32_t numerator, uint32_t denominator, uint32_t inverse19,
                             uint32_t* rest) {
  uint32_t quotient = numerator * inverse19 >> 19;
  uint32_t left = numerator - quotient * denominator;
  if (left >= denominator) {
    left -= denominator;
    ++quotient;
  }
  *rest = left;
  return quotient;
}

/* A tick lasts rate x 2.5 / BPM samples: the whole samples and a 32-bit
 * fraction. The fraction is rounded up, so that the ticks never run ahead:
 * a tick whose time falls on a whole sample starts on it, not one before.
 * With 2^32 = inverse x denominator + spare (spare below the denominator),
 * the fraction rest x 2^32 / denominator is rest x inverse, plus rest x
 * spare / denominator, a small quotient: two divisions by the one
 * reciprocal, each a multiplication and a step. BPM is FIRST_BPM to 255,
 * the rate KELVO_MIN_RATE to KELVO_MAX_RATE (5 x rate below 2^19). */
void KelvoTickLength(uint32_t rate, unsigned bpm, uint32_t* length, uint32_t* fraction) {
  const uint32_t numerator = rate * 5u;
  const uint32_t denominator = 2u * bpm;
  const uint32_t inverse = kTickInverse[bpm - FIRST_BPM];
  const uint32_t inverse19 = inverse >> 13;  /* floor(2^19 / denominator) */
  const uint32_t spare = 0u - inverse * denominator;  /* 2^32 mod denominator */
  uint32_t rest, ignored;
  *length = TickQuotient(numerator, denominator, inverse19, &rest);
  /* rounded up: (rest x spare + denominator - 1) / denominator, whose
   * numerator is below denominator^2 (< 2^19) */
  *fraction = rest * inverse +
              TickQuotient(rest * spare + denominator - 1u, denominator, inverse19, &ignored);
}

static void SetTickLength(KelvoPlayer* p) {
  KelvoTickLength(p->rate, p->bpm, &p->tickLength, &p->tickFraction);
}

/* The tick running now keeps its length: the new one counts from the next. */
static void SetBpm(KelvoPlayer* p, unsigned bpm) {
  if (bpm == p->bpm)
    return;  /* as most songs set it again where they loop: the same length */
  p->bpm = (uint8_t)bpm;
  SetTickLength(p);
}

/* ---- Effects ---- */

/* 1xx and 2xx, and their fine forms: the slide stops at ProTracker's
 * limits, kept in the 12 bits of a period. */
static void PortaUp(KelvoChannel* ch, unsigned amount) {
  uint16_t period = (uint16_t)(ch->period - amount);
  if (ch->period == 0)
    return;  /* no note yet */
  if ((period & 0x0FFF) < PERIOD_MIN)
    period = (uint16_t)((period & 0xF000) | PERIOD_MIN);
  ch->period = period;
  ch->outPeriod = (uint16_t)(period & 0x0FFF);
}

static void PortaDown(KelvoChannel* ch, unsigned amount) {
  uint16_t period = (uint16_t)(ch->period + amount);
  if (ch->period == 0)
    return;
  if ((period & 0x0FFF) >= PERIOD_MAX)
    period = (uint16_t)((period & 0xF000) | PERIOD_MAX);
  ch->period = period;
  ch->outPeriod = (uint16_t)(period & 0x0FFF);
}

/* 3xx on a row with a note: the note becomes the target, not a new note. */
static void SetTonePorta(KelvoChannel* ch) {
  uint16_t target = NotePeriod(ch->finetune, ch->note);
  ch->wantedPeriod = target;
  ch->portaUp = 0;
  if (target == ch->period)
    ch->wantedPeriod = 0;
  else if (target < ch->period)
    ch->portaUp = 1;
}

static void TonePortamento(KelvoChannel* ch, int takeSpeed) {
  uint16_t period;
  if (takeSpeed && ch->param != 0) {
    ch->portaSpeed = ch->param;
    ch->param = 0;  /* ProTracker clears the parameter once it is kept */
  }
  if (ch->wantedPeriod == 0)
    return;
  if (ch->portaUp) {
    if (ch->period > ch->wantedPeriod + ch->portaSpeed) {
      ch->period = (uint16_t)(ch->period - ch->portaSpeed);
    } else {
      ch->period = ch->wantedPeriod;
      ch->wantedPeriod = 0;
    }
  } else {
    if ((unsigned)ch->period + ch->portaSpeed < ch->wantedPeriod) {
      ch->period = (uint16_t)(ch->period + ch->portaSpeed);
    } else {
      ch->period = ch->wantedPeriod;
      ch->wantedPeriod = 0;
    }
  }
  period = ch->period;
  if (ch->glissando & 15) {
    /* Glissando: the period of the nearest note at or above it in pitch. */
    period = NotePeriod(ch->finetune, PT_FIRST + NoteAt(ch->finetune, period));
  }
  ch->outPeriod = period;
}

/* The waveform value at `position` (6 bits) of vibrato or tremolo wave
 * `wave`, 0 to 255; `rampPosition` is the position the ramp reads. */
static unsigned Wave(unsigned wave, unsigned position, unsigned rampPosition) {
  unsigned index = (position >> 2) & 31;
  switch (wave & WAVE_SHAPE) {
    case WAVE_SINE:
      return kSine[index];
    case WAVE_RAMP:
      return (rampPosition & 0x80) ? 255 - (index << 3) : index << 3;
    default:  /* square */
      return 255;
  }
}

/* A vibrato's or tremolo's speed and depth: each nibble of the parameter
 * that is not 0 replaces the one kept. */
static uint8_t TakeNibbles(uint8_t kept, uint8_t param) {
  if (param & 0x0F)
    kept = (uint8_t)((kept & 0xF0) | (param & 0x0F));
  if (param & 0xF0)
    kept = (uint8_t)((kept & 0x0F) | (param & 0xF0));
  return kept;
}

static void Vibrato(KelvoChannel* ch, int takeParameter) {
  unsigned depth, period;
  if (takeParameter)
    ch->vibratoCmd = TakeNibbles(ch->vibratoCmd, ch->param);
  depth = (Wave(ch->waveControl, ch->vibratoPos, ch->vibratoPos) *
           (ch->vibratoCmd & 15u)) >> 7;
  period = ch->period;
  if (period == 0)
    depth = 0;  /* no note yet */
  if (ch->vibratoPos & 0x80)
    period -= depth;
  else
    period += depth;
  ch->outPeriod = (uint16_t)period;
  ch->vibratoPos = (uint8_t)(ch->vibratoPos + ((ch->vibratoCmd >> 2) & 0x3C));
}

static void Tremolo(KelvoChannel* ch) {
  int volume;
  unsigned depth;
  ch->tremoloCmd = TakeNibbles(ch->tremoloCmd, ch->param);
  /* ProTracker's ramp reads the vibrato's position, not the tremolo's. */
  depth = (Wave(ch->waveControl >> 4, ch->tremoloPos, ch->vibratoPos) *
           (ch->tremoloCmd & 15u)) >> 6;
  volume = ch->volume;
  if (ch->tremoloPos & 0x80)
    volume -= (int)depth;
  else
    volume += (int)depth;
  ch->outVolume = (uint8_t)(volume < 0 ? 0 : volume > 64 ? 64 : volume);
  ch->tremoloPos = (uint8_t)(ch->tremoloPos + ((ch->tremoloCmd >> 2) & 0x3C));
}

static void VolumeSlide(KelvoChannel* ch, unsigned param) {
  int volume = ch->volume;
  if (param >> 4)
    volume += (int)(param >> 4);
  else
    volume -= (int)(param & 15);
  ch->volume = (uint8_t)(volume < 0 ? 0 : volume > 64 ? 64 : volume);
  ch->outVolume = ch->volume;
}

/* 9xx: starts the sample `param` x 256 bytes in; at or past its end, a
 * single word is left. A parameter of 0 takes the last one again. */
static void SampleOffset(KelvoChannel* ch) {
  unsigned words;
  if (ch->param != 0)
    ch->offsetParam = ch->param;
  words = ch->offsetParam * 128u;
  if (words < ch->length) {
    ch->length = (uint16_t)(ch->length - words);
    ch->start += 2u * words;
  } else {
    ch->length = 1;
  }
}

/* E9x and EDx: the sample again from its start, at the note's period. The
 * channel's voice is found from the channel here, as the effects' usual
 * paths have no use for it and their calls would pass it for nothing. */
static void Retrigger(KelvoPlayer* p, KelvoChannel* ch) {
  ch->outPeriod = ch->period;
  StartVoice(ch, &p->voices[ch - p->channels]);
}

static void ExtendedEffect(KelvoPlayer* p, KelvoChannel* ch, unsigned tick) {
  const unsigned x = ch->param & 15u;
  switch ((KelvoExtendedEffect)(ch->param >> 4)) {
    case KELVO_FX_E_FINE_PORTA_UP:  /* fine slides, on the row's first tick only */
      if (tick == 0)
        PortaUp(ch, x);
      break;
    case KELVO_FX_E_FINE_PORTA_DOWN:
      if (tick == 0)
        PortaDown(ch, x);
      break;
    case KELVO_FX_E_GLISSANDO:
      ch->glissando = (uint8_t)x;
      break;
    case KELVO_FX_E_VIBRATO_WAVE:
      ch->waveControl = (uint8_t)((ch->waveControl & 0xF0) | x);
      break;
    case KELVO_FX_E_FINETUNE:
      ch->finetune = (uint8_t)x;
      break;
    case KELVO_FX_E_PATTERN_LOOP:
      if (tick != 0)
        break;
      if (x == 0) {
        ch->loopRow = p->playingRow;
      } else {
        if (ch->loopCount == 0) {
          ch->loopCount = (uint8_t)x;
          p->loopsMayRun = 1;
        } else if (--ch->loopCount == 0) {
          break;
        }
        p->breakPos = ch->loopRow;
        p->breakFlag = 1;
      }
      break;
    case KELVO_FX_E_TREMOLO_WAVE:
      ch->waveControl = (uint8_t)((ch->waveControl & 0x0F) | (x << 4));
      break;
    case KELVO_FX_E_RETRIGGER:  /* a note on the row has started already */
      if (x == 0)
        break;
      if (tick == 0 && ch->note != NO_NOTE)
        break;
      if (tick % x == 0)
        Retrigger(p, ch);
      break;
    case KELVO_FX_E_FINE_VOLUME_UP:
      if (tick == 0)
        VolumeSlide(ch, x << 4);
      break;
    case KELVO_FX_E_FINE_VOLUME_DOWN:
      if (tick == 0)
        VolumeSlide(ch, x);
      break;
    case KELVO_FX_E_NOTE_CUT:
      if (tick == x) {
        ch->volume = 0;
        ch->outVolume = 0;
      }
      break;
    case KELVO_FX_E_NOTE_DELAY:
      if (tick == x && ch->note != NO_NOTE) {
        Retrigger(p, ch);
      } else if (x > tick && tick + 1 == p->speed && p->delayTime2 == 0) {
        /* The row's last tick, and the note never started: its period is
         * heard from the first tick of the next row when that row has no
         * note, the sample playing going on, as ProTracker's own recording
         * in NoteDelay-NextRow.mod has it whatever that row's effect. So
         * the cell counts as empty there, after which the period goes
         * out. */
        ch->note = NO_NOTE;
        ch->sample = NO_SAMPLE;
        ch->effect = KELVO_FX_ARPEGGIO;
        ch->param = 0;
      }
      break;
    case KELVO_FX_E_PATTERN_DELAY:
      if (tick == 0 && p->delayTime2 == 0)
        p->delayTime = (uint8_t)(x + 1);
      break;
    case KELVO_FX_E_FILTER:
    case KELVO_FX_E_INVERT_LOOP:
      break;  /* nothing here (see their names) */
    case KELVO_FX_E_MARKER:
      break;  /* queued as its row is read */
  }
}

/* Cxx. */
static KELVO_INLINE void SetVolume(KelvoChannel* ch) {
  ch->volume = (uint8_t)(ch->param > 64 ? 64 : ch->param);
  ch->outVolume = ch->volume;
}

/* The effects of a row's first tick (also after a new note). */
KELVO_NO_JUMP_TABLES static void FirstTickEffect(KelvoPlayer* p, KelvoChannel* ch) {
  switch ((KelvoEffect)ch->effect) {
    case KELVO_FX_SAMPLE_OFFSET:
      SampleOffset(ch);
      break;
    case KELVO_FX_POSITION_JUMP:
      p->songPos = (uint8_t)(ch->param - 1);
      p->breakPos = 0;
      p->jumpFlag = 1;
      break;
    case KELVO_FX_PATTERN_BREAK: {  /* the row is given in decimal */
      unsigned row = (ch->param >> 4) * 10u + (ch->param & 15u);
      p->breakPos = (uint8_t)(row >= ROWS ? 0 : row);
      p->jumpFlag = 1;
      break;
    }
    case KELVO_FX_EXTENDED:
      ExtendedEffect(p, ch, 0);
      break;
    case KELVO_FX_SET_VOLUME:
      SetVolume(ch);
      break;
    case KELVO_FX_SPEED:
      if (ch->param == 0)
        p->stopped = KELVO_SONG_AT_F00;  /* the song ends here */
      else if (ch->param < FIRST_BPM)
        p->speed = ch->param;
      else
        SetBpm(p, ch->param);
      break;
    default:
      /* The rest, KELVO_FX_ARPEGGIO to KELVO_FX_UNUSED_8 and
       * KELVO_FX_VOLUME_SLIDE, act on later ticks. A default and not their
       * cases, so that the jump table covers 9 to F alone. */
      ch->outPeriod = ch->period;
      break;
  }
}

/* FirstTickEffect, but for KELVO_FX_ARPEGGIO to KELVO_FX_UNUSED_8, which
 * act on later ticks alone (as none does), whose first tick only sends
 * the period out, and for Cxx: in place, with no call of it and its
 * comparisons (slow in ROM). For the cells without a note to start, whose
 * effects are most often those (dreamfish-uridium2_loader names a sample
 * with a Cxx on most rows of a channel). */
static KELVO_INLINE void FirstTick(KelvoPlayer* p, KelvoChannel* ch) {
  if (ch->effect < KELVO_FX_SAMPLE_OFFSET) {
    ch->outPeriod = ch->period;
  } else if (ch->effect == KELVO_FX_SET_VOLUME) {
    SetVolume(ch);
  } else {
    FirstTickEffect(p, ch);
  }
}

/* tick % 3 for a tick of a row (below 256: it counts up to the speed),
 * without a division, which calls libgcc on the handheld: 171 / 512 is so
 * near 1/3 that the product's quotient is the division's below 512. */
static unsigned ArpeggioPhase(unsigned tick) {
  return tick - 3u * ((tick * 171u) >> 9);
}

/* The effects of every later tick. */
static void LaterTickEffect(KelvoPlayer* p, KelvoChannel* ch, unsigned tick) {
  /* No effect: the period went out on the row's first tick, and nothing
   * has changed it since (only effects do). */
  if (ch->effect == KELVO_FX_ARPEGGIO && ch->param == 0)
    return;
  switch ((KelvoEffect)ch->effect) {
    case KELVO_FX_ARPEGGIO: {
      unsigned phase = ArpeggioPhase(tick);
      if (phase == 0)
        ch->outPeriod = ch->period;
      else
        ch->outPeriod = ArpeggioPeriod(ch, phase == 1 ? ch->param >> 4 : ch->param & 15u);
      return;
    }
    case KELVO_FX_PORTA_UP:
      PortaUp(ch, ch->param);
      return;
    case KELVO_FX_PORTA_DOWN:
      PortaDown(ch, ch->param);
      return;
    /* Each of these with its volume slide or without, from one call, which
     * the compiler inlines: on the handheld, a call from ROM costs about
     * as much as a tone portamento's own work. */
    case KELVO_FX_TONE_PORTA:
    case KELVO_FX_TONE_PORTA_VOLUME_SLIDE: {
      const int slide = ch->effect == KELVO_FX_TONE_PORTA_VOLUME_SLIDE;
      TonePortamento(ch, !slide);
      if (slide)
        VolumeSlide(ch, ch->param);
      return;
    }
    case KELVO_FX_VIBRATO:
    case KELVO_FX_VIBRATO_VOLUME_SLIDE: {
      const int slide = ch->effect == KELVO_FX_VIBRATO_VOLUME_SLIDE;
      Vibrato(ch, !slide);
      if (slide)
        VolumeSlide(ch, ch->param);
      return;
    }
    case KELVO_FX_TREMOLO:
      ch->outPeriod = ch->period;
      Tremolo(ch);
      return;
    case KELVO_FX_VOLUME_SLIDE:
      ch->outPeriod = ch->period;
      VolumeSlide(ch, ch->param);
      return;
    case KELVO_FX_EXTENDED:
      ExtendedEffect(p, ch, tick);
      return;
    case KELVO_FX_UNUSED_8:  /* the rest act on the first tick alone */
    case KELVO_FX_SAMPLE_OFFSET:
    case KELVO_FX_POSITION_JUMP:
    case KELVO_FX_SET_VOLUME:
    case KELVO_FX_PATTERN_BREAK:
    case KELVO_FX_SPEED:
      ch->outPeriod = ch->period;
      return;
  }
}

/* ---- Rows ---- */

static int CellIsEmpty(const KelvoChannel* ch) {
  return ch->note == NO_NOTE && ch->sample == NO_SAMPLE &&
         ch->effect == KELVO_FX_ARPEGGIO && ch->param == 0;
}

/* GCC and Clang on a little-endian machine, where a word holds bytes in
 * memory order: the handheld's. */
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KELVO_WORD_CELLS 1
#define KELVO_ALIGNED4 __attribute__((aligned(4)))
#else
#define KELVO_ALIGNED4
#endif

/* The word of an empty cell as CellWord reads it and CellKept leaves it,
 * its bytes the first in the low byte: no note, no sample, no effect. */
#define EMPTY_CELL ((uint32_t)NO_NOTE | (uint32_t)NO_SAMPLE << 8)

/* The cell as a word of its bytes, the first in the low byte: note,
 * sample, effect (all of its byte) and parameter. Where the machine allows
 * it, in one access: ReadRow gives it a row that starts a word (see
 * there), as on the handheld each access pauses the Thumb code read from
 * ROM. */
static KELVO_INLINE uint32_t CellWord(const uint8_t* cell) {
  uint32_t word;
#ifdef KELVO_WORD_CELLS
  __builtin_memcpy(&word, __builtin_assume_aligned(cell, 4), 4);
#else
  word = cell[0] | (uint32_t)cell[1] << 8 | (uint32_t)cell[2] << 16 | (uint32_t)cell[3] << 24;
#endif
  return word;
}

/* The word of a cell as the channel keeps it: the effect the low nibble of
 * its byte, and NO_NOTE for any note past the header's. Sets `*empty` when
 * the cell is empty, tested only where it has no note (a cell with one
 * never is), and leaves it alone otherwise. */
static KELVO_INLINE uint32_t CellKept(uint32_t word, int* empty) {
  word &= ~(uint32_t)0x00F00000u;
  if ((word & 0xFFu) >= NOTES) {
    word = (word & ~(uint32_t)0xFFu) | NO_NOTE;
    *empty = word == EMPTY_CELL;
  }
  return word;
}

/* The channel takes the cell's word (as CellKept leaves it): in one access
 * where the machine allows it, as the channel is in slow memory. */
static KELVO_INLINE void TakeCell(KelvoChannel* ch, uint32_t word) {
#ifdef KELVO_WORD_CELLS
  /* note, sample, effect and param: the channel's first bytes */
  __builtin_memcpy(__builtin_assume_aligned(ch, 4), &word, 4);
#else
  ch->note = (uint8_t)word;
  ch->sample = (uint8_t)(word >> 8);
  ch->effect = (uint8_t)(word >> 16);
  ch->param = (uint8_t)(word >> 24);
#endif
}

/* E8x, which ProTracker 2.3 plays as nothing, marks a place for the game:
 * queued once each time its row is read (not on a pattern delay's repeats),
 * with where the row's first tick began. */
static void QueueMarker(KelvoPlayer* p, unsigned c, unsigned value) {
  KelvoMarker* m;
  if (p->markerCount >= KELVO_EVENT_QUEUE) {
    ++p->markersDropped;
    return;
  }
  m = &p->markers[p->markerCount++];
  m->order = p->playingOrder;
  m->row = p->playingRow;
  m->channel = (uint8_t)c;
  m->value = (uint8_t)value;
  m->offset = p->tickOffset;
}

/* Plays `cell`, a channel's cell of the new row, on its channel `ch` and
 * voice `v` (which ReadRow walks, rather than each call working out their
 * places from the channel's number by a multiplication). Returns 1 when the channel's loop
 * is to be latched for the row: the cell names a sample (without a note
 * too) and the voice did not start, which latches it. */
static int PlayCell(KelvoPlayer* p, KelvoChannel* ch, KelvoVoice* v, const uint8_t* cell) {
  uint32_t word = CellWord(cell);
  int afterEmpty, empty = 0;
  /* An empty cell, the most common, only sends the period out: tested on
   * the cell's word as it is read, by one comparison, with none of the
   * channel's bytes read back from slow memory (a cell whose effect byte
   * has its high nibble set, or whose note is past the header's, is tested
   * again below). The marker's test reads the word too, as GCC otherwise
   * reads the effect back from the channel for each cell with a note. */
  if (word == EMPTY_CELL) {
    TakeCell(ch, word);
    ch->outPeriod = ch->period;
    return 0;
  }
  afterEmpty = CellIsEmpty(ch);
  word = CellKept(word, &empty);
  TakeCell(ch, word);
  if (empty) {
    ch->outPeriod = ch->period;  /* a note past the header's: empty too */
    return 0;
  }
  if (((word >> 16) & 15u) == KELVO_FX_EXTENDED && (word >> 28) == KELVO_FX_E_MARKER)
    QueueMarker(p, (unsigned)(ch - p->channels), ch->param & 15u);
  if (ch->sample != NO_SAMPLE)
    TakeSample(p, ch, ch->sample);
  if (ch->note == NO_NOTE) {
    /* After an empty cell the period goes out on the first tick, whatever
     * the effect (a note sets its own). */
    if (afterEmpty)
      ch->outPeriod = ch->period;
    FirstTick(p, ch);
    return cell[1] != NO_SAMPLE;
  }
  if (ch->effect == KELVO_FX_EXTENDED && (ch->param >> 4) == KELVO_FX_E_FINETUNE) {
    ch->finetune = (uint8_t)(ch->param & 15);
  } else if (ch->effect == KELVO_FX_TONE_PORTA ||
             ch->effect == KELVO_FX_TONE_PORTA_VOLUME_SLIDE) {
    SetTonePorta(ch);
    FirstTick(p, ch);
    return cell[1] != NO_SAMPLE;
  } else if (ch->effect == KELVO_FX_SAMPLE_OFFSET) {
    /* ProTracker applies the offset here and again below: the note starts
     * once offset, while the channel keeps it twice for a later note. */
    FirstTickEffect(p, ch);
  }
  ch->period = NotePeriod(ch->finetune, ch->note);
  if (!(ch->effect == KELVO_FX_EXTENDED && (ch->param >> 4) == KELVO_FX_E_NOTE_DELAY)) {
    if (!(ch->waveControl & WAVE_KEEP_POSITION))
      ch->vibratoPos = 0;
    if (!(ch->waveControl & (WAVE_KEEP_POSITION << 4)))
      ch->tremoloPos = 0;
    ch->outPeriod = ch->period;
    StartVoice(ch, v);
    /* The effects below KELVO_FX_SAMPLE_OFFSET would only send the period
     * out, as it is already: no call for the notes without an effect, the
     * most common. */
    if (ch->effect >= KELVO_FX_SAMPLE_OFFSET)
      FirstTickEffect(p, ch);
    return 0;
  }
  FirstTickEffect(p, ch);
  return cell[1] != NO_SAMPLE;
}

/* ---- The song's end ----
 *
 * Where play goes after a row depends on the order position, the row and
 * the channels' pattern loops (each one's count and the row it goes back
 * to), and on nothing else. So once play is about to go on from a row in a
 * state it has gone on from before, it would go round the same way for
 * ever: the song has ended there. While no loop runs, the state is the
 * position alone: the loop starts left from loops that have ended decide
 * nothing until the next E60 sets them again, and a song whose loops all
 * end thus ends where it comes back to a row, as players take it.
 *
 * While no loop runs, `visited` holds a bit for each position. While
 * loops run, the record of the state is kept small: the state that
 * follows each change of the loops (the last KELVO_LOOP_MARKS of them),
 * which catches play coming round through a change; the rows gone on from
 * since the last change, which catches it coming round without one; and a
 * state renewed after 1, 2, 4, 8 ... rows, which catches, within twice as
 * many rows again, what comes round past those. No song reads more than
 * KELVO_MAX_ROWS rows, which ends loops nested three deep. */

static void TakeLoopMark(const KelvoPlayer* p, KelvoLoopMark* mark) {
  unsigned c;
  mark->order = p->songPos;
  mark->row = p->patternPos;
  mark->counts[0] = mark->counts[1] = 0;
  for (c = 0; c < KELVO_CHANNELS; ++c) {
    const KelvoChannel* ch = &p->channels[c];
    mark->counts[c >> 1] = (uint8_t)(mark->counts[c >> 1] | (ch->loopCount & 15) << (4 * (c & 1)));
    mark->starts[c] = ch->loopRow;
  }
}

/* The loops' state of two marks is the same; with `where`, their position
 * too. */
static int SameLoops(const KelvoLoopMark* a, const KelvoLoopMark* b, int where) {
  unsigned c;
  if (where && (a->order != b->order || a->row != b->row))
    return 0;
  if (a->counts[0] != b->counts[0] || a->counts[1] != b->counts[1])
    return 0;
  for (c = 0; c < KELVO_CHANNELS; ++c)
    if (a->starts[c] != b->starts[c])
      return 0;
  return 1;
}

/* GoneOnBefore while a loop runs. Never inlined: the rows without a loop
 * running, most rows, would pay for the registers its work needs. */
KELVO_NOINLINE static int GoneOnBeforeInLoops(KelvoPlayer* p) {
  const unsigned order = p->songPos, row = p->patternPos;
  const uint8_t bit = (uint8_t)(1u << (row & 7));
  const KelvoLoopMark* last =
      &p->loopMarks[(p->loopMarkNext + KELVO_LOOP_MARKS - 1) % KELVO_LOOP_MARKS];
  KelvoLoopMark now;
  unsigned k;
  TakeLoopMark(p, &now);
  for (k = 0; k < p->loopMarkCount; ++k)
    if (SameLoops(&p->loopMarks[k], &now, 1))
      return 1;
  if (p->loopOrderCount == 0 || !SameLoops(last, &now, 0)) {
    /* The loops have changed since the last row. */
    p->loopMarks[p->loopMarkNext] = now;
    p->loopMarkNext = (uint8_t)((p->loopMarkNext + 1) % KELVO_LOOP_MARKS);
    if (p->loopMarkCount < KELVO_LOOP_MARKS)
      ++p->loopMarkCount;
    p->loopOrderCount = 0;
  }
  if (p->loopCheckRows && SameLoops(&p->loopCheck, &now, 1))
    return 1;
  if (p->loopCheckCount == p->loopCheckRows) {
    p->loopCheck = now;
    p->loopCheckCount = 0;
    if (p->loopCheckRows < 0x8000)
      p->loopCheckRows = (uint16_t)(p->loopCheckRows ? 2 * p->loopCheckRows : 1);
  }
  ++p->loopCheckCount;
  for (k = 0; k < p->loopOrderCount && k < KELVO_LOOP_ORDERS; ++k)
    if (p->loopOrders[k] == order)
      break;
  if (k < p->loopOrderCount && k < KELVO_LOOP_ORDERS) {
    if (p->loopRows[k][row >> 3] & bit)
      return 1;
  } else if (p->loopOrderCount < KELVO_LOOP_ORDERS) {
    k = p->loopOrderCount++;
    p->loopOrders[k] = (uint8_t)order;
    KELVO_MEMSET(p->loopRows[k], 0, sizeof p->loopRows[k]);
  } else {
    p->loopOrderCount = KELVO_LOOP_ORDERS + 1;  /* rows past the record */
  }
  if (k < KELVO_LOOP_ORDERS)
    p->loopRows[k][row >> 3] |= bit;
  return 0;
}

/* Notes the row play is about to go on from, songPos and patternPos, in the
 * state the loops are in now. Returns 1, noting nothing, when play has gone
 * on from there in that state before (or has read all the rows it may).
 * Inlined into the first tick of each row, whose registers are free where
 * it runs: on the handheld a call from ROM costs a good part of its work.
 * The channels' loop counts are read only while loopsMayRun says a loop
 * may run: they are zero whenever it is clear, and so is the record of
 * the rows in loops, which the first row without one clears. */
static KELVO_INLINE int GoneOnBefore(KelvoPlayer* p) {
  const KelvoChannel* ch = p->channels;
  uint8_t* rows = &p->visited[p->songPos][p->patternPos >> 3];
  const uint8_t bit = (uint8_t)(1u << (p->patternPos & 7));
  if (p->rowsLeft == 0)
    return 1;
  if (p->loopsMayRun) {
    if (ch[0].loopCount | ch[1].loopCount | ch[2].loopCount | ch[3].loopCount) {
      if (GoneOnBeforeInLoops(p))
        return 1;
      --p->rowsLeft;
      return 0;
    }
    if (*rows & bit)
      return 1;
    p->loopsMayRun = 0;
    p->loopOrderCount = 0;  /* the next row in a loop follows a change */
    p->loopCheckRows = p->loopCheckCount = 0;
  } else if (*rows & bit) {
    /* No loop runs: most rows of most songs, kept short. */
    return 1;
  }
  *rows |= bit;
  --p->rowsLeft;
  return 0;
}

/* Play begins afresh: from the song's start, a jump, or its end when it
 * loops. Of the positions' rows, the first `orders` are cleared: a song
 * marks none past its length, and clearing the whole record (in the
 * handheld's slow memory) would take a good part of a frame. */
static void ForgetRows(KelvoPlayer* p, unsigned orders) {
  KELVO_MEMSET(p->visited, 0, orders * sizeof p->visited[0]);
  p->loopMarkCount = p->loopMarkNext = 0;
  p->loopOrderCount = 0;
  p->loopCheckRows = p->loopCheckCount = 0;
  p->rowsLeft = KELVO_MAX_ROWS(p->songLength);
}

/* The song has reached its end: it stops, or goes on from here afresh. */
static int ReachEnd(KelvoPlayer* p) {
  p->ended = 1;
  if (!p->loop) {
    p->stopped = KELVO_SONG_STOPPED;
    return 0;
  }
  ForgetRows(p, p->songLength);
  return 1;
}

/* Reads row `rowPos` of order position `order`: songPos and patternPos,
 * each read from the player once for the row (it is in slow memory). */
static void ReadRow(KelvoPlayer* p, unsigned order, unsigned rowPos) {
  static const uint8_t kEmptyRow[ROW_BYTES] KELVO_ALIGNED4 = {
      NO_NOTE, NO_SAMPLE, 0, 0, NO_NOTE, NO_SAMPLE, 0, 0,
      NO_NOTE, NO_SAMPLE, 0, 0, NO_NOTE, NO_SAMPLE, 0, 0};
  const ST_MOD_HEADER* m = p->module;
  unsigned pattern;
  const uint8_t* row = kEmptyRow;
#ifdef KELVO_WORD_CELLS
  uint32_t copy[ROW_BYTES / 4];
#endif
  KelvoChannel* ch = p->channels;
  KelvoVoice* v = p->voices;
  if (!m) {
    /* A player never started (all zero bytes) has no song to read: it
     * stops at once, as a start without one does. */
    p->stopped = KELVO_SONG_STOPPED;
    return;
  }
  pattern = m->orderTable[order];
  if (pattern < m->info.patternCount && m->patternTable[pattern])
    row = m->patternTable[pattern] + rowPos * ROW_BYTES;
#ifdef KELVO_WORD_CELLS
  /* The cells are read a word each: a row that does not start a word (the
   * header's patterns are bytes, though compilers place them on words) is
   * read from a copy. */
  if ((uintptr_t)row & 3u) {
    __builtin_memcpy(copy, row, sizeof copy);
    row = (const uint8_t*)copy;
  }
#endif
  p->playingOrder = (uint8_t)order;
  p->playingRow = (uint8_t)rowPos;
  if (CellWord(row) == EMPTY_CELL && CellWord(row + CELL_BYTES) == EMPTY_CELL &&
      CellWord(row + 2 * CELL_BYTES) == EMPTY_CELL && CellWord(row + 3 * CELL_BYTES) == EMPTY_CELL) {
    /* A row of empty cells (half the rows of tuxtype's game2), in a short
     * loop of its own: each channel only sends its period out, as
     * PlayCell has it. A row whose first cell is not empty, as most, pays
     * one read and one test more. */
    for (; ch != p->channels + KELVO_CHANNELS; ++ch) {
      TakeCell(ch, EMPTY_CELL);
      ch->outPeriod = ch->period;
    }
    return;
  }
  /* Each channel's loop is latched for the row where its cell names a
   * sample (without a note too), but only once. Without a sample named
   * the channel's loop is the one latched last, as its sample was named
   * or its voice started, and a voice waits for a loop only while that
   * one is none: a latch would change nothing. */
  for (; ch != p->channels + KELVO_CHANNELS; ++ch, ++v, row += CELL_BYTES) {
    if (PlayCell(p, ch, v, row))
      LatchLoop(ch, v);
  }
}

static void NextPosition(KelvoPlayer* p) {
  p->patternPos = p->breakPos;
  p->breakPos = 0;
  p->jumpFlag = 0;
  p->songPos = (uint8_t)((p->songPos + 1) & (ORDERS - 1));
  if (p->songPos >= p->songLength)
    p->songPos = 0;
}

/* The pattern's flags that a row's first tick may have set, breakFlag,
 * jumpFlag, delayTime and delayTime2 (four bytes that follow each other in
 * the player), as one word: 0 when none is set. One access, where the
 * compiler knows the word's place: the player is in slow memory. */
KELVO_CHECK(row_flags_follow,
            offsetof(KelvoPlayer, jumpFlag) == offsetof(KelvoPlayer, breakFlag) + 1 &&
                offsetof(KelvoPlayer, delayTime) == offsetof(KelvoPlayer, breakFlag) + 2 &&
                offsetof(KelvoPlayer, delayTime2) == offsetof(KelvoPlayer, breakFlag) + 3);
static KELVO_INLINE uint32_t RowFlags(const KelvoPlayer* p) {
  uint32_t flags;
#if defined(__GNUC__)
  if (offsetof(KelvoPlayer, breakFlag) % 4u == 0) {
    __builtin_memcpy(&flags, __builtin_assume_aligned(&p->breakFlag, 4), 4);
    return flags;
  }
#endif
  flags = (uint32_t)(p->breakFlag | p->jumpFlag | p->delayTime | p->delayTime2);
  return flags;
}

/* A row's first tick: the row read, or a pattern delay's repeat of it,
 * then on to the row after. Out of line, as the later ticks, most ticks,
 * would pay for the registers reading a row takes. */
KELVO_NOINLINE static void RunFirstTick(KelvoPlayer* p) {
  unsigned c;
  int newRow = 0;
  if (p->delayTime2 == 0) {
    if (GoneOnBefore(p)) {
      if (!ReachEnd(p))
        return;
      GoneOnBefore(p);  /* the first row of the record begun afresh */
    }
    ReadRow(p, p->songPos, p->patternPos);
    newRow = 1;
  } else {
    KelvoChannel* ch = p->channels;
    for (c = 0; c < KELVO_CHANNELS; ++c, ++ch)
      LaterTickEffect(p, ch, 0);
  }
  if (KELVO_LIKELY(newRow && p->stopped != KELVO_SONG_AT_F00 && RowFlags(p) == 0)) {
    /* No delay, break, jump or end: on to the next row, the usual way. */
    const unsigned row = p->patternPos + 1u;
    p->patternPos = (uint8_t)row;
    if (row >= ROWS)
      NextPosition(p);
    p->tick = 0;
    p->nextTick = (uint8_t)(1 >= p->speed ? 0 : 1);
    return;
  }
  if (p->stopped == KELVO_SONG_AT_F00) {
    p->stopped = KELVO_SONG_PLAYS;
    if (!ReachEnd(p))
      return;
    /* Looping, the song plays again as from its start: from its first
     * row, with no loop begun. */
    for (c = 0; c < KELVO_CHANNELS; ++c)
      p->channels[c].loopRow = p->channels[c].loopCount = 0;
    p->songPos = (uint8_t)(p->songLength - 1);
    p->breakPos = 0;
    p->jumpFlag = 1;
  }
  /* On to the next row, or the same one again while a pattern delay
   * lasts; a pattern loop's jump back, then a break or jump. */
  ++p->patternPos;
  if (p->delayTime) {
    p->delayTime2 = p->delayTime;
    p->delayTime = 0;
  }
  if (p->delayTime2 && --p->delayTime2)
    --p->patternPos;
  if (p->breakFlag) {
    p->breakFlag = 0;
    p->patternPos = p->breakPos;
    p->breakPos = 0;
  }
  if (p->patternPos >= ROWS)
    NextPosition(p);
  if (p->jumpFlag)
    NextPosition(p);
  p->tick = (uint16_t)(newRow ? 0 : p->tick + 1);
  p->nextTick = (uint8_t)(1 >= p->speed ? 0 : 1);
}

/* A later tick's channel `c`: its effect, when it has one. Returns the
 * channel's bit when it had one, 0 when nothing changed: the period went
 * out on the row's first tick, and nothing has changed it or the volume
 * since (only effects do). */
static KELVO_INLINE unsigned LaterTickOf(KelvoPlayer* p, unsigned c, unsigned tick) {
  KelvoChannel* ch = &p->channels[c];
  if (ch->effect == KELVO_FX_ARPEGGIO && ch->param == 0)
    return 0;
  LaterTickEffect(p, ch, tick);
  return 1u << c;
}

/* Starts the next tick: its length is fixed by the tempo before it runs, so
 * a new BPM counts from the tick after. A later tick runs the channels'
 * effects, written out channel by channel: from ROM, as on the handheld, a
 * loop's count and pointers would cost about as much as the work of a
 * channel without one. No jump waits there, as only a row's first tick
 * sets one, and that tick takes it. */
unsigned KelvoStartTick(KelvoPlayer* p, unsigned offset) {
  uint32_t carry;
  unsigned tick, changed;
  carry = p->tickCarry + p->tickFraction;
  p->samplesLeft = p->tickLength + (carry < p->tickCarry ? 1u : 0u);
  p->tickCarry = carry;
  tick = p->nextTick;
  if (tick == 0) {
    p->tickOffset = offset;  /* for the markers of the row it reads */
    RunFirstTick(p);
    return KELVO_ALL_CHANNELS;
  }
  changed = LaterTickOf(p, 0, tick);
  changed |= LaterTickOf(p, 1, tick);
  changed |= LaterTickOf(p, 2, tick);
  changed |= LaterTickOf(p, 3, tick);
  p->tick = (uint16_t)(p->tick + 1);
  /* tick + 1, or 0 from the row's last: without a branch, as on the
   * handheld each branch taken costs the Thumb code in ROM as much as a
   * few instructions. */
  ++tick;
  p->nextTick = (uint8_t)(tick & (0u - (unsigned)(tick < p->speed)));
  return changed;
}

/* ---- The interface ---- */

/* 16.16 bytes per output sample for `hz` bytes a second, in 32 bits: the
 * whole bytes, then the remainder's 16 bits of fraction. At most 65,535
 * bytes: a larger step would not fit, and from any fraction this one still
 * leaves a position in 32 bits. */
static uint32_t StepOfRate(uint32_t hz, uint32_t rate) {
  if (hz / rate >= 0xFFFFu)
    return 0xFFFF0000u;
  return (hz / rate) << 16 | ((hz % rate) << 16) / rate;
}

/* The fade's step per sample: 256 over about 4 ms. */
static int8_t FadeStep(uint32_t rate) {
  const uint32_t samples = rate / 250u;
  return (int8_t)(samples >= 256 ? 1 : (256 + samples - 1) / samples);
}

/* The samples from a song switch to the new song's first row: a frame of
 * the handheld's driver at `rate` (280,896 cycles a frame, 16,777,216 / rate
 * a sample, as KELVO_GBA_SAMPLES_PER_FRAME gives them), less one. A switch
 * between two frames then puts the old song's fade out, the new song's
 * start and its first row's first tick, on the frame's last sample, in one
 * frame, and the new song's mix and fade in in the next: neither holds both
 * songs' mix, and the first tick, a row of notes, goes with the lighter
 * frame. The fade out ends at the end of the chunk in which it reaches
 * silence, at most 256 / step rounded up plus a chunk, less one, after the
 * switch: at rates where the frame less one is shorter (below about 5 kHz)
 * the wait is that, plus one, so that the new song's first row always
 * comes after the fade out's end, on the same sample however the stream is
 * cut into calls. */
static uint16_t SwitchWait(uint32_t rate, int8_t fadeStep) {
  const uint32_t frame = 280896u / (16777216u / rate);
  const uint32_t fade = (256u + (uint32_t)fadeStep - 1u) / (uint32_t)fadeStep + KELVO_FADE_CHUNK;
  return (uint16_t)(frame - 1u > fade ? frame - 1u : fade);
}

static int Playable(const KelvoSong* song) {
  return song && song->module;
}

/* Starts `song`; with `keep`, the sound effects (the state's last fields)
 * are left as they are. */
static int StartSong(KelvoPlayer* p, const KelvoSong* song, unsigned mixRate, int keep) {
  unsigned c;
  /* A change of songs keeps the rate, and what is worked out from it: its
   * divisions would take up a good part of the frame of the change. */
  const int known = keep && p->rate != 0 && p->rate == mixRate;
  const unsigned played = p->songLength;  /* the positions its record holds */
  if (known) {
    /* Of the voices (a third of what there is to clear, in the handheld's
     * slow memory) only what the mix moves on is cleared, as the formats
     * leave it apart: what the ticks set (the loop latched, the period, its
     * step and the volume) is the same in every format, and the new song's
     * first tick, which comes before any sample, gives every voice its
     * volume, and its step where its period is new. A period and step left
     * here agree at the rate kept, and an OFF voice's loop is taken up only
     * once it starts, which latches its own. */
    KELVO_MEMSET(p, 0, offsetof(KelvoPlayer, voices));
    for (c = 0; c < KELVO_CHANNELS; ++c) {
      KelvoVoice* const v = &p->voices[c];
      v->data = 0;
      v->length = 0;
      v->pos = 0;
      v->frac = 0;
      v->state = KELVO_VOICE_OFF;
    }
    p->paused = 0;
    p->fadeStep = 0;
    p->nextSong = 0;
  } else {
    KELVO_MEMSET(p, 0, keep ? offsetof(KelvoPlayer, sfx) : sizeof *p);
  }
  if (keep)
    KELVO_MEMSET(p->visited, 0, played * sizeof p->visited[0]);
  p->stopped = KELVO_SONG_STOPPED;
  p->speed = START_SPEED;
  p->bpm = START_BPM;
  p->volume = KELVO_FULL_VOLUME;
  p->fade = 256;
  for (c = 0; c < KELVO_CHANNELS; ++c) {
    p->channels[c].slot = -1;
    p->channels[c].note = NO_NOTE;
    p->channels[c].sample = NO_SAMPLE;
  }
  if (mixRate < KELVO_MIN_RATE || mixRate > KELVO_MAX_RATE || (song && !Playable(song)))
    return 0;
  p->rate = mixRate;
  if (!known) {
    /* Bytes per sample at period 1: the clock over the rate. */
    p->rateClockStep = StepOfRate(AMIGA_CLOCK, mixRate);
    SetTickLength(p);
    p->startTickLength = p->tickLength;
    p->startTickFraction = p->tickFraction;
    p->rateFadeStep = FadeStep(mixRate);
    p->rateSwitchWait = SwitchWait(mixRate, p->rateFadeStep);
  }
  p->clockStep = p->rateClockStep;
  p->tickLength = p->startTickLength;
  p->tickFraction = p->startTickFraction;
  if (!song) {
    p->ended = 1;  /* no song: silence, over which sound effects play */
    return 1;
  }
  p->module = song->module;
  /* Without a table, whatever its count says, every slot is empty. */
  p->sampleCount = song->module->sampleTable ? song->sampleCount : 0;
  p->songLength = song->module->songLength;
  if (p->songLength > ORDERS)
    p->songLength = ORDERS;
  if (p->songLength == 0 || !song->module->orderTable || !song->module->patternTable) {
    p->ended = 1;  /* nothing to play: the song is over before it began */
    return 1;
  }
  ForgetRows(p, 0);  /* the record is clear already */
  p->stopped = KELVO_SONG_PLAYS;
  return 1;
}

int KelvoStart(KelvoPlayer* p, const KelvoSong* song, unsigned mixRate) {
  return StartSong(p, song, mixRate, 0);
}

/* ---- Song control ---- */

void KelvoStop(KelvoPlayer* p) {
  p->stopped = KELVO_SONG_STOPPED;
  p->nextSong = 0;
}

void KelvoPause(KelvoPlayer* p) {
  p->paused = 1;
}

void KelvoResume(KelvoPlayer* p) {
  p->paused = 0;
}

int KelvoJump(KelvoPlayer* p, unsigned order) {
  if (!p->module || order >= p->songLength || !p->module->orderTable ||
      !p->module->patternTable)
    return 0;
  p->songPos = (uint8_t)order;
  p->patternPos = 0;
  p->breakPos = p->breakFlag = p->jumpFlag = 0;
  p->delayTime = p->delayTime2 = 0;
  p->nextTick = 0;
  p->samplesLeft = 0;  /* the next sample begins the row */
  ForgetRows(p, p->songLength);
  p->ended = 0;
  p->stopped = KELVO_SONG_PLAYS;
  p->nextSong = 0;
  p->fade = 256;
  p->fadeStep = 0;
  return 1;
}

void KelvoSetVolume(KelvoPlayer* p, unsigned volume) {
  p->volume = (uint16_t)(volume > (unsigned)KELVO_FULL_VOLUME ? (unsigned)KELVO_FULL_VOLUME : volume);
}

/* Starts `song` in place of the one playing, keeping the rate, the loop
 * choice, the volume and the sound effects. */
static void StartKeeping(KelvoPlayer* p, const KelvoSong* song) {
  const uint8_t loop = p->loop;
  const uint16_t volume = p->volume;
  StartSong(p, song, p->rate, 1);
  p->loop = loop;
  p->volume = volume;
}

/* Starts `song` now, silent, for its first tick to begin `wait` samples on
 * (at least 1: KelvoSwitchSong's wait outlasts the fade out), where it
 * fades in. The wait is the fade at 0 with no step, which nothing else
 * leaves while a song plays: the mix writes silence, the voices all off,
 * and KelvoFadeOver starts the fade in as the wait ends. */
static void StartWaiting(KelvoPlayer* p, const KelvoSong* song, int32_t wait) {
  StartKeeping(p, song);
  p->samplesLeft = wait > 0 ? (uint32_t)wait : 1u;
  p->fade = 0;
}

int KelvoSwitchSong(KelvoPlayer* p, const KelvoSong* song) {
  if (!Playable(song) || p->rate == 0)
    return 0;
  if (p->stopped || p->paused) {
    StartKeeping(p, song);  /* nothing sounds: no fade needed */
    return 1;
  }
  if (p->fade == 0) {
    /* Silent already, at a fade out's end or in the wait after it: no fade
     * out, but the same wait from this call. */
    StartWaiting(p, song, p->rateSwitchWait);
    return 1;
  }
  p->nextSong = song;
  p->fadeStep = (int8_t)-p->rateFadeStep;
  p->switchLeft = p->rateSwitchWait;
  return 1;
}

void KelvoFadeOver(KelvoPlayer* p) {
  if (p->fadeStep < 0 && p->nextSong)
    StartWaiting(p, p->nextSong, p->switchLeft);
  else if (p->fadeStep == 0)
    p->fadeStep = p->rateFadeStep;  /* the wait is over: the first tick is next */
  else
    p->fadeStep = 0;
}

/* ---- Sound effects ---- */

int KelvoSoundOfSlot(const KelvoSong* song, unsigned slot, KelvoSound* sound) {
  const ST_SAMPLE_HEADER* entry;
  KELVO_MEMSET(sound, 0, sizeof *sound);
  if (!Playable(song) || slot >= song->sampleCount || !song->module->sampleTable)
    return 0;
  entry = &song->module->sampleTable[slot];
  if (!entry->data || entry->length == 0)
    return 0;
  sound->data = entry->data;
  sound->length = 2u * entry->length;
  if (entry->loopLength > 1) {
    sound->loopStart = 2u * entry->loopStart;
    sound->loopLength = 2u * entry->loopLength;
  }
  return 1;
}

static int StartSound(KelvoPlayer* p, const KelvoSound* sound, uint32_t step,
                      unsigned volume) {
  unsigned k, oldest = 0;
  if (!sound || !sound->data || sound->length == 0 || step == 0 || p->rate == 0)
    return 0;
  for (k = 0; k < KELVO_SFX_VOICES; ++k) {
    if (p->sfx[k].state != KELVO_VOICE_PLAYING)
      break;
    if (p->sfxStarted[k] < p->sfxStarted[oldest])
      oldest = k;
  }
  if (k == KELVO_SFX_VOICES)
    k = oldest;
  StartSoundVoice(&p->sfx[k], sound, step, volume);
  p->sfxStarted[k] = ++p->sfxCount;
  p->sfxSerial[k] = (uint16_t)((p->sfxSerial[k] + 1) & 0x3FFF);
  if (p->sfxSerial[k] == 0)
    p->sfxSerial[k] = 1;
  return (int)(p->sfxSerial[k] * KELVO_SFX_VOICES + k + 1);
}

/* The step of a channel at `period` (see KelvoUpdateVoices), divided here:
 * a sound starts seldom, and its period may be any. */
int KelvoPlaySound(KelvoPlayer* p, const KelvoSound* sound, unsigned period,
                   unsigned volume) {
  return period == 0 ? 0 : StartSound(p, sound, (p->clockStep + period / 2) / period, volume);
}

int KelvoPlaySoundAtRate(KelvoPlayer* p, const KelvoSound* sound, unsigned hz,
                         unsigned volume) {
  return p->rate == 0 ? 0 : StartSound(p, sound, StepOfRate(hz, p->rate), volume);
}

/* The sound-effect voice of `handle` while it plays that sound, or
 * KELVO_SFX_VOICES: an index, which a query reads and KelvoStopSound, with
 * the player its own to change, writes through. */
static unsigned SoundVoice(const KelvoPlayer* p, int handle) {
  unsigned k, serial;
  if (handle <= 0)
    return KELVO_SFX_VOICES;
  k = (unsigned)(handle - 1) % KELVO_SFX_VOICES;
  serial = (unsigned)(handle - 1) / KELVO_SFX_VOICES;
  if (p->sfxSerial[k] != serial || p->sfx[k].state != KELVO_VOICE_PLAYING)
    return KELVO_SFX_VOICES;
  return k;
}

void KelvoStopSound(KelvoPlayer* p, int handle) {
  const unsigned k = SoundVoice(p, handle);
  if (k < KELVO_SFX_VOICES)
    StopVoice(&p->sfx[k]);
}

int KelvoSoundPlaying(const KelvoPlayer* p, int handle) {
  return SoundVoice(p, handle) < KELVO_SFX_VOICES;
}

void KelvoSetLoop(KelvoPlayer* p, int loop) {
  p->loop = (uint8_t)(loop != 0);
}

int KelvoEnded(const KelvoPlayer* p) {
  return p->ended || !p->module;  /* no song, or one never started */
}

void KelvoGetPosition(const KelvoPlayer* p, KelvoPosition* position) {
  position->order = p->playingOrder;
  position->row = p->playingRow;
  position->tick = p->tick;
  position->speed = p->speed;
  position->bpm = p->bpm;
}

void KelvoGetChannel(const KelvoPlayer* p, unsigned channel, KelvoChannelState* state) {
  const KelvoChannel* ch = &p->channels[channel % KELVO_CHANNELS];
  const KelvoVoice* v = &p->voices[channel % KELVO_CHANNELS];
  state->slot = p->module ? ch->slot : -1;  /* a zeroed channel says slot 0 */
  state->volume = ch->outVolume > 64 ? 64 : ch->outVolume;
  state->period = ch->slot >= 0 ? ch->outPeriod : 0;
  state->playing = v->state == KELVO_VOICE_PLAYING;
}

unsigned KelvoSamplesLeftInTick(const KelvoPlayer* p) {
  return p->samplesLeft;
}

/* ---- Music events ---- */

int KelvoNextEvent(KelvoPlayer* p, KelvoEvent* event) {
  const KelvoMarker* m;
  if (p->markerRead >= p->markerCount)
    return 0;
  m = &p->markers[p->markerRead++];
  event->order = m->order;
  event->row = m->row;
  event->channel = m->channel;
  event->value = m->value;
  event->offset = m->offset;
  return 1;
}

unsigned KelvoEventsDropped(const KelvoPlayer* p) {
  return p->markersDropped;
}
