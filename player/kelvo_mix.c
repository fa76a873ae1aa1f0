/* The mixer: the one part of the player that runs for every sample. It takes
 * the nearest sample byte (no interpolation, as the handheld can afford) and
 * does no division inside the loop. The mono mix keeps the song's sums two
 * samples to a word, for up to a frame of the handheld over ticks, and
 * follows each voice to the end of its run sample by sample, with no
 * division at all; the stereo mix finds how many samples fit before the
 * block ends with a division, once per block or per 32 KiB of it; the
 * handheld's mix (KelvoMix8Pair, its two Direct Sound streams) scales each
 * voice's bytes once a segment and adds four samples to a word. The mixer
 * drives time: at each tick's first sample it calls the sequencer's tick,
 * and then moves its voices on to the tick's periods and volumes. */

/* On the handheld (a bare-metal ARM build, as arm-none-eabi-gcc makes), the
 * mixer is ARM code in IWRAM, the fast memory, whatever the game's flags
 * and linker script's file patterns: the whole file is ARM code, Thumb build
 * or not, and each function and assembly routine goes into a section of its
 * own under .iwram_code (KELVO_FAST), which the installed linker script, as
 * most linker scripts for the handheld, places in IWRAM; --gc-sections
 * still drops the ones a game does not call. ARM code from ROM, or Thumb
 * code, would take about twice as long. */
#if defined(__GNUC__) && defined(__arm__) && defined(__ARM_EABI__) && !defined(__linux__)
#pragma GCC target("arm")
#define KELVO_SECTION(name) ".iwram_code." #name
#define KELVO_FAST(name) __attribute__((section(KELVO_SECTION(name))))
#else
#define KELVO_SECTION(name) ".text." #name
#define KELVO_FAST(name)
#endif

/* ARM code (the handheld's mixer, in its fast memory) has its inner loops
 * in assembly, tuned to the ARM7TDMI's cycles; other builds, Thumb code
 * included, have the same loops in C, with the same results to the bit. */
#if defined(__GNUC__) && defined(__arm__) && defined(__ARM_ARCH_ISA_ARM) && !defined(__ARMEB__)
#define KELVO_ARM 1
#define KELVO_HOT __attribute__((hot))
/* Each assembly routine below is ARM code in a section of its own, which
 * -ffunction-sections and --gc-sections treat as they treat the C
 * functions; after it the assembler goes on in the instruction set the
 * compiler uses. */
#define KELVO_ASM_BEGIN_IN(section, name)                                       \
  ".pushsection " section ",\"ax\",%progbits\n.align 2\n.global " #name         \
  "\n.hidden " #name "\n.type " #name ", %function\n.arm\n" #name ":\n"
#define KELVO_ASM_BEGIN(name) KELVO_ASM_BEGIN_IN(KELVO_SECTION(name), name)
/* A routine of the less usual paths (see KELVO_ROM): ARM code in ROM. */
#define KELVO_ASM_BEGIN_ROM(name) KELVO_ASM_BEGIN_IN(".text.kelvo_rom." #name, name)
#ifdef __thumb__
#define KELVO_ASM_MODE ".thumb\n"
#else
#define KELVO_ASM_MODE ""
#endif
#define KELVO_ASM_END(name) ".size " #name ", .-" #name "\n.popsection\n" KELVO_ASM_MODE
/* A Thumb routine of the less usual paths, in ROM (see KELVO_ROM), in the
 * unified syntax; after it the assembler goes back to the ARM code and
 * divided syntax of the routines above. */
#define KELVO_ASM_BEGIN_ROM_THUMB(name)                                          \
  ".pushsection .text.kelvo_rom." #name ",\"ax\",%progbits\n.align 1\n.global " #name \
  "\n.hidden " #name "\n.type " #name ", %function\n.thumb\n.syntax unified\n"      \
  ".thumb_func\n" #name ":\n"
#define KELVO_ASM_END_THUMB(name) \
  ".syntax divided\n.size " #name ", .-" #name "\n.popsection\n.arm\n" KELVO_ASM_MODE
#else
#define KELVO_HOT
#endif
/* The mixer's framing, which runs once a chunk, compiled for size in GCC's
 * ARM code (on the handheld it takes IWRAM, of which there is little); the
 * output of sound effects and of a song below full volume, compiled for
 * size as well, as the less usual path. */
#if defined(KELVO_ARM) && !defined(__clang__)
#define KELVO_SMALL __attribute__((optimize("Os")))
#else
#define KELVO_SMALL
#endif
/* The handheld's less usual paths (sound effects, fades, and the call of
 * each tick with the voices' steps and volumes), which run when a game
 * plays an effect or switches songs, or once a tick, are Thumb code in
 * ROM, each function in a section of its own: they leave the 4 KiB of
 * IWRAM the player may take to the code that runs for every sample or
 * every segment. The assembly routines among them (KELVO_ASM_BEGIN_ROM)
 * are ARM code in ROM. */
#if defined(KELVO_ARM) && !defined(__clang__)
#define KELVO_ROM(name)                                                      \
  __attribute__((section(".text.kelvo_rom." #name), target("thumb"), optimize("Os"), noinline))
#else
#define KELVO_ROM(name)
#endif
/* And a less usual path that the ARM instruction set makes much shorter
 * (see StepOfPeriod): ARM code in ROM. */
#if defined(KELVO_ARM) && !defined(__clang__)
#define KELVO_ROM_ARM(name) __attribute__((section(".text.kelvo_rom." #name), noinline))
#define KELVO_WIDE_PRODUCT 1  /* umull */
#else
#define KELVO_ROM_ARM(name)
#endif
/* The framing's small helpers that run at most a few times a segment (a
 * voice on past its block's end, a count of steps) are ARM code in IWRAM,
 * out of line and small: their callers are ARM code, and Thumb code, though
 * smaller, is reached through a stub of the linker's each way, whose
 * bytes and cycles cost more than it saves where it runs a few times a
 * frame (NextBlock and Steps in Thumb code, with IntoLoop when a silent
 * voice still went round its loop through it: 26 bytes and 79 cycles a
 * frame more on dreamfish). */
#if defined(KELVO_ARM) && !defined(__clang__)
#define KELVO_OUTLINE __attribute__((optimize("Os"), noinline))
#else
#define KELVO_OUTLINE
#endif
/* The voices' moves (kelvo_voice.h) are the mixer's code: those that run
 * with each run of samples, which are inlined, in its fast memory, those
 * at a block's end, out of line there, and IntoLoop, which a voice reaches
 * about once a note, in ROM. So the header comes after the placement
 * above. */
#define KELVO_VOICE_FAST(name) KELVO_FAST(name) static
#define KELVO_VOICE_CALLED(name) KELVO_FAST(name) KELVO_OUTLINE static
#define KELVO_VOICE_SELDOM(name) KELVO_ROM(name) KELVO_OUTLINE static
#include "kelvo_internal.h"

/* How many of the next `count` samples of a moving voice come from inside
 * its block (or its next 32 KiB, so that the 16.16 position below cannot
 * overflow): from 1 to `count`. */
KELVO_FAST(RunLength) static unsigned RunLength(const KelvoVoice* voice, unsigned count) {
  const uint32_t step = voice->step;
  const uint32_t left = voice->length - voice->pos;
  const uint32_t span = left > 0x7FFFu ? 0x7FFFu : left;
  const uint32_t distance = (span << 16) - voice->frac;
  uint32_t reach;
  /* All `count` fit when (count - 1) steps stay short of the distance:
   * the usual case, which needs no division (slow on the handheld). */
  if ((uint64_t)(count - 1) * step < distance)
    return count;
  /* The steps it takes to reach the distance, rounded up without adding
   * to it, as the distance and a fast sound's step can sum past 32 bits. */
  reach = distance / step + (distance % step != 0);
  return count < reach ? count : (unsigned)reach;
}

KELVO_FAST(KelvoMixVoice) KELVO_HOT void KelvoMixVoice(KelvoVoice* voice, int32_t* acc,
                                                   unsigned count) {
  if (voice->volume == 0) {
    MoveOn(voice, count);  /* silent, but it moves on all the same */
    return;
  }
  while (count > 0 && Moving(voice)) {
    const uint32_t step = voice->step;
    const unsigned n = RunLength(voice, count);
    const int8_t* data = voice->data + voice->pos;
    const int32_t volume = voice->volume;
    uint32_t fraction = voice->frac;
    int32_t* a = acc;
    unsigned i;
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
    Advance(voice, fraction);
    acc += n;
    count -= n;
  }
}

/* 2^32 / period, rounded up, for the periods that notes reach with their
 * effects (113 to 907, and a vibrato's 29 either side), computed by the
 * compiler: a multiplication by one takes the place of a division, which is
 * slow on the handheld. */
enum { RECIPROCAL_FIRST = 64, RECIPROCAL_COUNT = 960 };
#define KELVO_R1(p) (0xFFFFFFFFu / (p) + 1u)
#define KELVO_R4(p) KELVO_R1(p), KELVO_R1((p) + 1), KELVO_R1((p) + 2), KELVO_R1((p) + 3)
#define KELVO_R16(p) KELVO_R4(p), KELVO_R4((p) + 4), KELVO_R4((p) + 8), KELVO_R4((p) + 12)
#define KELVO_R64(p) KELVO_R16(p), KELVO_R16((p) + 16), KELVO_R16((p) + 32), KELVO_R16((p) + 48)
#define KELVO_R320(p)                                                  \
  KELVO_R64(p), KELVO_R64((p) + 64), KELVO_R64((p) + 128), KELVO_R64((p) + 192), \
      KELVO_R64((p) + 256)
static const uint32_t kReciprocals[RECIPROCAL_COUNT] = {
    KELVO_R320(RECIPROCAL_FIRST), KELVO_R320(RECIPROCAL_FIRST + 320),
    KELVO_R320(RECIPROCAL_FIRST + 640)};

/* The high word of the 64-bit product n x r, for n below 2^28 and r at
 * most 2^26, from the products of their 16-bit halves: the handheld's
 * Thumb code has no 64-bit product, and libgcc's (__muldi3) takes about
 * five times as long, for 64-bit operands. With these widths the middle
 * terms' sum stays below 2^29. */
static KELVO_INLINE uint32_t HighWord(uint32_t n, uint32_t r) {
#ifdef KELVO_WIDE_PRODUCT
  /* ARM code has the 64-bit product: one instruction. */
  return (uint32_t)(((uint64_t)n * r) >> 32);
#else
  const uint32_t nLow = n & 0xFFFFu, rLow = r & 0xFFFFu;
  const uint32_t middle = (n >> 16) * rLow + nLow * (r >> 16) + ((nLow * rLow) >> 16);
  return (n >> 16) * (r >> 16) + (middle >> 16);
#endif
}

/* The voice's step for a period: (clockStep + period / 2) / period. With
 * the reciprocal R rounded up, n x R / 2^32 falls short of n / period + 1
 * for any 32-bit n, so the quotient it gives is the right one or one more.
 * clockStep is below 2^28 (3,546,895 / 1,000 Hz in 16.16), and so is n,
 * and R is at most 2^32 / 64: HighWord's widths. Out of line on the
 * handheld: a voice takes a new period on few ticks, and the registers its
 * products take would cost the calls of the ticks on every other. There
 * it is ARM code in ROM, called from the Thumb code of the ticks: with its
 * one 64-bit product it takes about 80 cycles a call with the linker's
 * stub, where Thumb code's four products took about 100. */
KELVO_ROM_ARM(StepOfPeriod) static uint32_t StepOfPeriod(uint32_t clockStep, unsigned period) {
  const uint32_t n = clockStep + period / 2;
  if (period - RECIPROCAL_FIRST < (unsigned)RECIPROCAL_COUNT) {
    const uint32_t q = HighWord(n, kReciprocals[period - RECIPROCAL_FIRST]);
    return q * period > n ? q - 1 : q;
  }
  return period ? n / period : 0;
}

/* A channel's voice takes the period and volume of the tick just run: its
 * step is worked out again only for a new period, and only then is the
 * player's clock step read (in a register through every voice it would
 * take one of the few that Thumb code reaches at once). The sequencer keeps
 * outVolume within 0 to 64. */
static KELVO_INLINE void UpdateVoiceAt(const KelvoPlayer* p, const KelvoChannel* ch, KelvoVoice* v) {
  const unsigned period = ch->outPeriod;
  if (period != v->period) {
    v->period = (uint16_t)period;
    v->step = StepOfPeriod(p->clockStep, period);
  }
  v->volume = ch->outVolume;
}

static KELVO_INLINE void UpdateVoice(KelvoPlayer* p, unsigned c) {
  UpdateVoiceAt(p, &p->channels[c], &p->voices[c]);
}

/* The four voices, written out: on the handheld, where this runs from ROM
 * once a tick, a loop's count and branch would cost about as much as each
 * voice's own work. */
static KELVO_INLINE void UpdateVoices(KelvoPlayer* p) {
  UpdateVoice(p, 0);
  UpdateVoice(p, 1);
  UpdateVoice(p, 2);
  UpdateVoice(p, 3);
}

KELVO_ROM(KelvoUpdateVoices) void KelvoUpdateVoices(KelvoPlayer* p) {
  UpdateVoices(p);
}

/* ---- Time: the song's ticks ---- */

/* The song's next tick, which begins at sample `at` of the mix call: the
 * sequencer runs it, and then the voices of the channels it may have
 * changed take up their periods and volumes (on the later ticks of most
 * rows, most channels have no effect to change them). Where the song ended
 * with it as it faded out, the next song is started on this sample, as at
 * the fade's end, and waits, silent, for the rest of the switch's wait.
 * Returns 1 while a song plays (or waits), 0 once it has ended. A tick
 * that ends the song leaves its voices as they were: play goes on from
 * there only with a first tick, which changes them all, or a song started
 * afresh. */
KELVO_ROM(NextTick) static int NextTick(KelvoPlayer* p, unsigned at) {
  const unsigned changed = KelvoStartTick(p, at);  /* its first sample's offset */
  if (p->stopped) {  /* read once on the usual path: it is in slow memory */
    if (!p->nextSong)
      return 0;
    KelvoFadeOver(p);
    return !p->stopped;
  }
  {
    /* From pointers to the channels and the voices: Thumb code reaches
     * their fields from those in fewer instructions than from the
     * player's. */
    const KelvoChannel* ch = p->channels;
    KelvoVoice* v = p->voices;
    if (changed & 1u)
      UpdateVoiceAt(p, ch, v);
    if (changed & 2u)
      UpdateVoiceAt(p, ch + 1, v + 1);
    if (changed & 4u)
      UpdateVoiceAt(p, ch + 2, v + 2);
    if (changed & 8u)
      UpdateVoiceAt(p, ch + 3, v + 3);
  }
  return 1;
}

/* A mix call's markers start afresh; those of the last one left unread are
 * dropped. (Read first: the state is in slow memory on the handheld.) */
static KELVO_INLINE void DropUnreadMarkers(KelvoPlayer* p) {
  if (p->markerCount != 0) {
    p->markersDropped += (uint32_t)(p->markerCount - p->markerRead);
    p->markerCount = 0;
    p->markerRead = 0;
  }
}

/* ---- The song's sum, two samples to a word ---- */

/* The song's four channels sum to 16 bits exactly (see below), so a chunk
 * of it is kept two samples to a word, for half the memory traffic: sample
 * 2k's sum in the low half, added to the whole word as a signed number,
 * sample 2k + 1's in the high half. The low half then holds its sum to the
 * bit, and the high half, once the low half's sign is taken out, holds its
 * own. */
static KELVO_INLINE int32_t LowSum(uint32_t word) {
  return ((int32_t)(word & 0xFFFFu) ^ 0x8000) - 0x8000;
}

static KELVO_INLINE int32_t HighSum(uint32_t word) {
  return LowSum((word - (uint32_t)LowSum(word)) >> 16);
}

/* A run: the samples of a voice from `base`, at 16.16 positions `f`,
 * `f` + `step`, ... below `limit`: the end of its block, or of the block's
 * next 32 KiB. While `f` is below `fast8`, the next eight samples are below
 * it; below `fast2`, the next two. With a `loop` (16.16 bytes), the block's
 * end is its loop's: a position that reaches the limit goes back by the
 * loop, and `wraps` counts the times. */
typedef struct KelvoRun {
  const int8_t* base;
  uint32_t f;
  uint32_t step;
  int32_t volume;
  uint32_t fast8;
  uint32_t fast2;
  uint32_t limit;
  uint32_t loop;
  uint32_t wraps;
} KelvoRun;

/* An offset as the assembly's immediate operand: "#24". */
#define KELVO_STRING_(x) #x
#define KELVO_STRING(x) KELVO_STRING_(x)
#define KELVO_AT(offset) "#" KELVO_STRING(offset)

/* An offset that the assembly uses, as the handheld (with 4-byte pointers)
 * lays the struct out, checked on every build: where pointers are larger,
 * as on most hosts, the field lies further on by the bytes more of the
 * `pointers` pointers before it. */
#define KELVO_CHECK_OFFSET(name, type, field, offset, pointers) \
  KELVO_CHECK(name, offsetof(type, field) == (offset) + (pointers) * (sizeof(void*) - 4))

/* KelvoRun's fields as KelvoMixWordsArm reads and writes them; base to
 * fast8 one after another, as one ldm loads them. */
#define KELVO_RUN_BASE 0
#define KELVO_RUN_F 4
#define KELVO_RUN_STEP 8
#define KELVO_RUN_VOLUME 12
#define KELVO_RUN_FAST8 16
#define KELVO_RUN_FAST2 20
#define KELVO_RUN_LIMIT 24
#define KELVO_RUN_LOOP 28
#define KELVO_RUN_WRAPS 32
KELVO_CHECK_OFFSET(run_base, KelvoRun, base, KELVO_RUN_BASE, 0);
KELVO_CHECK_OFFSET(run_f, KelvoRun, f, KELVO_RUN_F, 1);
KELVO_CHECK_OFFSET(run_step, KelvoRun, step, KELVO_RUN_STEP, 1);
KELVO_CHECK_OFFSET(run_volume, KelvoRun, volume, KELVO_RUN_VOLUME, 1);
KELVO_CHECK_OFFSET(run_fast8, KelvoRun, fast8, KELVO_RUN_FAST8, 1);
KELVO_CHECK_OFFSET(run_fast2, KelvoRun, fast2, KELVO_RUN_FAST2, 1);
KELVO_CHECK_OFFSET(run_limit, KelvoRun, limit, KELVO_RUN_LIMIT, 1);
KELVO_CHECK_OFFSET(run_loop, KelvoRun, loop, KELVO_RUN_LOOP, 1);
KELVO_CHECK_OFFSET(run_wraps, KelvoRun, wraps, KELVO_RUN_WRAPS, 1);

/* How far below `limit` a run's position must be for `steps` more steps
 * to stay below it. */
KELVO_FAST(Fast) static uint32_t Fast(uint32_t limit, uint32_t step, uint32_t steps) {
  const uint32_t reach = step > 0x7FFFFFFFu / steps ? 0xFFFFFFFFu : steps * step;
  return limit > reach ? limit - reach : 0;
}

/* Mixes the run's samples two to a word, into at most `words` words, while
 * both fit before the limit, or, with a loop, past it; with `set`, as if
 * the words held zeros. Returns the words mixed, and leaves `run->f` past
 * them. In three phases, in ARM code and in C alike: phase 1, four words
 * at a time while eight samples fit before the limit; phase 2, one word
 * while two fit; phase 3, one word across the loop's end, each position
 * checked against the limit. After a word of phase 2 or 3, phase 1 again. */
#ifdef KELVO_ARM
/* In ARM code: phase 1's four words loaded and stored at once (ldm and
 * stm); the position in one register, and as each multiplication's
 * multiplier (whose size sets its cycles) a small number: the volume, or
 * for a high half the sample itself, times the volume x 65,536. A word of
 * phase 1 takes 2 x (1S + 1S+1N+1I + 1S) + 1S+2I (1S+1I with `set`) +
 * 1S+2I, and the four words' round 4S+1N+1I (but with `set`) + 3S+2N + 3S
 * + 2S+1N for the loop. */
unsigned KelvoMixWordsArm(KelvoRun* run, uint32_t* packed, unsigned words, int set);
__asm__(
    "rRun .req r0\n"        /* the KelvoRun */
    "rOut .req r1\n"        /* the next word */
    "rLeft .req r2\n"       /* words left */
    "rSet .req r3\n"        /* on entry: `set` */
    "rByte .req r3\n"       /* a sample */
    "rFast2 .req r3\n"      /* phase 2: the run's fast2 */
    "rBase .req r4\n"
    "rPos .req r5\n"        /* the run's f */
    "rStep .req r6\n"
    "rVolume .req r7\n"
    "rFast8 .req r8\n"
    "rW0 .req r9\n"         /* the words */
    "rW1 .req r10\n"
    "rW2 .req r11\n"
    "rW3 .req r12\n"
    "rLoop .req r10\n"      /* phase 3: the run's loop, limit and wraps */
    "rLimit .req r11\n"
    "rWraps .req r12\n"
    "rVolume16 .req lr\n"   /* the volume x 65,536 */
    "rAsked .req r0\n"      /* at the end: the words asked for, then those mixed */
    /* The next sample into a word's low half (with `set`, written), then
     * into its high half. */
    ".macro kelvo_low word, set\n"
    "  mov rByte, rPos, lsr #16  @ 1S\n"
    "  ldrsb rByte, [rBase, rByte]  @ 1S+1N+1I\n"
    "  add rPos, rPos, rStep  @ 1S\n"
    "  .if \\set\n"
    "  mul \\word, rByte, rVolume  @ 1S+1I: the volume, a byte\n"
    "  .else\n"
    "  mla \\word, rByte, rVolume, \\word  @ 1S+2I\n"
    "  .endif\n"
    ".endm\n"
    ".macro kelvo_high word\n"
    "  mov rByte, rPos, lsr #16  @ 1S\n"
    "  ldrsb rByte, [rBase, rByte]  @ 1S+1N+1I\n"
    "  add rPos, rPos, rStep  @ 1S\n"
    "  mla \\word, rVolume16, rByte, \\word  @ 1S+2I: the sample, a byte\n"
    ".endm\n"
    /* A position at the limit goes back by the loop, counted in rWraps. */
    ".macro kelvo_wrap\n"
    "  cmp rPos, rLimit  @ 1S\n"
    "  subhs rPos, rPos, rLoop  @ 1S\n"
    "  addhs rWraps, rWraps, #1  @ 1S\n"
    ".endm\n"
    /* The words, adding or (with `set`) writing; on to 9 when none can be
     * mixed. Each test for four more takes rLeft down by four and, unless
     * that borrowed, compares fast8 with the position: "hi" when both
     * hold. */
    ".macro kelvo_words set\n"
    "1:\n"
    "@ phase 1: four words at a time while eight samples fit\n"
    "  subs rLeft, rLeft, #4\n"
    "  cmpcs rFast8, rPos\n"
    "  bls 5f\n"
    "0:\n"
    "  .if \\set == 0\n"
    "  ldmia rOut, {rW0, rW1, rW2, rW3}  @ 4S+1N+1I\n"
    "  .endif\n"
    "  kelvo_low rW0, \\set\n"
    "  kelvo_high rW0\n"
    "  kelvo_low rW1, \\set\n"
    "  kelvo_high rW1\n"
    "  kelvo_low rW2, \\set\n"
    "  kelvo_high rW2\n"
    "  kelvo_low rW3, \\set\n"
    "  kelvo_high rW3\n"
    "  stmia rOut!, {rW0, rW1, rW2, rW3}  @ 3S+2N\n"
    "  subs rLeft, rLeft, #4  @ 1S\n"
    "  cmpcs rFast8, rPos  @ 1S\n"
    "  bhi 0b  @ 2S+1N\n"
    "5:\n"
    "  add rLeft, rLeft, #4\n"
    "2:\n"
    "@ phase 2: a word while two samples fit\n"
    "  cmp rLeft, #0  @ 1S\n"
    "  beq 9f  @ 1S\n"
    "  ldr rFast2, [rRun, " KELVO_AT(KELVO_RUN_FAST2) "]  @ 1S+1N+1I\n"
    "  cmp rPos, rFast2  @ 1S\n"
    "  bhs 3f  @ 1S\n"
    "  .if \\set == 0\n"
    "  ldr rW0, [rOut]  @ 1S+1N+1I\n"
    "  .endif\n"
    "  kelvo_low rW0, \\set\n"
    "  kelvo_high rW0\n"
    "  str rW0, [rOut], #4  @ 2N\n"
    "  sub rLeft, rLeft, #1  @ 1S\n"
    "  b 1b  @ 2S+1N\n"
    "3:\n"
    "@ phase 3: a word across the loop's end\n"
    "  ldr rLoop, [rRun, " KELVO_AT(KELVO_RUN_LOOP) "]  @ 1S+1N+1I\n"
    "  cmp rLoop, #0  @ 1S\n"
    "  beq 9f  @ 1S\n"  /* no loop to go round */
    "  ldr rLimit, [rRun, " KELVO_AT(KELVO_RUN_LIMIT) "]  @ 1S+1N+1I\n"
    "  ldr rWraps, [rRun, " KELVO_AT(KELVO_RUN_WRAPS) "]  @ 1S+1N+1I\n"
    "  .if \\set == 0\n"
    "  ldr rW0, [rOut]  @ 1S+1N+1I\n"
    "  .endif\n"
    "  kelvo_wrap\n"
    "  kelvo_low rW0, \\set\n"
    "  kelvo_wrap\n"
    "  kelvo_high rW0\n"
    "  str rWraps, [rRun, " KELVO_AT(KELVO_RUN_WRAPS) "]  @ 2N\n"
    "  str rW0, [rOut], #4  @ 2N\n"
    "  sub rLeft, rLeft, #1  @ 1S\n"
    "  b 1b  @ 2S+1N\n"
    ".endm\n"
    KELVO_ASM_BEGIN(KelvoMixWordsArm)
    "  push {r2, r4-r11, lr}\n"  /* the words asked for, and the registers kept */
    "  ldmia rRun, {rBase, rPos, rStep, rVolume, rFast8}\n"
    "  mov rVolume16, rVolume, lsl #16\n"
    "  cmp rSet, #0\n"
    "  bne 8f\n"
    "  kelvo_words 0\n"
    "8:\n"
    "  kelvo_words 1\n"
    "9:\n"
    "  str rPos, [rRun, " KELVO_AT(KELVO_RUN_F) "]\n"
    "  pop {rAsked}\n"
    "  sub rAsked, rAsked, rLeft\n"  /* returned: the words mixed */
    "  pop {r4-r11, lr}\n"
    "  bx lr\n"
    ".purgem kelvo_low\n"
    ".purgem kelvo_high\n"
    ".purgem kelvo_wrap\n"
    ".purgem kelvo_words\n"
    ".unreq rRun\n.unreq rOut\n.unreq rLeft\n.unreq rSet\n.unreq rByte\n.unreq rFast2\n"
    ".unreq rBase\n.unreq rPos\n.unreq rStep\n.unreq rVolume\n.unreq rFast8\n"
    ".unreq rW0\n.unreq rW1\n.unreq rW2\n.unreq rW3\n"
    ".unreq rLoop\n.unreq rLimit\n.unreq rWraps\n.unreq rVolume16\n.unreq rAsked\n"
    KELVO_ASM_END(KelvoMixWordsArm));
#define MixWords KelvoMixWordsArm
#else
KELVO_FAST(MixWords)
static unsigned MixWords(KelvoRun* run, uint32_t* packed, unsigned words, int set) {
  const int8_t* const base = run->base;
  const uint32_t step = run->step, fast8 = run->fast8, fast2 = run->fast2;
  const uint32_t limit = run->limit, loop = run->loop;
  const int32_t volume = run->volume;
  uint32_t f = run->f;
  uint32_t* out = packed;
  unsigned left = words;
/* The next sample into a word's low half, then into its high half (as
 * kelvo_low and kelvo_high); a position at the limit back by the loop (as
 * kelvo_wrap). A word to be written (with `set`) starts at 0. */
#define KELVO_LOW(word) ((word) += (uint32_t)(base[f >> 16] * volume), f += step)
#define KELVO_HIGH(word) ((word) += (uint32_t)(base[f >> 16] * volume) << 16, f += step)
#define KELVO_WRAP() (f >= limit ? (void)(f -= loop, ++run->wraps) : (void)0)
  for (;;) {
    uint32_t w0;
    /* phase 1: four words at a time while eight samples fit */
    for (; left >= 4 && f < fast8; left -= 4, out += 4) {
      uint32_t w1, w2, w3;
      w0 = set ? 0 : out[0];
      w1 = set ? 0 : out[1];
      w2 = set ? 0 : out[2];
      w3 = set ? 0 : out[3];
      KELVO_LOW(w0);
      KELVO_HIGH(w0);
      KELVO_LOW(w1);
      KELVO_HIGH(w1);
      KELVO_LOW(w2);
      KELVO_HIGH(w2);
      KELVO_LOW(w3);
      KELVO_HIGH(w3);
      out[0] = w0;
      out[1] = w1;
      out[2] = w2;
      out[3] = w3;
    }
    /* phase 2: a word while two samples fit */
    if (left == 0)
      break;
    w0 = set ? 0 : out[0];
    if (f < fast2) {
      KELVO_LOW(w0);
      KELVO_HIGH(w0);
      *out++ = w0;
      --left;
      continue;
    }
    /* phase 3: a word across the loop's end */
    if (loop == 0)
      break;  /* no loop to go round */
    KELVO_WRAP();
    KELVO_LOW(w0);
    KELVO_WRAP();
    KELVO_HIGH(w0);
    *out++ = w0;
    --left;
  }
#undef KELVO_LOW
#undef KELVO_HIGH
#undef KELVO_WRAP
  run->f = f;
  return words - left;
}
#endif

/* The plain 8-bit output of `pairs` packed words: two samples from each,
 * the top byte of each sum. To a word-aligned output (the handheld's
 * buffers, which may be in its slower memory), in ARM code and in C alike:
 * phase 1, two words at a time into four bytes; phase 2, the word left.
 * Otherwise a word, two bytes, at a time. */
#ifdef KELVO_ARM
/* In ARM code, phase 1's four bytes go into one word, stored at once. */
void KelvoPackedTo8Arm(const uint32_t* packed, int8_t* out, unsigned pairs);
__asm__(
    "rIn .req r0\n"      /* the next packed word */
    "rOut .req r1\n"
    "rLeft .req r2\n"    /* words left */
    "rA .req r3\n"       /* a word; in phase 1 the first of two, then the bytes */
    "rB .req r12\n"      /* phase 1: the second word */
    "rHighA .req r4\n"   /* the high sums of the two, or a byte */
    "rHighB .req r5\n"
    /* The top bytes of a word's two sums, to the output. */
    ".macro kelvo_bytes word, t\n"
    "  mov \\t, \\word, lsr #8  @ 1S\n"
    "  strb \\t, [rOut], #1  @ 2N\n"
    "  mov \\t, \\word, lsl #16  @ 1S\n"
    "  sub \\t, \\word, \\t, asr #16  @ 1S\n"
    "  mov \\t, \\t, lsr #24  @ 1S\n"
    "  strb \\t, [rOut], #1  @ 2N\n"
    ".endm\n"
    /* The high sum of a word, alone in the top half of t. */
    ".macro kelvo_high16 word, t\n"
    "  mov \\t, \\word, lsl #16  @ 1S\n"
    "  sub \\t, \\word, \\t, asr #16  @ 1S\n"
    ".endm\n"
    KELVO_ASM_BEGIN(KelvoPackedTo8Arm)
    "  push {r4, r5}\n"
    "  tst rOut, #3\n"
    "  bne 4f\n"
    "  subs rLeft, rLeft, #2\n"
    "  bcc 2f\n"
    "1:\n"
    "@ phase 1: two words, four bytes, at a time\n"
    "  ldmia rIn!, {rA, rB}  @ 2S+1N+1I\n"
    "  kelvo_high16 rA, rHighA\n"
    "  kelvo_high16 rB, rHighB\n"
    "  and rHighB, rHighB, #0xFF000000  @ 1S: byte 3\n"
    "  and rB, rB, #0xFF00  @ 1S: byte 2, as bits 8 to 15\n"
    "  orr rHighA, rB, rHighA, lsr #24  @ 1S: and byte 1 below it\n"
    "  mov rA, rA, lsl #16  @ 1S\n"
    "  mov rA, rA, lsr #24  @ 1S: byte 0\n"
    "  orr rA, rA, rHighA, lsl #8  @ 1S\n"
    "  orr rA, rA, rHighB  @ 1S\n"
    "  str rA, [rOut], #4  @ 2N\n"
    "  subs rLeft, rLeft, #2  @ 1S\n"
    "  bcs 1b  @ 2S+1N\n"
    "2:\n"
    "@ phase 2: the word left\n"
    "  adds rLeft, rLeft, #2\n"
    "  beq 3f\n"  /* none */
    "  ldr rA, [rIn]\n"
    "  kelvo_bytes rA, rHighA\n"
    "3:\n"
    "  pop {r4, r5}\n"
    "  bx lr\n"
    "4:\n"
    "@ off a word: a word, two bytes, at a time\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bcc 3b  @ 1S\n"
    "  ldr rA, [rIn], #4  @ 1S+1N+1I\n"
    "  kelvo_bytes rA, rHighA\n"
    "  b 4b  @ 2S+1N\n"
    ".purgem kelvo_bytes\n"
    ".purgem kelvo_high16\n"
    ".unreq rIn\n.unreq rOut\n.unreq rLeft\n.unreq rA\n.unreq rB\n"
    ".unreq rHighA\n.unreq rHighB\n"
    KELVO_ASM_END(KelvoPackedTo8Arm));
#define PackedTo8 KelvoPackedTo8Arm
#else
KELVO_FAST(PackedTo8) static void PackedTo8(const uint32_t* packed, int8_t* out, unsigned pairs) {
  if (((uintptr_t)out & 3u) == 0) {
    /* phase 1: two words, four bytes, at a time */
    for (; pairs >= 2; pairs -= 2, packed += 2, out += 4) {
      out[0] = (int8_t)(LowSum(packed[0]) >> 8);
      out[1] = (int8_t)(HighSum(packed[0]) >> 8);
      out[2] = (int8_t)(LowSum(packed[1]) >> 8);
      out[3] = (int8_t)(HighSum(packed[1]) >> 8);
    }
    /* phase 2: the word left */
    if (pairs > 0) {
      out[0] = (int8_t)(LowSum(packed[0]) >> 8);
      out[1] = (int8_t)(HighSum(packed[0]) >> 8);
    }
    return;
  }
  /* off a word: a word, two bytes, at a time */
  for (; pairs > 0; --pairs, ++packed) {
    *out++ = (int8_t)(LowSum(*packed) >> 8);
    *out++ = (int8_t)(HighSum(*packed) >> 8);
  }
}
#endif

#ifdef KELVO_ARM
/* Copies `words` words from `source` (word-aligned) to `dest`, eight at a
 * time: a read from ROM costs half as much in a run of them. Phase 1, eight
 * words at a time; phase 2, one at a time. */
void KelvoCopyWordsArm(uint32_t* dest, const void* source, unsigned words);
__asm__(
    "rDest .req r0\n"
    "rSource .req r1\n"
    "rLeft .req r2\n"  /* words left */
    "rW0 .req r3\n"    /* eight words */
    "rW1 .req r4\n"
    "rW2 .req r5\n"
    "rW3 .req r6\n"
    "rW4 .req r7\n"
    "rW5 .req r8\n"
    "rW6 .req r9\n"
    "rW7 .req r10\n"
    KELVO_ASM_BEGIN(KelvoCopyWordsArm)
    "  push {r4-r10}\n"
    "  subs rLeft, rLeft, #8\n"
    "  bcc 2f\n"
    "1:\n"
    "@ phase 1: eight words at a time\n"
    "  ldmia rSource!, {rW0, rW1, rW2, rW3, rW4, rW5, rW6, rW7}  @ 8S+1N+1I\n"
    "  stmia rDest!, {rW0, rW1, rW2, rW3, rW4, rW5, rW6, rW7}  @ 7S+2N\n"
    "  subs rLeft, rLeft, #8  @ 1S\n"
    "  bcs 1b  @ 2S+1N\n"
    "2:\n"
    "@ phase 2: a word at a time\n"
    "  adds rLeft, rLeft, #8\n"
    "  beq 4f\n"
    "3:\n"
    "  ldr rW0, [rSource], #4  @ 1S+1N+1I\n"
    "  str rW0, [rDest], #4  @ 2N\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bne 3b  @ 2S+1N\n"
    "4:\n"
    "  pop {r4-r10}\n"
    "  bx lr\n"
    ".unreq rDest\n.unreq rSource\n.unreq rLeft\n.unreq rW0\n.unreq rW1\n.unreq rW2\n"
    ".unreq rW3\n.unreq rW4\n.unreq rW5\n.unreq rW6\n.unreq rW7\n"
    KELVO_ASM_END(KelvoCopyWordsArm));

/* Bytes of sample data a run may copy into fast memory first (on the
 * stack): the reads from the copy take 3 cycles rather than the 6 of a read
 * from ROM, for a little more than 1 cycle a byte to copy. Room for a chunk
 * at 3 bytes a sample at the driver's lowest rates, and for the copy's
 * alignment. */
enum { CACHE_WORDS = 144 };

/* Where the run's samples for the next `count` come from a small enough
 * window of its data, copies the window and has the run read the copy,
 * returning the window's first byte (0 otherwise). The words around the
 * window are copied whole, bytes of them outside the data too: ARM code on
 * the handheld, where every address reads. */
KELVO_FAST(CacheRun) static uint32_t CacheRun(KelvoRun* run, uint32_t* cache, unsigned count) {
  uint32_t low = run->f >> 16, high, last, shift;
  uintptr_t from;
  if (run->step > 0x30000u || count == 0)
    return 0;
  last = run->f + (count - 1) * run->step;
  if (run->loop == 0 || last < run->limit) {
    high = (last >> 16) + 1;
    if (high > run->limit >> 16)
      high = run->limit >> 16;
  } else {
    /* Round the loop: the loop's bytes and those before it from here. */
    const uint32_t loopStart = (run->limit - run->loop) >> 16;
    low = low < loopStart ? low : loopStart;
    high = run->limit >> 16;
  }
  if (low >= high)
    return 0;
  from = (uintptr_t)(run->base + low);
  if (((from & 3u) + (high - low) + 3) / 4 > CACHE_WORDS)
    return 0;
  KelvoCopyWordsArm(cache, (const void*)(from & ~(uintptr_t)3),
                    (unsigned)(((from & 3u) + (high - low) + 3) / 4));
  run->base = (const int8_t*)cache + (from & 3u);
  shift = low << 16;
  run->f -= shift;
  run->limit -= shift;
  run->fast8 = run->fast8 > shift ? run->fast8 - shift : 0;
  run->fast2 = run->fast2 > shift ? run->fast2 - shift : 0;
  return shift;
}
#endif

/* The same sums, to the bit, as KelvoMixVoice, into samples `from` to
 * `count` of a packed chunk, with no division: the run is followed sample
 * by sample to its end rather than measured first, eight at a time while
 * eight more fit. With `set`, those samples are written as if they held
 * zeros (a sample before `from` in the same word keeps its sum). */
KELVO_FAST(MixVoicePacked) KELVO_HOT static void MixVoicePacked(KelvoVoice* voice, uint32_t* packed, unsigned from,
                                     unsigned count, int set) {
  unsigned i = from;
#ifdef KELVO_ARM
  uint32_t cache[CACHE_WORDS];
#endif
  while (i < count) {
    KelvoRun run;
    uint32_t shift = 0;
    int looped;
    if (!Moving(voice) || voice->volume == 0) {
      if (set) {
        /* A sample left over from a word's low half keeps it. */
        KELVO_MEMSET(packed + (i + 1) / 2, 0,
                     ((count + 1) / 2 - (i + 1) / 2) * sizeof packed[0]);
      }
      MoveOn(voice, count - i);
      return;
    }
    run.step = voice->step;
    run.volume = voice->volume;
    run.wraps = 0;
    /* A loop that is the end of the block (as it always is once the block
     * is the loop) is followed in the run itself, as positions from the
     * block's start, while they fit in 16.16. (A block that starts inside
     * its loop, after a sample offset, ends it but does not hold it.) */
    looped = voice->loopLength != 0 && voice->loopLength <= voice->length &&
             voice->length <= 0x7FFFu &&
             voice->loopData + voice->loopLength == voice->data + voice->length &&
             (voice->loopLength << 16) > run.step;
    if (looped) {
      run.base = voice->data;
      run.f = voice->pos << 16 | voice->frac;
      run.limit = voice->length << 16;
      run.loop = voice->loopLength << 16;
    } else {
      const uint32_t left = voice->length - voice->pos;
      run.base = voice->data + voice->pos;
      run.f = voice->frac;
      run.limit = (left > 0x7FFFu ? 0x7FFFu : left) << 16;
      run.loop = 0;
    }
    run.fast8 = Fast(run.limit, run.step, 7);
    run.fast2 = Fast(run.limit, run.step, 1);
#ifdef KELVO_ARM
    shift = CacheRun(&run, cache, count - i);
#endif
    /* One sample first where the run starts in a word's high half (which
     * is added to, even with `set`). */
    if ((i & 1) && run.f < run.limit) {
      packed[i / 2] += (uint32_t)(run.base[run.f >> 16] * run.volume) << 16;
      run.f += run.step;
      ++i;
    }
    if (!(i & 1))
      i += 2 * MixWords(&run, packed + i / 2, (count - i) / 2, set);
    /* Then the one left, if any, into a low half: the words stop where the
     * count or the run leaves room for one sample at most. */
    if (i < count && run.f < run.limit) {
      const uint32_t value = (uint32_t)(run.base[run.f >> 16] * run.volume);
      packed[i / 2] = set ? value : packed[i / 2] + value;
      run.f += run.step;
      ++i;
    }
    run.f += shift;  /* back to the data's positions */
    if (looped) {
      uint32_t start = 0;
      if (run.wraps != 0) {
        start = voice->length - voice->loopLength;  /* where the loop begins */
        voice->data = voice->loopData;
        voice->length = voice->loopLength;
      }
      voice->pos = (run.f >> 16) - start;
      voice->frac = run.f & 0xFFFFu;
      if (voice->pos >= voice->length)
        NextBlock(voice);
    } else {
      Advance(voice, run.f);
    }
  }
}

/* ---- Mixing a song ---- */

enum { MIX_MONO8, MIX_MONO16, MIX_STEREO16 };
/* Samples mixed at a time: CHUNK in stereo or during a fade (whose end
 * starts the next song at a chunk's end), otherwise up to SONG_CHUNK, over
 * ticks where they can, as each chunk costs a little for each voice and
 * its writing out (304: a frame of the handheld at its usual rate). */
enum { CHUNK = KELVO_FADE_CHUNK, SONG_CHUNK = 304 };

KELVO_FAST(Clamp) static int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

static KELVO_INLINE int AnySound(const KelvoPlayer* p) {
  unsigned k;
  for (k = 0; k < KELVO_SFX_VOICES; ++k)
    if (p->sfx[k].state == KELVO_VOICE_PLAYING)
      return 1;
  return 0;
}

/* The song's gain for a sample, from its volume and its fade, which moves
 * on by a step a sample. */
static KELVO_INLINE int32_t NextGain(int32_t* fade, int32_t volume, int32_t fadeStep) {
  const int32_t gain = (*fade * volume) >> 8;
  *fade += fadeStep;
  *fade = *fade < 0 ? 0 : *fade > 256 ? 256 : *fade;
  return gain;
}

/* Keeps the fade a chunk has reached, and counts a fade out's samples off
 * the switch's wait. Last, as the end of a fade out starts the next song,
 * and the end of the wait its fade in. */
KELVO_FAST(EndFade) static void EndFade(KelvoPlayer* p, int32_t fade, unsigned n) {
  p->fade = (uint16_t)fade;
  if (p->fadeStep < 0)
    p->switchLeft -= (int32_t)n;  /* the chunk's `n` samples, of the switch's wait */
  if (p->fadeStep != 0 ? fade == 0 || fade == 256 : fade == 0 && p->samplesLeft == 0)
    KelvoFadeOver(p);
}

/* Scales the song's `n` samples by its volume and fade. */
KELVO_FAST(ScaleSong)
static void ScaleSong(KelvoPlayer* p, int32_t* left, int32_t* right, unsigned n) {
  unsigned i;
  int32_t fade = p->fade;
  for (i = 0; i < n; ++i) {
    const int32_t gain = NextGain(&fade, p->volume, p->fadeStep);
    left[i] = (left[i] * gain) >> 8;
    right[i] = (right[i] * gain) >> 8;
  }
  EndFade(p, fade, n);
}

/* The 8-bit output of `pairs` packed words of the song's sums and as many
 * of the effects', added and clamped. */
#ifdef KELVO_ARM
/* A word, two samples, at a time, in ARM code and in C alike. */
void KelvoAddTo8Arm(const uint32_t* song, const uint32_t* effects, int8_t* out, unsigned pairs);
__asm__(
    "rSong .req r0\n"     /* the next packed words */
    "rEffects .req r1\n"
    "rOut .req r2\n"
    "rLeft .req r3\n"     /* words left */
    "rS .req r4\n"        /* the song's word, then its high sum */
    "rE .req r5\n"        /* the effects' word, then theirs */
    "rLow .req r6\n"      /* the song's low half, then the low sum */
    "rLowE .req r12\n"    /* the effects' low half */
    /* A sum's top byte, clamped, to the output. */
    ".macro kelvo_clamped sum\n"
    "  mov \\sum, \\sum, asr #8  @ 1S\n"
    "  cmp \\sum, #127  @ 1S\n"
    "  movgt \\sum, #127  @ 1S\n"
    "  cmn \\sum, #128  @ 1S\n"
    "  mvnlt \\sum, #127  @ 1S\n"
    "  strb \\sum, [rOut], #1  @ 2N\n"
    ".endm\n"
    KELVO_ASM_BEGIN(KelvoAddTo8Arm)
    "  push {r4-r6}\n"
    "  cmp rLeft, #0\n"
    "  beq 2f\n"
    "1:\n"
    "  ldr rS, [rSong], #4  @ 1S+1N+1I\n"
    "  ldr rE, [rEffects], #4  @ 1S+1N+1I\n"
    "  mov rLow, rS, lsl #16  @ 1S\n"
    "  sub rS, rS, rLow, asr #16  @ 1S: the song's high sum, << 16\n"
    "  mov rLow, rLow, asr #16  @ 1S: its low sum\n"
    "  mov rLowE, rE, lsl #16  @ 1S\n"
    "  sub rE, rE, rLowE, asr #16  @ 1S\n"
    "  add rLow, rLow, rLowE, asr #16  @ 1S: low: the song's and the effects'\n"
    "  kelvo_clamped rLow\n"
    "  mov rS, rS, asr #16  @ 1S\n"
    "  add rS, rS, rE, asr #16  @ 1S: high: the same\n"
    "  kelvo_clamped rS\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bne 1b  @ 2S+1N\n"
    "2:\n"
    "  pop {r4-r6}\n"
    "  bx lr\n"
    ".purgem kelvo_clamped\n"
    ".unreq rSong\n.unreq rEffects\n.unreq rOut\n.unreq rLeft\n.unreq rS\n.unreq rE\n"
    ".unreq rLow\n.unreq rLowE\n"
    KELVO_ASM_END(KelvoAddTo8Arm));
#define AddTo8 KelvoAddTo8Arm
#else
KELVO_FAST(AddTo8)
static void AddTo8(const uint32_t* song, const uint32_t* effects, int8_t* out, unsigned pairs) {
  for (; pairs > 0; --pairs, ++song, ++effects) {
    *out++ = (int8_t)(Clamp(LowSum(*song) + LowSum(*effects), -32768, 32767) >> 8);
    *out++ = (int8_t)(Clamp(HighSum(*song) + HighSum(*effects), -32768, 32767) >> 8);
  }
}
#endif

/* The mono output of `n` samples: the song's sums (scaled by its volume and
 * fade with `scaled`, as ScaleSong does) plus the effects' sums, each
 * packed or absent; clamped where there are effects. */
KELVO_FAST(MixOut) KELVO_SMALL static void MixOut(KelvoPlayer* p, const uint32_t* song, const uint32_t* effects,
                               int scaled, unsigned n, int format, int8_t* out8,
                               int16_t* out16) {
  int32_t fade = p->fade;
  const int32_t volume = p->volume, fadeStep = p->fadeStep;
  unsigned i = 0;
  if (format == MIX_MONO8 && song && effects && !scaled) {
    AddTo8(song, effects, out8, n / 2);
    i = n & ~1u;
  }
  for (; i < n; ++i) {
    int32_t sum = 0;
    if (song) {
      sum = i & 1 ? HighSum(song[i / 2]) : LowSum(song[i / 2]);
      if (scaled)
        sum = (sum * NextGain(&fade, volume, fadeStep)) >> 8;
    }
    if (effects) {
      sum += i & 1 ? HighSum(effects[i / 2]) : LowSum(effects[i / 2]);
      sum = Clamp(sum, -32768, 32767);
    }
    if (format == MIX_MONO8)
      out8[i] = (int8_t)(sum >> 8);
    else
      out16[i] = (int16_t)sum;
  }
  if (scaled)
    EndFade(p, fade, n);
}

/* What plays in a chunk, as flags: the song, the sound effects, and, with
 * the song, whether its samples are scaled (see SongScaled). */
enum { PLAYS_NOTHING = 0, PLAYS_SONG = 1, PLAYS_EFFECTS = 2, PLAYS_SCALED = 4 };

/* Where a mix call writes its next sample: `out8` in the 8-bit format,
 * `out16` in the others (two to a stereo frame). */
typedef struct KelvoOut {
  int8_t* out8;
  int16_t* out16;
} KelvoOut;

static KELVO_INLINE void Wrote(KelvoOut* out, unsigned n, int format) {
  out->out8 += format == MIX_MONO8 ? n : 0;
  out->out16 += format == MIX_MONO8 ? 0 : n;
}

/* Whether the song's samples are scaled: below full volume, fading, or
 * silent in a switch's wait. */
static KELVO_INLINE int SongScaled(const KelvoPlayer* p) {
  return p->volume != KELVO_FULL_VOLUME || p->fade != 256 || p->fadeStep != 0;
}

/* What plays in the chunk that begins at sample `at` of the call: the song
 * (which goes on to its next tick there when the last is over), scaled or
 * not, and the sound effects. */
static KELVO_INLINE unsigned ChunkPlays(KelvoPlayer* p, unsigned at) {
  int song = !p->stopped && !p->paused;
  const int sounds = AnySound(p);
  if (song && p->samplesLeft == 0)
    song = NextTick(p, at);
  if (!song)
    return sounds ? PLAYS_EFFECTS : PLAYS_NOTHING;
  return PLAYS_SONG | (SongScaled(p) ? PLAYS_SCALED : PLAYS_NOTHING) |
         (sounds ? PLAYS_EFFECTS : PLAYS_NOTHING);
}

/* Whether a chunk of what `plays` is held, to be written out with the
 * chunks after it: in mono, unless the song plays scaled. */
static KELVO_INLINE int Held(int format, unsigned plays) {
  return format != MIX_STEREO16 && plays != PLAYS_NOTHING && !(plays & PLAYS_SCALED);
}

/* Writes out the `n` samples held of what `plays`, the song's sums in
 * `song` and the effects' in `effects`. */
static KELVO_INLINE void WriteHeld(KelvoPlayer* p, const uint32_t* song, const uint32_t* effects,
                                   unsigned n, unsigned plays, int format, KelvoOut* out) {
  if (plays == PLAYS_SONG && format == MIX_MONO8) {
    /* Four channels of -128 to 127 at volume 64 or less sum to 16 bits
     * exactly (-32,768 to 32,512): the song alone has nothing to clamp. */
    PackedTo8(song, out->out8, n / 2);
    if (n & 1)
      out->out8[n - 1] = (int8_t)(LowSum(song[n / 2]) >> 8);
  } else {
    MixOut(p, plays & PLAYS_SONG ? song : 0, plays & PLAYS_EFFECTS ? effects : 0, 0, n, format,
           out->out8, out->out16);
  }
  Wrote(out, n, format);
}

/* The `count` samples left of the call, where nothing plays: silence. In
 * size_t: 2^31 samples and more are more than 32 bits of bytes. */
static KELVO_INLINE void WriteSilence(const KelvoOut* out, unsigned count, int format) {
  if (count == 0)
    return;
  if (format == MIX_MONO8)
    KELVO_MEMSET(out->out8, 0, count);
  else
    KELVO_MEMSET(out->out16, 0, (format == MIX_STEREO16 ? 4u : 2u) * (size_t)count);
}

/* The samples of the next chunk, which `held` samples held precede: to the
 * held chunk's end, or CHUNK in stereo or a fade (see CHUNK), otherwise
 * SONG_CHUNK; no more than the `count` left of the call, nor, where the
 * song plays, than its tick's. */
static KELVO_INLINE unsigned ChunkLength(const KelvoPlayer* p, int format, unsigned plays,
                                         int hold, unsigned held, unsigned count) {
  unsigned n = hold                                         ? (unsigned)SONG_CHUNK - held
               : format == MIX_STEREO16 || p->fadeStep != 0 ? (unsigned)CHUNK
                                                            : (unsigned)SONG_CHUNK;
  n = count < n ? count : n;
  if ((plays & PLAYS_SONG) && n > p->samplesLeft)
    n = p->samplesLeft;
  return n;
}

/* Mixes and writes out `n` stereo frames to `out`: the Amiga's channels 0
 * and 3 on the left, 1 and 2 on the right, the effects in the middle, each
 * side twice its sum. Returns where the next frame goes. */
static KELVO_INLINE int16_t* MixStereoChunk(KelvoPlayer* p, unsigned plays, int scaled, unsigned n,
                                            int16_t* out) {
  int32_t left[CHUNK], right[CHUNK];
  unsigned i, k;
  KELVO_MEMSET(left, 0, n * sizeof left[0]);
  KELVO_MEMSET(right, 0, n * sizeof right[0]);
  if (plays & PLAYS_SONG) {
    KelvoMixVoice(&p->voices[0], left, n);
    KelvoMixVoice(&p->voices[1], right, n);
    KelvoMixVoice(&p->voices[2], right, n);
    KelvoMixVoice(&p->voices[3], left, n);
    p->samplesLeft -= n;
    /* Last: the end of a fade out starts the next song. */
    if (scaled)
      ScaleSong(p, left, right, n);
  }
  if (plays & PLAYS_EFFECTS) {
    /* With the effects the sum can pass 16 bits, and is clamped. */
    int32_t extra[CHUNK];
    KELVO_MEMSET(extra, 0, n * sizeof extra[0]);
    for (k = 0; k < KELVO_SFX_VOICES; ++k)
      KelvoMixVoice(&p->sfx[k], extra, n);
    for (i = 0; i < n; ++i) {
      left[i] += extra[i];
      right[i] += extra[i];
    }
  }
  for (i = 0; i < n; ++i) {
    *out++ = (int16_t)Clamp(2 * left[i], -32768, 32767);
    *out++ = (int16_t)Clamp(2 * right[i], -32768, 32767);
  }
  return out;
}

/* Mixes samples `from` to `to` of a mono chunk of what `plays`: the song's
 * sums into `song` (the first channel writes them rather than adding to
 * them), the effects' into `effects`, which two voices keep within 16
 * bits (with them the whole sum can pass 16 bits, and is clamped as it is
 * written out). */
static KELVO_INLINE void MixMonoChunk(KelvoPlayer* p, uint32_t* song, uint32_t* effects,
                                      unsigned plays, unsigned from, unsigned to) {
  unsigned k;
  if (plays & PLAYS_SONG) {
    MixVoicePacked(&p->voices[0], song, from, to, 1);
    for (k = 1; k < KELVO_CHANNELS; ++k)
      MixVoicePacked(&p->voices[k], song, from, to, 0);
    p->samplesLeft -= to - from;
  }
  if (plays & PLAYS_EFFECTS) {
    MixVoicePacked(&p->sfx[0], effects, from, to, 1);
    for (k = 1; k < KELVO_SFX_VOICES; ++k)
      MixVoicePacked(&p->sfx[k], effects, from, to, 0);
  }
}

/* Mixes `count` samples (frames, in stereo) of `format` to `out`, chunk by
 * chunk, each within a tick. Copied into each of the three functions below
 * with its format fixed, so that each holds only its own format's code,
 * and a program (built with -ffunction-sections and --gc-sections) keeps
 * only the ones it calls. */
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
KELVO_SMALL static inline void Mix(KelvoPlayer* p, void* out, unsigned count, int format) {
  /* In mono, with the song at full volume (or silent), the song and the
   * effects are mixed tick after tick into packed chunks of their own,
   * written out together once whole: `held` samples, of what `heldPlays`. */
  uint32_t song[SONG_CHUNK / 2], effects[SONG_CHUNK / 2];
  unsigned held = 0, heldPlays = PLAYS_NOTHING;
  const unsigned total = count;
  KelvoOut to;
  to.out8 = (int8_t*)out;
  to.out16 = (int16_t*)out;
  DropUnreadMarkers(p);
  for (;;) {
    const unsigned plays = count > 0 ? ChunkPlays(p, total - count) : (unsigned)PLAYS_NOTHING;
    const int scaled = (plays & PLAYS_SCALED) != 0;
    const int hold = Held(format, plays);
    unsigned n;
    /* The chunk held so far is written out once it is full or what plays
     * changes, and at the end. */
    if (held != 0 && (!hold || held == SONG_CHUNK || plays != heldPlays)) {
      WriteHeld(p, song, effects, held, heldPlays, format, &to);
      held = 0;
    }
    if (plays == PLAYS_NOTHING) {
      WriteSilence(&to, count, format);
      return;
    }
    heldPlays = plays;
    n = ChunkLength(p, format, plays, hold, held, count);
    count -= n;
    if (format == MIX_STEREO16) {
      to.out16 = MixStereoChunk(p, plays, scaled, n, to.out16);
      continue;
    }
    MixMonoChunk(p, song, effects, plays, held, held + n);
    if (hold) {
      held += n;
      continue;
    }
    /* The song below full volume, or fading: a chunk at a time. */
    MixOut(p, song, plays & PLAYS_EFFECTS ? effects : 0, scaled, n, format, to.out8, to.out16);
    Wrote(&to, n, format);
  }
}

KELVO_FAST(KelvoMix8) KELVO_SMALL void KelvoMix8(KelvoPlayer* p, int8_t* out, unsigned count) {
  Mix(p, out, count, MIX_MONO8);
}

KELVO_FAST(KelvoMix16) KELVO_SMALL void KelvoMix16(KelvoPlayer* p, int16_t* out, unsigned count) {
  Mix(p, out, count, MIX_MONO16);
}

KELVO_FAST(KelvoMix16Stereo) KELVO_SMALL void KelvoMix16Stereo(KelvoPlayer* p, int16_t* out, unsigned frames) {
  Mix(p, out, frames, MIX_STEREO16);
}


/* ---- The handheld's two Direct Sound streams ---- */

/* KelvoMix8Pair mixes what Direct Sound A and B play, which the hardware
 * adds (mono) or sends left and right (stereo): channels 1 and 4 into `a`,
 * 2 and 3 into `b`, each at floor(sample x volume / 128), and each sound
 * effect into both at half that level (see Kelvo.h).
 *
 * A voice's bytes for a segment of samples are scaled once, "prescaled":
 * floor(u x mul / 256) + 64 - mul / 2, with u = sample + 128 (an unsigned
 * byte) and mul twice its volume (an effect's volume), from 0 to 127 with
 * its silence at 64: a stream's two voices add up to the output + 128, at
 * most 254, so that a word holds four of a stream's samples with no carry
 * between them, and each sample costs the voices an add, not a
 * multiplication. The voices' positions are KelvoMixVoice's, to the bit; a
 * run of samples ends where a voice's block (or loop) does. */
enum {
  PAIR_SEGMENT = 528, /* samples mixed at a time: a frame at 31,536 Hz */
  PAIR_STAGED = 304,  /* with sound effects, which are added to the song's
                         samples before they are written out: a frame at
                         18,157 Hz */
  PAIR_BYTES = 544    /* prescaled bytes per voice: a segment's reach at a
                         step below 1, the copy's alignment and a read past
                         the last byte */
};
#define PAIR_NO_END 0xFFFFFFFFu
/* Bits of a count of samples below PAIR_SEGMENT. */
enum { PAIR_COUNT_BITS = 10 };

/* The bytes a voice reads in a run, prescaled, and its 16.16 position in
 * them: the kernels read base[pos >> 16] and add step, sample by sample. */
typedef struct KelvoLane {
  uint32_t pos;
  uint32_t step;
  const uint8_t* base;
} KelvoLane;
/* KelvoLane's fields as the streams' assembly reads and writes them, one
 * after another, as one ldm loads them. */
#define KELVO_LANE_POS 0
#define KELVO_LANE_STEP 4
#define KELVO_LANE_BASE 8
KELVO_CHECK_OFFSET(lane_pos, KelvoLane, pos, KELVO_LANE_POS, 0);
KELVO_CHECK_OFFSET(lane_step, KelvoLane, step, KELVO_LANE_STEP, 0);
KELVO_CHECK_OFFSET(lane_base, KelvoLane, base, KELVO_LANE_BASE, 0);

/* A voice over a segment: its lane, where its block ends in the lane
 * (16.16, or PAIR_NO_END beyond the segment), the block's byte at the
 * lane's base, the block itself, the lane's buffer and scale, and the
 * voice (whose state may be in slower memory: its fields are read once,
 * its loop only when the block ends, and written back once). A voice whose
 * block has ended without a loop (`looped` LANE_WAITING) reads silence;
 * one whose lane reads its loop (`looped`: LANE_ROUND round the loop,
 * LANE_INTO gone into it in the segment) comes back within the loop, with
 * no further read of the voice. One byte for all three, so that a lane
 * with none, the usual one, is told apart with one read. */
enum { LANE_ROUND = 1, LANE_INTO = 2, LANE_WAITING = 4 };
typedef struct KelvoPrepared {
  KelvoLane lane;
  uint32_t end;
  uint32_t start;
  const int8_t* data;
  uint32_t length;
  uint8_t* bytes;
  unsigned mul;
  KelvoVoice* voice;
  uint8_t looped;
} KelvoPrepared;

#ifndef KELVO_ARM
/* `n` samples of a stream: the two lanes' bytes added, less 128. In the
 * phases of the ARM code's, with as many samples to a round of phase 2 as
 * its variant for the two lanes (PairVariant's) takes: four where a lane
 * steps by 1 or more, otherwise twelve where one stands still and eight
 * where neither does, and then phase 3's four at a time, from a word's
 * start, where fewer than a round are left. */
KELVO_FAST(StreamC) static void StreamC(uint8_t* out, unsigned n, KelvoLane* a, KelvoLane* b) {
  const uint8_t *baseA = a->base, *baseB = b->base;
  const uint32_t stepA = a->step, stepB = b->step;
  const unsigned round = stepA >= 0x10000u || stepB >= 0x10000u ? 4u
                         : stepA == 0 || stepB == 0             ? 12u
                                                                : 8u;
  uint32_t posA = a->pos, posB = b->pos;
  unsigned k;
#define KELVO_STREAM_SAMPLE()                                                   \
  (*out++ = (uint8_t)((baseA[posA >> 16] + baseB[posB >> 16]) ^ 0x80), posA += stepA, \
   posB += stepB)
  for (;;) {
    /* phase 1: a sample at a time, up to a word's start, and the last ones */
    if (n == 0)
      break;
    if (((uintptr_t)out & 3u) != 0 || n < 4) {
      KELVO_STREAM_SAMPLE();
      --n;
      continue;
    }
    if (n < round) {
      /* phase 3: four at a time, where fewer than a round (eight or twelve)
       * are left */
      for (k = 0; k < 4; ++k)
        KELVO_STREAM_SAMPLE();
      n -= 4;
      continue;
    }
    /* phase 2: four, eight or twelve at a time */
    for (; n >= round; n -= round)
      for (k = 0; k < round; ++k)
        KELVO_STREAM_SAMPLE();
  }
#undef KELVO_STREAM_SAMPLE
  a->pos = posA;
  b->pos = posB;
}

/* `bytes` bytes of `in`, prescaled into `out` at `mul`, with the bias
 * 64 - mul / 2 worked out here as in the ARM code, in the ARM code's
 * phases: phase 1, four words (16 bytes) at a time; phase 2, a word at a
 * time (the last one as many bytes as are left: the C code reads and
 * writes only the bytes asked for). */
KELVO_FAST(PrescaleC)
static void PrescaleC(uint8_t* out, const int8_t* in, unsigned bytes, unsigned mul) {
  const unsigned add = (64 - mul / 2) << 8;
  unsigned k;
#define KELVO_PRESCALE(k) (out[k] = (uint8_t)(((unsigned)(uint8_t)(in[k] ^ 0x80) * mul + add) >> 8))
  /* phase 1: four words at a time; at full volume (mul 128, bias 0) each
   * byte u / 2, with no multiplication */
  for (; bytes >= 16; bytes -= 16, in += 16, out += 16)
    for (k = 0; k < 16; ++k) {
      if (mul == 128)
        out[k] = (uint8_t)((uint8_t)(in[k] ^ 0x80) >> 1);
      else
        KELVO_PRESCALE(k);
    }
  /* phase 2: a word at a time */
  for (; bytes > 0; bytes -= k, in += k, out += k)
    for (k = 0; k < 4 && k < bytes; ++k)
      KELVO_PRESCALE(k);
#undef KELVO_PRESCALE
}

#define Prescale PrescaleC
#else
/* In ARM code, a word of four bytes at a time, from a word's start to a
 * word's end: the word's bytes 0 and 2, and 1 and 3, each pair multiplied
 * at once, a byte to each half of a word, where a product stays below
 * 65,536, and the bias added once to each byte of the word the pairs make:
 * floor((u x mul + bias x 256) / 256) is floor(u x mul / 256) + bias, and
 * each byte of the sum is at most 127, so no add carries into the next
 * byte. The bytes around the ones asked for, up to the words' ends, are
 * read and written too: on the handheld every address reads, and the
 * lanes' buffers leave room for them. A word takes 7S and 2 x 1S+1I (mul,
 * a byte, as the multiplier: one internal cycle where Rs's top 24 bits are
 * 0, one more for mla's add, which is why the bias is not added there);
 * phase 1's round of four 4S+1N+1I, 3S+2N and 1S + 2S+1N for the loop.
 * At full volume (mul 128, the bias 0), phase 1 takes u / 2 for each byte
 * in two instructions, with no multiplication: a round of four words takes
 * well under half the cycles, and full volume is the most frequent volume of some
 * songs (dreamfish-uridium2_loader: a third of the words prescaled). */
void KelvoPrescaleArm(uint32_t* out, const uint32_t* in, unsigned words, unsigned mul);
__asm__(
    "rOut .req r0\n"
    "rIn .req r1\n"
    "rLeft .req r2\n"    /* words left */
    "rMul .req r3\n"
    "rBias .req r4\n"    /* the bias in each byte */
    "rMask .req r5\n"    /* 0x00FF00FF */
    "rSigns .req r6\n"   /* 0x80808080 */
    "rW0 .req r7\n"      /* the words */
    "rW1 .req r8\n"
    "rW2 .req r9\n"
    "rW3 .req r10\n"
    "rOdd .req r11\n"    /* a word's bytes 1 and 3 */
    "rEven .req r12\n"   /* its bytes 0 and 2, then 1 and 3 scaled; at the
                             start the bias, 64 - mul / 2 */
    /* A word in place. */
    ".macro kelvo_prescale_word w\n"
    "  eor \\w, \\w, rSigns  @ 1S\n"
    "  and rEven, rMask, \\w  @ 1S: bytes 0 and 2\n"
    "  and rOdd, rMask, \\w, lsr #8  @ 1S: bytes 1 and 3\n"
    "  mul \\w, rEven, rMul  @ 1S+1I: mul, small, as the multiplier\n"
    "  mul rEven, rOdd, rMul  @ 1S+1I\n"
    "  bic rEven, rEven, rMask  @ 1S: 1 and 3, in place\n"
    "  and \\w, rMask, \\w, lsr #8  @ 1S: 0 and 2, in place\n"
    "  orr \\w, \\w, rEven  @ 1S\n"
    "  add \\w, \\w, rBias  @ 1S: each byte at most 127, no carry\n"
    ".endm\n"
    KELVO_ASM_BEGIN_IN(KELVO_SECTION(KelvoStreams), KelvoPrescaleArm)
    "  push {r4-r11}\n"  /* lr is not used, and stays as it is */
    "  mov rEven, rMul, lsr #1\n"
    "  rsb rEven, rEven, #64\n"
    "  orr rEven, rEven, rEven, lsl #8\n"
    "  orr rBias, rEven, rEven, lsl #16\n"
    "  adr rEven, kelvo_prescale_masks\n"
    "  ldmia rEven, {rMask, rSigns}\n"
    "  subs rLeft, rLeft, #4\n"
    "  bcc 2f\n"
    "  cmp rMul, #128\n"
    "  beq 5f\n"
    "1:\n"
    "@ phase 1: four words at a time: a run of reads from ROM costs less\n"
    "  ldmia rIn!, {rW0, rW1, rW2, rW3}  @ 4S+1N+1I\n"
    "  kelvo_prescale_word rW0\n"
    "  kelvo_prescale_word rW1\n"
    "  kelvo_prescale_word rW2\n"
    "  kelvo_prescale_word rW3\n"
    "  stmia rOut!, {rW0, rW1, rW2, rW3}  @ 3S+2N\n"
    "  subs rLeft, rLeft, #4  @ 1S\n"
    "  bcs 1b  @ 2S+1N\n"
    "2:\n"
    "@ phase 2: a word at a time\n"
    "  adds rLeft, rLeft, #4\n"
    "  beq 9f\n"
    "3:\n"
    "  ldr rW0, [rIn], #4  @ 1S+1N+1I\n"
    "  kelvo_prescale_word rW0\n"
    "  str rW0, [rOut], #4  @ 2N\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bne 3b  @ 2S+1N\n"
    "9:\n"
    "  pop {r4-r11}\n"
    "  bx lr\n"
    "5:\n"
    "@ phase 1 at full volume: mul 128, bias 0, each byte u / 2\n"
    "  mvn rOdd, rSigns\n"  /* 0x7F7F7F7F */
    "6:\n"
    "  ldmia rIn!, {rW0, rW1, rW2, rW3}  @ 4S+1N+1I\n"
    "  .irp w, rW0, rW1, rW2, rW3\n"
    "  eor \\w, \\w, rSigns  @ 1S\n"
    "  and \\w, rOdd, \\w, lsr #1  @ 1S\n"
    "  .endr\n"
    "  stmia rOut!, {rW0, rW1, rW2, rW3}  @ 3S+2N\n"
    "  subs rLeft, rLeft, #4  @ 1S\n"
    "  bcs 6b  @ 2S+1N\n"
    "  b 2b\n"
    ".purgem kelvo_prescale_word\n"
    ".unreq rOut\n.unreq rIn\n.unreq rLeft\n.unreq rMul\n.unreq rBias\n.unreq rMask\n"
    ".unreq rSigns\n.unreq rW0\n.unreq rW1\n.unreq rW2\n.unreq rW3\n.unreq rOdd\n"
    ".unreq rEven\n"
    KELVO_ASM_END(KelvoPrescaleArm)
    /* The masks the prescale and the streams load, in the section of their
     * code (which holds the streams too, all called from one place, so that
     * the loads and the streams' shared ends are reached pc-relative): a
     * load from IWRAM takes the cycles of the instructions that would make
     * the mask, in fewer bytes. */
    ".pushsection " KELVO_SECTION(KelvoStreams) ",\"ax\",%progbits\n"
    ".align 2\n"
    "kelvo_prescale_masks: .word 0x00FF00FF\n"
    "kelvo_signs: .word 0x80808080\n"
    "kelvo_silences: .word 0x40404040\n"
    ".popsection\n");

/* `bytes` bytes of `in` prescaled into `out`, which is as far into a word:
 * the whole words around them. */
static KELVO_INLINE void Prescale(uint8_t* out, const int8_t* in, unsigned bytes, unsigned mul) {
  const uintptr_t into = (uintptr_t)in & 3u;
  KelvoPrescaleArm((uint32_t*)(void*)(out - into), (const uint32_t*)(const void*)(in - into),
                   (unsigned)((into + bytes + 3) / 4), mul);
}

/* The streams in ARM code, a variant for each kind of lane pair: a lane at a
 * step below 1 ("c") moves its 16.16 fraction in the top half of a register,
 * whose carry loads the next byte (ldrcsb: a cycle when there is none); one
 * at a step of 1 or more ("p") reads its byte at its position; a lane at
 * step 0 ("k") is a constant: the silence, 64 (MixOneStream gives no
 * other lane step 0), loaded at once in each byte of a word. In the phases of
 * StreamC's: phase 1, a sample at a time up to a word's start, and the
 * last ones; phase 2, eight samples at a time, two words (four, one, in
 * the variants with a lane at a step of 1 or more; twelve, three, with a
 * constant lane, whose step register holds the third word), with the
 * lanes' bytes added into each of a word's bytes; and in the variants of
 * eight and twelve, a phase 3, four samples at a time where fewer than a
 * round are left, which phase 1 would take a sample at a time.
 * A lane's registers: its fraction or position, its step, its pointer or
 * base, its byte (for a constant, only rPosB, the byte in each byte of a
 * word). A sample of phase 2 takes, for each lane, 1S+1N+1I
 * to read its byte (p; c and k have it in a register), 1S to add it into
 * the word (at byte 0 one add takes both lanes', and a constant adds
 * nothing after it), and to step on 1S (p), or 1S and 1S+1N+1I where the
 * byte moves on, 1S where it does not (c); a word takes 1S more for its
 * signs, and 2N to store it (1S+2N for two at once). */
void KelvoStreamCC(uint8_t* out, unsigned n, KelvoLane* a, KelvoLane* b);
void KelvoStreamCP(uint8_t* out, unsigned n, KelvoLane* a, KelvoLane* b);
void KelvoStreamPP(uint8_t* out, unsigned n, KelvoLane* a, KelvoLane* b);
void KelvoStreamCK(uint8_t* out, unsigned n, KelvoLane* a, KelvoLane* b);
void KelvoStreamPK(uint8_t* out, unsigned n, KelvoLane* a, KelvoLane* b);
__asm__(
    "rOut .req r0\n"
    "rLeft .req r1\n"      /* samples left */
    "rLaneA .req r2\n"     /* on entry: the lanes */
    "rLaneB .req r3\n"
    "rPosA .req r2\n"        /* the first lane */
    "rStepA .req r3\n"
    "rPtrA .req r4\n"
    "rByteA .req r5\n"
    "rPosB .req r6\n"        /* the second */
    "rStepB .req r7\n"
    "rPtrB .req r8\n"
    "rByteB .req r9\n"
    "rW0 .req r10\n"       /* the words, or a sample */
    "rW1 .req r11\n"
    "rSigns .req r12\n"    /* 0x80808080 */
    "rBackA .req r10\n"    /* at the end: the lanes, and a scratch register */
    "rBackB .req r11\n"
    "rScratch .req r0\n"
    /* A lane's registers from its KelvoLane at \\l. */
    ".macro kelvo_lane_in kind, l, f, s, p, x\n"
    "  .if \\kind == 2\n"
    "  ldr \\f, kelvo_silences\n"
    "  .else\n"
    "  ldmia \\l, {\\f, \\s, \\p}\n"  /* pos, step, base */
    "  .endif\n"
    "  .if \\kind == 0\n"
    "  add \\p, \\p, \\f, lsr #16\n"
    "  mov \\f, \\f, lsl #16\n"
    "  mov \\s, \\s, lsl #16\n"
    "  ldrb \\x, [\\p]\n"
    "  .endif\n"
    ".endm\n"
    /* Its position back into its KelvoLane. */
    ".macro kelvo_lane_back kind, l, f, p, t\n"
    "  .if \\kind == 0\n"
    "  ldr \\t, [\\l, " KELVO_AT(KELVO_LANE_BASE) "]\n"
    "  sub \\t, \\p, \\t\n"
    "  mov \\f, \\f, lsr #16\n"
    "  orr \\f, \\f, \\t, lsl #16\n"
    "  str \\f, [\\l, " KELVO_AT(KELVO_LANE_POS) "]\n"
    "  .elseif \\kind == 1\n"
    "  str \\f, [\\l, " KELVO_AT(KELVO_LANE_POS) "]\n"
    "  .endif\n"
    ".endm\n"
    /* A plain lane's byte at its position. */
    ".macro kelvo_read kind, f, p, x\n"
    "  .if \\kind == 1\n"
    "  ldrb \\x, [\\p, \\f, lsr #16]  @ 1S+1N+1I\n"
    "  .endif\n"
    ".endm\n"
    /* On to the next sample. */
    ".macro kelvo_step kind, f, s, p, x\n"
    "  .if \\kind == 0\n"
    "  adds \\f, \\f, \\s  @ 1S\n"
    "  ldrcsb \\x, [\\p, #1]!  @ 1S, or 1S+1N+1I where it loads\n"
    "  .elseif \\kind == 1\n"
    "  add \\f, \\f, \\s  @ 1S\n"
    "  .endif\n"
    ".endm\n"
    /* Four samples into word \\w. */
    ".macro kelvo_stream_word ka, kb, w\n"
    "  .irp lane, 0, 8, 16, 24\n"
    "  kelvo_read \\ka, rPosA, rPtrA, rByteA\n"
    "  kelvo_read \\kb, rPosB, rPtrB, rByteB\n"
    "  .if \\lane == 0\n"
    "  .if \\kb == 2\n"
    "  add \\w, rByteA, rPosB  @ 1S\n"
    "  .else\n"
    "  add \\w, rByteA, rByteB  @ 1S\n"
    "  .endif\n"
    "  .else\n"
    "  add \\w, \\w, rByteA, lsl #\\lane  @ 1S\n"
    "  .if \\kb != 2\n"
    "  add \\w, \\w, rByteB, lsl #\\lane  @ 1S\n"
    "  .endif\n"
    "  .endif\n"
    "  kelvo_step \\ka, rPosA, rStepA, rPtrA, rByteA\n"
    "  kelvo_step \\kb, rPosB, rStepB, rPtrB, rByteB\n"
    "  .endr\n"
    "  eor \\w, \\w, rSigns  @ 1S\n"
    ".endm\n"
    /* A whole variant; `words` to a pass of the loop: 2 or 3 (a constant
     * second lane, which leaves the most registers, and adds nothing) for
     * the pairs of kinds that meet most, 1 for the others, which takes less
     * IWRAM; with `tail` (for those of 2 and 3), phase 3: where fewer than a
     * round's samples are left from a word's start, four at a time (a run
     * ends with a few after its last round at about every call); `back` 1 for the variant
     * whose end (the first lane back into its KelvoLane, and the return)
     * the others of the same first kind share, 2 for those that branch to
     * it (a branch, 3 cycles a call, where the end took 5 to 7 instructions
     * of IWRAM), 0 for CK, the variant called the most on the sparse songs
     * (dreamfish-uridium2_loader: a lane beside the silence in most
     * segments), which has an end of its own and saves only the registers
     * it uses: 7 cycles a call for 6 instructions. */
    ".macro kelvo_stream ka, kb, words, tail, back\n"
    "  .if \\back == 0\n"
    "  push {r2, r4-r7, r10, r11}\n"  /* a constant lane's registers (rPtrB and
                                          rByteB are not used) */
    "  .elseif \\kb == 2\n"
    "  push {r2, r4-r11}\n"  /* a constant lane has no position to write back */
    "  .else\n"
    "  push {r2, r3, r4-r11}\n"  /* the lanes, and the registers kept (not lr,
                                   which no variant uses) */
    "  .endif\n"
    /* the second lane first, as the first one's registers take rLaneB's */
    "  kelvo_lane_in \\kb, rLaneB, rPosB, rStepB, rPtrB, rByteB\n"
    "  kelvo_lane_in \\ka, rLaneA, rPosA, rStepA, rPtrA, rByteA\n"
    "  .if \\kb == 2\n"
    "  mov rSigns, rPosB, lsl #1\n"  /* 0x80808080 from the silences, with no load */
    "  .else\n"
    "  ldr rSigns, kelvo_signs\n"
    "  .endif\n"
    "@ phase 1 at the start: a sample at a time, up to a word's start\n"
    "  tst rOut, #3  @ 1S\n"
    "  bne 2f  @ 2S+1N, or 1S\n"
    "6:\n"
    "  subs rLeft, rLeft, #4 * \\words  @ 1S: phase 2 counts from a round on\n"
    "  blo 5f  @ 1S, or 2S+1N\n"
    "3:\n"
    "@ phase 2: four, eight or twelve at a time, with rLeft a round short, so that\n"
    "@ one subs tells whether a round is left\n"
    "  .if \\words == 3\n"  /* a constant second lane, whose step register is spare */
    "  kelvo_stream_word \\ka, \\kb, rStepB\n"
    "  .endif\n"
    "  kelvo_stream_word \\ka, \\kb, rW0\n"
    "  .if \\words == 3\n"
    "  kelvo_stream_word \\ka, \\kb, rW1\n"
    "  stmia rOut!, {rStepB, rW0, rW1}  @ 2S+2N\n"
    "  .elseif \\words == 2\n"
    "  kelvo_stream_word \\ka, \\kb, rW1\n"
    "  stmia rOut!, {rW0, rW1}  @ 1S+2N\n"
    "  .else\n"
    "  str rW0, [rOut], #4  @ 2N\n"
    "  .endif\n"
    "  subs rLeft, rLeft, #4 * \\words  @ 1S\n"
    "  bhs 3b  @ 2S+1N, or 1S: on into the rest\n"
    "5:\n"
    "  add rLeft, rLeft, #4 * \\words  @ 1S\n"
    "  .if \\tail\n"
    "  cmp rLeft, #4  @ 1S\n"
    "  blo 2f  @ 1S, or 2S+1N\n"
    "4:\n"
    "@ phase 3: four at a time (once where a round is eight, up to twice\n"
    "@ where it is twelve), before the last ones\n"
    "  kelvo_stream_word \\ka, \\kb, rW0\n"
    "  str rW0, [rOut], #4  @ 2N\n"
    "  sub rLeft, rLeft, #4  @ 1S\n"
    "  .if \\words == 3\n"  /* up to eleven left after phase 2 */
    "  cmp rLeft, #4  @ 1S\n"
    "  bhs 4b  @ 2S+1N, or 1S\n"
    "  .endif\n"
    "  .endif\n"  /* on into phase 1, fewer than four left, from a word's start */
    "2:\n"
    "@ phase 1: a sample at a time, up to a word's start, and the last ones; the\n"
    "@ phases are laid out in the order they run, so that each goes on into the\n"
    "@ next with no branch, and a sample short of a word's start goes straight\n"
    "@ on to the next one\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bcc 9f  @ 1S: none left\n"
    "  kelvo_read \\ka, rPosA, rPtrA, rByteA\n"
    "  kelvo_read \\kb, rPosB, rPtrB, rByteB\n"
    "  .if \\kb == 2\n"
    /* beside the silence, (x + 64) ^ 0x80 in the byte stored: x + 192, as
     * the carry out of the byte is not stored */
    "  add rW0, rByteA, #0xC0  @ 1S\n"
    "  .else\n"
    "  add rW0, rByteA, rByteB  @ 1S\n"
    "  eor rW0, rW0, #0x80  @ 1S\n"
    "  .endif\n"
    "  strb rW0, [rOut], #1  @ 2N\n"
    "  kelvo_step \\ka, rPosA, rStepA, rPtrA, rByteA\n"
    "  kelvo_step \\kb, rPosB, rStepB, rPtrB, rByteB\n"
    "  tst rOut, #3  @ 1S\n"
    "  bne 2b  @ 2S+1N: not yet at a word's start\n"
    "  b 6b  @ 2S+1N\n"
    "9:\n"
    "  .if \\kb == 2\n"
    "  pop {rBackA}\n"
    "  .else\n"
    "  pop {rBackA, rBackB}\n"  /* the lanes */
    "  .endif\n"
    "  kelvo_lane_back \\kb, rBackB, rPosB, rPtrB, rScratch\n"
    "  .if \\back == 0\n"
    "  kelvo_lane_back \\ka, rBackA, rPosA, rPtrA, rScratch\n"
    "  pop {r4-r7, r10, r11}\n"
    "  bx lr\n"
    "  .elseif \\back == 2\n"
    "  b kelvo_stream_back\\ka\n"
    "  .else\n"
    "  .if \\back == 1\n"
    "kelvo_stream_back\\ka:\n"
    "  .endif\n"
    "  kelvo_lane_back \\ka, rBackA, rPosA, rPtrA, rScratch\n"
    "  pop {r4-r11}\n"
    "  bx lr\n"
    "  .endif\n"
    ".endm\n"
    KELVO_ASM_BEGIN_IN(KELVO_SECTION(KelvoStreams), KelvoStreamCC)
    "  kelvo_stream 0, 0, 2, 1, 1\n" KELVO_ASM_END(KelvoStreamCC)
    KELVO_ASM_BEGIN_IN(KELVO_SECTION(KelvoStreams), KelvoStreamCP)
    "  kelvo_stream 0, 1, 1, 0, 2\n" KELVO_ASM_END(KelvoStreamCP)
    KELVO_ASM_BEGIN_IN(KELVO_SECTION(KelvoStreams), KelvoStreamPP)
    "  kelvo_stream 1, 1, 1, 0, 1\n" KELVO_ASM_END(KelvoStreamPP)
    KELVO_ASM_BEGIN_IN(KELVO_SECTION(KelvoStreams), KelvoStreamCK)
    "  kelvo_stream 0, 2, 3, 1, 0\n" KELVO_ASM_END(KelvoStreamCK)
    KELVO_ASM_BEGIN_IN(KELVO_SECTION(KelvoStreams), KelvoStreamPK)
    "  kelvo_stream 1, 2, 1, 0, 2\n" KELVO_ASM_END(KelvoStreamPK)
    ".purgem kelvo_lane_in\n"
    ".purgem kelvo_lane_back\n"
    ".purgem kelvo_read\n"
    ".purgem kelvo_step\n"
    ".purgem kelvo_stream_word\n"
    ".purgem kelvo_stream\n"
    ".unreq rOut\n.unreq rLeft\n.unreq rLaneA\n.unreq rLaneB\n"
    ".unreq rPosA\n.unreq rStepA\n.unreq rPtrA\n.unreq rByteA\n.unreq rPosB\n.unreq rStepB\n.unreq rPtrB\n"
    ".unreq rByteB\n.unreq rW0\n.unreq rW1\n.unreq rSigns\n.unreq rBackA\n.unreq rBackB\n"
    ".unreq rScratch\n");

/* Two lanes that stand still: silence. Thumb code in ROM, as it runs
 * seldom: a stream's last playing voice comes to its block's end, with no
 * loop, within a segment. */
KELVO_ROM(StreamStill)
static void StreamStill(uint8_t* out, unsigned n, KelvoLane* a, KelvoLane* b) {
  (void)a;
  (void)b;
  KELVO_MEMSET(out, 0, n);
}

/* The variants, by the pair's number (PairVariant's), from a table rather
 * than a switch, which Thumb code would make a call to libgcc. The table is
 * in IWRAM beside the code, as it is read at each call (a ROM read costs a
 * few cycles more). */
KELVO_FAST(kVariants)
static void (*const kVariants[6])(uint8_t*, unsigned, KelvoLane*, KelvoLane*) = {
    KelvoStreamCC, KelvoStreamCP, KelvoStreamCK, KelvoStreamPP, KelvoStreamPK, StreamStill};
#define PairStream(variant, out, n, a, b) kVariants[variant](out, n, a, b)
#endif
#ifndef KELVO_ARM
/* The C code's stream takes every pair of lanes alike. */
#define PairStream(variant, out, n, a, b) ((void)(variant), StreamC(out, n, a, b))
#endif

/* The lane's kind: 0 at a step below 1, 1 at 1 or more, 2 standing still. */
static KELVO_INLINE unsigned LaneKind(const KelvoLane* lane) {
  return lane->step == 0 ? 2u : lane->step < 0x10000u ? 0u : 1u;
}

/* The number of the variant for the two lanes' kinds, either way round (a
 * stream is their sum), with the lane of the smaller kind first in `pair`:
 * first x 2 + second tells the five pairs with a lane that moves apart, and
 * 5 is two that stand still. MixOneStream numbers the pair as it sets the
 * lanes up, and this, in ROM, once a lane has gone silent at its block's
 * end. */
KELVO_ROM(PairVariant)
static unsigned PairVariant(KelvoLane* a, KelvoLane* b, KelvoLane** pair) {
  unsigned ka = LaneKind(a), kb = LaneKind(b);
  if (ka > kb) {
    KelvoLane* const t = a;
    const unsigned k = ka;
    a = b;
    b = t;
    ka = kb;
    kb = k;
  }
  pair[0] = a;
  pair[1] = b;
  return ka == 2 ? 5u : ka * 2 + kb;
}

/* The samples a segment may hold, at most `n`, for a voice at `step` to
 * read bytes that fit in PAIR_BYTES (see SetLane: n x step bytes, and one
 * for the fraction and two more): no fewer than 1, whatever the step. */
enum { PAIR_REACH = (PAIR_BYTES - 11) << 16 };
KELVO_ROM(PairReach) static unsigned PairReach(uint32_t step, unsigned n) {
  uint32_t rest = PAIR_REACH, most = 0;
  unsigned bit;
  if ((uint64_t)n * step <= PAIR_REACH)
    return n;
  /* PAIR_REACH / step, bit by bit: fewer than n, so at most PAIR_SEGMENT. */
  for (bit = PAIR_COUNT_BITS; bit-- > 0;) {
    if ((rest >> bit) >= step) {
      rest -= step << bit;
      most |= 1u << bit;
    }
  }
  return most > 0 ? most : 1;
}

/* Copies the `period` bytes from `base` on over and over up to byte `end`:
 * a byte at a time, until the bytes copied make a period of 16 bytes or
 * more (a multiple of `period`, so that the words read have been written)
 * and reach a word's start; then from that period's start, in ARM code and
 * in C alike: phase 1, four words at a time, phase 2, a word at a time. In
 * ARM code, from a source as far into a word, each word copied whole;
 * otherwise each word from the two around its source, shifted, one at a
 * time; the last word may pass `end` by up to 3 bytes, which the lanes'
 * buffers leave room for. In C, a byte at a time within each word, and
 * only up to `end`. */
#ifdef KELVO_ARM
void KelvoRepeatArm(uint32_t* out, const uint8_t* from, unsigned words);
__asm__(
    "rOut .req r0\n"
    "rFrom .req r1\n"   /* the source, once a word's start below it */
    "rLeft .req r2\n"   /* words left */
    "rBelow .req r3\n"  /* the source's bytes past a word's start, then bits */
    "rAbove .req r12\n" /* the bits above them in a word */
    "rW0 .req r4\n"     /* the words */
    "rW1 .req r5\n"
    "rW2 .req r6\n"
    "rW3 .req r7\n"
    KELVO_ASM_BEGIN(KelvoRepeatArm)
    "  push {r4-r7}\n"
    "  ands rBelow, rFrom, #3\n"
    "  bic rFrom, rFrom, #3\n"
    "  bne 4f\n"
    "  subs rLeft, rLeft, #4\n"
    "  bcc 2f\n"
    "1:\n"
    "@ phase 1: four words at a time\n"
    "  ldmia rFrom!, {rW0, rW1, rW2, rW3}  @ 4S+1N+1I\n"
    "  stmia rOut!, {rW0, rW1, rW2, rW3}  @ 3S+2N\n"
    "  subs rLeft, rLeft, #4  @ 1S\n"
    "  bcs 1b  @ 2S+1N\n"
    "2:\n"
    "@ phase 2: a word at a time\n"
    "  adds rLeft, rLeft, #4\n"
    "  beq 9f\n"
    "3:\n"
    "  ldr rW0, [rFrom], #4  @ 1S+1N+1I\n"
    "  str rW0, [rOut], #4  @ 2N\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bne 3b  @ 2S+1N\n"
    "  b 9f\n"
    "4:\n"
    "@ phase 2, shifted: a word at a time from the two around its source\n"
    "  mov rBelow, rBelow, lsl #3\n"
    "  rsb rAbove, rBelow, #32\n"
    "  ldr rW0, [rFrom], #4\n"
    "5:\n"
    "  ldr rW1, [rFrom], #4  @ 1S+1N+1I\n"
    "  mov rW0, rW0, lsr rBelow  @ 1S+1I\n"
    "  orr rW0, rW0, rW1, lsl rAbove  @ 1S+1I\n"
    "  str rW0, [rOut], #4  @ 2N\n"
    "  mov rW0, rW1  @ 1S\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bne 5b  @ 2S+1N\n"
    "9:\n"
    "  pop {r4-r7}\n"
    "  bx lr\n"
    ".unreq rOut\n.unreq rFrom\n.unreq rLeft\n.unreq rBelow\n.unreq rAbove\n"
    ".unreq rW0\n.unreq rW1\n.unreq rW2\n.unreq rW3\n"
    KELVO_ASM_END(KelvoRepeatArm));
#else
/* `bytes` bytes from `from` to `out`, `from` at least 16 bytes before. */
KELVO_FAST(RepeatC) static void RepeatC(uint8_t* out, const uint8_t* from, uint32_t bytes) {
  unsigned k;
  /* phase 1: four words at a time */
  for (; bytes >= 16; bytes -= 16, from += 16, out += 16)
    for (k = 0; k < 16; ++k)
      out[k] = from[k];
  /* phase 2: a word at a time */
  for (; bytes > 0; bytes -= k, from += k, out += k)
    for (k = 0; k < 4 && k < bytes; ++k)
      out[k] = from[k];
}
#endif

KELVO_FAST(Repeat) static void Repeat(uint8_t* base, uint32_t period, uint32_t end) {
  uint32_t i = period;
  while (i < end && ((period < 16 && i < period + 15) || ((uintptr_t)(base + i) & 3u) != 0)) {
    base[i] = base[i - period];
    ++i;
  }
  if (i < end) {
    uint32_t whole = period;  /* a multiple of the period, of 16 or more */
    while (whole + period <= i)
      whole += period;
#ifdef KELVO_ARM
    KelvoRepeatArm((uint32_t*)(void*)(base + i), base + i - whole, (end - i + 3) / 4);
#else
    RepeatC(base + i, base + i - whole, end - i);
#endif
  }
}

/* Bytes a lane may read from its base: a loop is gone round in the lane
 * when its bytes and those read from it fit. */
enum { PAIR_ROOM = PAIR_BYTES - 8 };

/* The bytes the next `n` samples of a lane at `step` read from 16.16
 * fraction `frac` on: n x step stays within PAIR_REACH (see PairReach), or
 * n is 1. */
static KELVO_INLINE uint32_t LaneNeed(uint32_t frac, uint32_t step, unsigned n) {
  return ((frac - step + n * step) >> 16) + 1;  /* (n - 1) x step, as one mla */
}

/* The lane of the voice for the `need` bytes (LaneNeed's) its next samples
 * read from `pos` and `frac` in its block (from its position to the last
 * sample's), prescaled and copied to the same place in a word as in the
 * block, up to the block's end, where the lane ends too. A voice in its
 * loop that goes round it in the segment reads the loop instead, prescaled
 * once from its first byte and copied on to the last byte read, where the
 * bytes fit: its lane has no end in the segment. */
KELVO_FAST(SetLane)
static void SetLane(KelvoPrepared* w, uint32_t pos, uint32_t frac, uint32_t need) {
  const int8_t* const data = w->data;
  const uint32_t left = w->length - pos;
  uint32_t from = pos, count = need;
  int round = 0;
  uint8_t* base;
  w->end = PAIR_NO_END;
  if (need > left) {
    const KelvoVoice* const v = w->voice;
    if (pos + need <= PAIR_ROOM && data == v->loopData && w->length == v->loopLength) {
      from = 0;
      count = w->length;
      round = 1;
      w->looped |= LANE_ROUND;
    } else {
      count = left;
      w->end = left << 16;  /* short of need, which fits in 16 bits */
    }
  }
  base = w->bytes + ((uintptr_t)(data + from) & 3u);
  w->lane.base = base;
  w->lane.pos = (pos - from) << 16 | frac;
  w->start = from;
  /* the lane's fields first, and the prescale apart where no loop is gone
   * round: that path (a lane to its block's end, or into its loop) keeps 4
   * registers across its call, not 8 (about 16 cycles a call) */
  if (!round) {
    Prescale(base, data + from, count, w->mul);
    return;
  }
  Prescale(base, data + from, count, w->mul);
  Repeat(base, count, pos + need);
}

/* ceil(distance / step) for a distance of 1 or more, or 2^PAIR_COUNT_BITS
 * (more than PAIR_SEGMENT) where that is more: counted bit by bit, with no
 * division, which is slow on the handheld. */
KELVO_FAST(Steps) KELVO_OUTLINE static unsigned Steps(uint32_t distance, uint32_t step) {
  uint32_t count = 0;
  unsigned bit;
  distance -= 1;
  for (bit = PAIR_COUNT_BITS; bit-- > 0;) {
    if ((distance >> bit) >= step) {
      distance -= step << bit;
      count |= 1u << bit;
    }
  }
  return count + 1;
}

/* Samples before the lane reaches its block's end, at most `n` (at most
 * PAIR_SEGMENT): those whose positions are short of it. */
KELVO_FAST(BeforeEnd) static unsigned BeforeEnd(const KelvoPrepared* w, unsigned n) {
  unsigned before;
  if (w->end == PAIR_NO_END)
    return n;
  if (w->lane.pos >= w->end)
    return 0;
  before = Steps(w->end - w->lane.pos, w->lane.step);
  return before < n ? before : n;
}

/* What a lane reads once its block has ended without a loop: a silence, the
 * half of a stream's 128 (see MixOneStream). StreamC reads it at the lane's
 * base while the lane stands still; the ARM kernels take a lane at step 0
 * as that constant (kelvo_silences) and read nothing else of the lane,
 * whose base and position they leave unset. */
#ifdef KELVO_ARM
#define SilentLane(w) ((void)(w))
#else
static const uint8_t kLaneSilence = 64;
#define SilentLane(w) ((w)->lane.base = &kLaneSilence, (w)->lane.pos = 0)
#endif

/* The lane has reached its block's end with `n` samples of the segment to
 * go: on into the loop, as NextBlock goes, or into silence. */
KELVO_FAST(NextLane) static void NextLane(KelvoPrepared* w, unsigned n) {
  const uint32_t over = w->lane.pos - w->end;
  const KelvoVoice* const v = w->voice;
  if (v->loopLength == 0) {
    w->looped = LANE_WAITING;
    SilentLane(w);
    w->lane.step = 0;
    w->end = PAIR_NO_END;
    return;
  }
  w->data = v->loopData;
  w->length = v->loopLength;
  w->looped = LANE_INTO;
  {
    uint32_t pos = over >> 16;  /* seldom past the loop: no call then */
    if (pos >= w->length)
      pos = Remainder(pos, w->length);
    SetLane(w, pos, over & 0xFFFFu, LaneNeed(over & 0xFFFFu, w->lane.step, n));
  }
}

static void MixStreamCut(KelvoVoice* first, KelvoVoice* second, unsigned songVolume,
                         uint8_t* out, unsigned n);

/* MixStream's `songVolume` for the sound effects' stream, above every
 * song volume (0 to KELVO_FULL_VOLUME): each effect at its own volume, at
 * half level. */
#define PAIR_EFFECTS 0x10000u

/* Mixes `n` samples (1 or more) of the stream of voices `first` and
 * `second` (the song's at its volume `songVolume`, or at PAIR_EFFECTS, two
 * sound effects at half level) into `out`; voices that play silent move on
 * all the same.
 * Where a voice's bytes for the `n` samples would not fit in PAIR_BYTES
 * (a step above 1 in a long segment, see PairReach), MixStreamCut mixes
 * them in shorter runs: the test takes the larger of the two steps, which
 * are read once, for it and for the voices' lanes, and calls nothing.
 * Each voice's prescaled byte is floor(u x mul / 256) + 64 - mul / 2, at
 * most 127, with its silence (u = 128) at 64: the two add up to the output
 * + 128, and a lane that does not play reads 64. */
static KELVO_INLINE void MixOneStream(KelvoVoice* first, KelvoVoice* second, unsigned songVolume,
                                      uint8_t* out, unsigned n) {
  uint32_t words[2][PAIR_BYTES / 4];  /* the voices' prescaled bytes */
  KelvoPrepared lanes[2];
  KelvoLane* pair[2];  /* the lanes, in the order their variant takes them */
  unsigned variant;
  KelvoPrepared* w = lanes;
  KelvoVoice* voice = first;
  uint8_t* bytes = (uint8_t*)words[0];  /* the next lane's buffer */
  unsigned k, count = 0;
  /* the voices' steps, read once */
  const uint32_t secondStep = second->step;
  uint32_t step = first->step;
  {
    const uint32_t most = step > secondStep ? step : secondStep;
    if (most > 0x10000u && n > 1 && (uint64_t)n * most > PAIR_REACH) {
      MixStreamCut(first, second, songVolume, out, n);
      return;
    }
  }
  for (;;) {
    if (voice->state == KELVO_VOICE_PLAYING) {
      /* twice the voice's volume, or an effect's own: from 0 to 128 */
      unsigned mul = (unsigned)voice->volume;
      if (songVolume != PAIR_EFFECTS)
        mul = ((mul * songVolume) >> 8) << 1;
      if (step != 0) {
        if (mul == 0) {
          MoveSilent(voice, step, n);
        } else {
          const int8_t* const data = voice->data;
          const uint32_t length = voice->length, pos = voice->pos, frac = voice->frac;
          const uint32_t need = LaneNeed(frac, step, n);
          w->voice = voice;
          w->length = length;
          w->lane.step = step;
          w->looped = 0;
          if (need <= length - pos) {
            /* SetLane's usual lane, here: within the block, which it does
             * not reach, so that the lane has no end and its buffer and
             * scale are not stored for it */
            uint8_t* const base = bytes + ((uintptr_t)(data + pos) & 3u);
            w->lane.base = base;
            w->lane.pos = frac;
            w->start = pos;
            w->end = PAIR_NO_END;
            Prescale(base, data + pos, need, mul);
          } else {
            w->data = data;
            w->mul = mul;
            w->bytes = bytes;
            SetLane(w, pos, frac, need);
          }
          ++w;
          ++count;
          bytes += PAIR_BYTES;
        }
      }
    }
    if (voice == second)
      break;
    voice = second;
    step = secondStep;
  }
  if (count == 0) {
    KELVO_MEMSET(out, 0, n);
    return;
  }
  pair[0] = &lanes[0].lane;
  pair[1] = &lanes[1].lane;
  if (count == 1) {
    /* the other lane reads silence, with no end */
    SilentLane(w);
    w->lane.step = 0;
    w->end = PAIR_NO_END;
    variant = lanes[0].lane.step < 0x10000u ? 2u : 4u;  /* CK or PK */
  } else {
    /* PairVariant's number, from the steps at hand: CC, CP or PP */
    const unsigned p0 = lanes[0].lane.step >= 0x10000u, p1 = lanes[1].lane.step >= 0x10000u;
    if (p0 > p1) {
      pair[0] = &lanes[1].lane;
      pair[1] = &lanes[0].lane;
    }
    variant = p0 + p1 + (p0 & p1);
  }
  for (;;) {
    unsigned run = BeforeEnd(&lanes[1], BeforeEnd(&lanes[0], n));
    if (run > 0) {  /* otherwise a lane is at its end, with n above 0 */
      PairStream(variant, out, run, pair[0], pair[1]);
      n -= run;
      if (n == 0)  /* the usual way out: no lane ends in the segment */
        break;
      out += run;
    }
    for (k = 0; k < count; ++k)
      if (lanes[k].lane.pos >= lanes[k].end) {
        NextLane(&lanes[k], n);
        if (lanes[k].looped == LANE_WAITING)  /* silent; into its loop, it keeps its kind */
          variant = PairVariant(&lanes[0].lane, &lanes[1].lane, pair);
      }
  }
  /* Each voice where its lane has come to: within its loop, where the lane
   * reads the loop (short loops go round in most segments: NextBlock would
   * read the voice back from slower memory to do the same), or past its
   * block, which NextBlock ends. */
  for (w = lanes; w != lanes + count; ++w) {
    uint32_t pos = w->start + (w->lane.pos >> 16);
    voice = w->voice;
    if (w->looped) {
      if (w->looped == LANE_WAITING) {
        WaitForLoop(voice);
        continue;
      }
      if (w->looped & LANE_INTO) {  /* otherwise the voice is in its loop already */
        voice->data = w->data;
        voice->length = w->length;
      }
      if (pos >= w->length) {
        pos -= w->length;  /* once round with no call; short loops more */
        if (pos >= w->length)
          pos = Remainder(pos, w->length);
      }
    }
    voice->pos = pos;
    voice->frac = w->lane.pos & 0xFFFFu;
    if (pos >= w->length)
      NextBlock(voice);
  }
}

/* MixOneStream's stream, and with `then` the same `n` samples of the song's
 * other stream after it, of the two voices between `first` and `second`
 * (the Amiga's channels 2 and 3, between 1 and 4), into `then`: both
 * streams of a segment in one call, as the second one would otherwise take
 * the call's entry and exit again (nine registers, the stack frame of the
 * lanes' buffers: about 14 cycles a segment). */
KELVO_FAST(MixStreams) KELVO_SMALL static void MixStreams(KelvoVoice* first, KelvoVoice* second,
                                                     unsigned songVolume, uint8_t* out,
                                                     unsigned n, uint8_t* then) {
  for (;;) {
    MixOneStream(first, second, songVolume, out, n);
    if (then == NULL)
      return;
    ++first;
    --second;
    out = then;
    then = NULL;
  }
}

/* A stream alone: the sound effects', or a run of MixStreamCut's. */
#define MixStream(first, second, songVolume, out, n) MixStreams(first, second, songVolume, out, n, NULL)

/* MixOneStream's `n` samples where a voice's bytes for them would not fit
 * in PAIR_BYTES: in runs that fit, one after another, each at least 1 (a
 * voice may step by more than PAIR_BYTES a sample), for which
 * MixOneStream cuts no further. Thumb code in ROM, as it runs seldom: a
 * high note in a long segment. */
KELVO_ROM(MixStreamCut)
static void MixStreamCut(KelvoVoice* first, KelvoVoice* second, unsigned songVolume,
                         uint8_t* out, unsigned n) {
  while (n > 0) {
    const unsigned run = PairReach(first->step, PairReach(second->step, n));
    MixStream(first, second, songVolume, out, run);
    out += run;
    n -= run;
  }
}

/* The song's samples of both streams at its fade, in place, sample by
 * sample: (sample x fade) >> 8, the fade moving on by `fadeStep` a sample,
 * without passing 0 or 256 in these `n`. The two streams' samples share
 * the fade, each with a multiplication of its own: a sample and a fade as
 * small as these take the multiplier a cycle each, less than the shifts and
 * additions that would pack two samples into one multiplication. On the
 * handheld Thumb code in ROM (fades are rare), where it takes less time
 * than ARM code, each of whose instructions takes two of the cartridge's
 * 16-bit reads, and where each instruction costs about the same: from the
 * last sample back to the first, two of each stream for each step of the
 * index, the earlier one read through a base one byte lower (19
 * instructions for two samples, where one index a sample takes 20), eight
 * a round, the first round entered part way to leave a multiple of eight. */
#ifdef KELVO_ARM
void KelvoFadeStreams(int8_t* a, int8_t* b, unsigned n, int32_t fade, int32_t fadeStep);
__asm__(
    "rA .req r0\n"
    "rB .req r1\n"
    "rA1 .req r2\n"      /* n, then its pairs, then a - 1 */
    "rFade .req r3\n"    /* the fade of sample rAt */
    "rStep .req r4\n"
    "rOut .req r5\n"     /* a sample, then sample x fade */
    "rB1 .req r6\n"      /* b - 1 */
    "rAt .req r7\n"      /* the sample, from the last back */
    /* Sample rAt of the stream at \base (at rA1 or rB1: sample rAt - 1). */
    ".macro kelvo_fade_byte base\n"
    "  ldrsb rOut, [\\base, rAt]\n"
    "  muls rOut, rFade, rOut\n"
    "  lsrs rOut, rOut, #8\n"
    "  strb rOut, [\\base, rAt]\n"
    ".endm\n"
    /* Samples rAt and rAt - 1 of both streams. */
    ".macro kelvo_fade_two\n"
    "  kelvo_fade_byte rA\n"
    "  kelvo_fade_byte rB\n"
    "  subs rFade, rFade, rStep\n"
    "  kelvo_fade_byte rA1\n"
    "  kelvo_fade_byte rB1\n"
    "  subs rFade, rFade, rStep\n"
    "  subs rAt, rAt, #2\n"  /* carry clear past the first */
    ".endm\n"
    KELVO_ASM_BEGIN_ROM_THUMB(KelvoFadeStreams)
    "  push {r4-r7}\n"
    "  ldr rStep, [sp, #16]\n"
    "  subs rAt, rA1, #1\n"
    "  bcc 9f\n"  /* no samples */
    "  movs rOut, rAt\n"
    "  muls rOut, rStep, rOut\n"
    "  adds rFade, rFade, rOut\n"  /* the last sample's fade */
    "  lsrs rA1, rA1, #1\n"
    "  bcc 1f\n"
    "  kelvo_fade_byte rA\n"  /* an odd count: the last alone */
    "  kelvo_fade_byte rB\n"
    "  subs rFade, rFade, rStep\n"
    "  subs rAt, rAt, #1\n"
    "  bcc 9f\n"
    "1:\n"
    "  movs rOut, #3\n"
    "  ands rOut, rA1\n"  /* the pairs past a multiple of four */
    "  subs rA1, rA, #1\n"
    "  subs rB1, rB, #1\n"
    "  cmp rOut, #2\n"
    "  bhi 3f\n"  /* three: the round from its second pair on */
    "  beq 4f\n"  /* two: from its third */
    "  cmp rOut, #0\n"
    "  bne 5f\n"  /* one: its last */
    "2:\n"
    "  kelvo_fade_two\n"
    "3:\n"
    "  kelvo_fade_two\n"
    "4:\n"
    "  kelvo_fade_two\n"
    "5:\n"
    "  kelvo_fade_two\n"
    "  bcs 2b\n"
    "9:\n"
    "  pop {r4-r7}\n"
    "  bx lr\n"
    ".purgem kelvo_fade_byte\n"
    ".purgem kelvo_fade_two\n"
    ".unreq rA\n.unreq rB\n.unreq rA1\n.unreq rFade\n.unreq rStep\n.unreq rOut\n"
    ".unreq rB1\n.unreq rAt\n"
    KELVO_ASM_END_THUMB(KelvoFadeStreams));
#define FadeStreams KelvoFadeStreams
#else
KELVO_ROM(FadeStreams)
static void FadeStreams(int8_t* a, int8_t* b, unsigned n, int32_t fade, int32_t fadeStep) {
  unsigned i;
  for (i = 0; i < n; ++i) {
    a[i] = (int8_t)(uint8_t)(((uint32_t)a[i] * (uint32_t)fade) >> 8);
    b[i] = (int8_t)(uint8_t)(((uint32_t)b[i] * (uint32_t)fade) >> 8);
    fade += fadeStep;
  }
}
#endif

/* The song's samples and the sound effects', added and clamped to a signed
 * byte. Where `out`, `song` and `effects` are as far into a word (as the
 * driver's buffers and the stages are), in ARM code and in C alike: phase
 * 1, a byte at a time up to a word's start; phase 2, two words, eight
 * bytes, at a time; phase 3, the bytes left a byte at a time. Otherwise a
 * byte at a time. */
#ifdef KELVO_ARM
/* In ARM code, phase 2's bytes added with no carry between them, and only
 * where two of one sign gave a sum of the other (seldom), the byte of their
 * sign's limit in its place. A word takes 10S; a round of two, 2 x
 * 2S+1N+1I, 1S+2N, 1S and 2S+1N for the loop. */
void KelvoAddEffectsArm(int8_t* out, const uint8_t* song, const uint8_t* effects, unsigned n);
__asm__(
    "rOut .req r0\n"
    "rSong .req r1\n"
    "rEffects .req r2\n"
    "rLeft .req r3\n"      /* bytes left, a byte at a time */
    "rSum .req r3\n"       /* phase 2: the sums */
    "rS .req r4\n"         /* a byte: the song's, then the sum */
    "rE .req r5\n"         /* the effects' */
    "rS0 .req r4\n"        /* phase 2: the song's words */
    "rS1 .req r5\n"
    "rE0 .req r6\n"        /* the effects' words */
    "rE1 .req r7\n"
    "rLimits .req r10\n"   /* the limits of the song's signs */
    "rWords .req r11\n"    /* phase 2: bytes left */
    "rLow7 .req r12\n"     /* 0x7F7F7F7F */
    "rDiffer .req lr\n"    /* where the signs differ */
    /* One byte. */
    ".macro kelvo_add_byte\n"
    "  ldrsb rS, [rSong], #1  @ 1S+1N+1I\n"
    "  ldrsb rE, [rEffects], #1  @ 1S+1N+1I\n"
    "  add rS, rS, rE  @ 1S\n"
    "  cmp rS, #127  @ 1S\n"
    "  movgt rS, #127  @ 1S\n"
    "  cmn rS, #128  @ 1S\n"
    "  mvnlt rS, #127  @ 1S\n"
    "  strb rS, [rOut], #1  @ 2N\n"
    ".endm\n"
    /* The song's word \\s and the effects' \\e added into \\s; where a sum
     * passed a limit, the routine at \\fix puts the limit in its place. */
    ".macro kelvo_add_word s, e, fix\n"
    "  eor rDiffer, \\s, \\e  @ 1S: where the signs differ\n"
    "  and rSum, \\e, rLow7  @ 1S\n"
    "  and \\e, \\s, rLow7  @ 1S: the song's word, but for its signs\n"
    "  add rSum, rSum, \\e  @ 1S\n"
    "  bic \\e, rDiffer, rLow7  @ 1S\n"
    "  eor rSum, rSum, \\e  @ 1S: the sums, each to 8 bits\n"
    "  eor \\e, \\s, rSum  @ 1S\n"
    "  bic \\e, \\e, rDiffer  @ 1S\n"
    "  bics \\e, \\e, rLow7  @ 1S: bit 7 where a sum passed a limit\n"
    "  blne \\fix  @ 1S where none did\n"
    "  mov \\s, rSum  @ 1S\n"
    ".endm\n"
    /* Out of the way: the sums where bit 7 of \\e is set take the limit of
     * the song's sign in \\s, 0x7F or 0x80. */
    ".macro kelvo_add_limits s, e\n"
    "  mvn rLimits, rLow7\n"
    "  and rLimits, rLimits, \\s\n"               /* the song's signs */
    "  add rLimits, rLow7, rLimits, lsr #7\n"     /* the limits: 0x7F, or 0x80 below 0 */
    "  mov \\e, \\e, lsr #7\n"
    "  rsb \\e, \\e, \\e, lsl #8\n"               /* 0xFF where a sum passed one */
    "  bic rSum, rSum, \\e\n"
    "  and rLimits, rLimits, \\e\n"
    "  orr rSum, rSum, rLimits\n"
    "  bx lr\n"
    ".endm\n"
    KELVO_ASM_BEGIN_ROM(KelvoAddEffectsArm)
    "  push {r4-r11, lr}\n"
    "  eor rS, rOut, rSong\n"
    "  eor rE, rOut, rEffects\n"
    "  orr rS, rS, rE\n"
    "  tst rS, #3\n"
    "  bne 5f\n"  /* not as far into a word: a byte at a time */
    "1:\n"
    "@ phase 1: a byte at a time up to a word's start\n"
    "  tst rOut, #3  @ 1S\n"
    "  beq 2f  @ 1S\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bcc 9f  @ 1S\n"
    "  kelvo_add_byte\n"
    "  b 1b  @ 2S+1N\n"
    "2:\n"
    "@ phase 2: two words at a time\n"
    "  mov rLow7, #0x7F\n"
    "  orr rLow7, rLow7, rLow7, lsl #8\n"
    "  orr rLow7, rLow7, rLow7, lsl #16\n"
    "  mov rWords, rLeft\n"
    "  subs rWords, rWords, #8\n"
    "  bcc 4f\n"
    "3:\n"
    "  ldmia rSong!, {rS0, rS1}  @ 2S+1N+1I\n"
    "  ldmia rEffects!, {rE0, rE1}  @ 2S+1N+1I\n"
    "  kelvo_add_word rS0, rE0, 6f\n"
    "  kelvo_add_word rS1, rE1, 7f\n"
    "  stmia rOut!, {rS0, rS1}  @ 1S+2N\n"
    "  subs rWords, rWords, #8  @ 1S\n"
    "  bcs 3b  @ 2S+1N\n"
    "4:\n"
    "  add rLeft, rWords, #8\n"  /* the bytes left */
    "5:\n"
    "@ phase 3: the bytes left, a byte at a time\n"
    "  subs rLeft, rLeft, #1  @ 1S\n"
    "  bcc 9f  @ 1S\n"
    "  kelvo_add_byte\n"
    "  b 5b  @ 2S+1N\n"
    "6:\n"
    "  kelvo_add_limits rS0, rE0\n"
    "7:\n"
    "  kelvo_add_limits rS1, rE1\n"
    "9:\n"
    "  pop {r4-r11, lr}\n"
    "  bx lr\n"
    ".purgem kelvo_add_byte\n"
    ".purgem kelvo_add_word\n"
    ".purgem kelvo_add_limits\n"
    ".unreq rOut\n.unreq rSong\n.unreq rEffects\n.unreq rLeft\n.unreq rSum\n.unreq rS\n"
    ".unreq rE\n.unreq rS0\n.unreq rS1\n.unreq rE0\n.unreq rE1\n.unreq rLimits\n"
    ".unreq rWords\n.unreq rLow7\n.unreq rDiffer\n"
    KELVO_ASM_END(KelvoAddEffectsArm));
#define AddEffects KelvoAddEffectsArm
#else
KELVO_FAST(AddEffects)
static void AddEffects(int8_t* out, const uint8_t* song, const uint8_t* effects, unsigned n) {
  unsigned k;
#define KELVO_ADD_BYTE(k) (out[k] = (int8_t)Clamp((int8_t)song[k] + (int8_t)effects[k], -128, 127))
  if (((((uintptr_t)out ^ (uintptr_t)song) | ((uintptr_t)out ^ (uintptr_t)effects)) & 3u) == 0) {
    /* phase 1: a byte at a time up to a word's start */
    for (; n > 0 && ((uintptr_t)out & 3u) != 0; --n, ++out, ++song, ++effects)
      KELVO_ADD_BYTE(0);
    /* phase 2: two words at a time */
    for (; n >= 8; n -= 8, out += 8, song += 8, effects += 8)
      for (k = 0; k < 8; ++k)
        KELVO_ADD_BYTE(k);
  }
  /* phase 3: the bytes left, a byte at a time */
  for (k = 0; k < n; ++k)
    KELVO_ADD_BYTE(k);
#undef KELVO_ADD_BYTE
}
#endif

/* ceil(65,536 / step) for each step of a fade from 2 to 64 (256 over 4 ms
 * takes 4 samples at KELVO_MIN_RATE, 64 a sample): (distance + step - 1)
 * times it, >> 16, is the samples a fade takes over a distance of 1 to
 * 256, exactly, with no division. */
#define KELVO_FADE_RECIPROCAL(d) (uint16_t)((65535u + (d)) / (d))
enum { FADE_MOST_STEP = 64 };
/* In a section of its own: with the mixer's other constants, which the
 * compiler reaches from one address, it would change the code that reads
 * them, in IWRAM. */
#if defined(KELVO_ARM) && !defined(__clang__)
__attribute__((section(".rodata.kelvo_rom.kFadeReciprocal")))
#endif
static const uint16_t kFadeReciprocal[FADE_MOST_STEP - 1] = {
    KELVO_TABLE32(KELVO_FADE_RECIPROCAL, 2), KELVO_TABLE16(KELVO_FADE_RECIPROCAL, 34),
    KELVO_TABLE4(KELVO_FADE_RECIPROCAL, 50),  KELVO_TABLE4(KELVO_FADE_RECIPROCAL, 54),
    KELVO_TABLE4(KELVO_FADE_RECIPROCAL, 58),  KELVO_FADE_RECIPROCAL(62),
    KELVO_FADE_RECIPROCAL(63),                KELVO_FADE_RECIPROCAL(64)};
#undef KELVO_FADE_RECIPROCAL

/* Of the next `n` samples (1 or more), those until a fade `to` from its
 * end (0 or more) by `step` (1 or more) a sample has run its course: all
 * `n` where it goes on past them, which needs no count of its steps.
 * Inlined in SongPair's two places: a call from ROM, with the fade's
 * fields passed, cost about a third of its work. */
static KELVO_INLINE unsigned FadeLeft(int32_t to, int32_t step, unsigned n) {
  unsigned left;
  if ((int32_t)(n - 1) * step < to)
    return n;
  if (to <= 0)
    left = 1;
  else if (step == 1)
    left = (unsigned)to;
  else if (step <= FADE_MOST_STEP)
    left = ((unsigned)(to + step - 1) * kFadeReciprocal[step - 2]) >> 16;
  else
    left = Steps((uint32_t)to, (uint32_t)step);
  return left < n ? left : n;
}

/* The song's two streams of a segment of MixSongPair's or MixPairSpecial's
 * (below) into `intoA` and `intoB`, the output or, with sound effects,
 * their stages: faded where it fades. Returns the samples mixed. */
static KELVO_INLINE unsigned SongPair(KelvoPlayer* p, uint8_t* intoA, uint8_t* intoB, unsigned n,
                                      unsigned at, unsigned chunkFrom, unsigned count) {
  /* The fade and the tick as the segment begins. */
  const int32_t fade = p->fade, fadeStep = p->fadeStep;
  const uint32_t left = p->samplesLeft;
  unsigned chunkLeft, heard, silent, faded;
  n = n < left ? n : left;
  if (fadeStep == 0) {
    if (fade == 0) {
      /* A switch's wait (see KelvoFadeOver): silence, with the new song's
       * voices all off; the fade in starts as it ends, with the first
       * tick. */
      KELVO_MEMSET(intoA, 0, n);
      KELVO_MEMSET(intoB, 0, n);
      if (n == left)
        p->fadeStep = p->rateFadeStep;
    } else {
      /* no fade, with sound effects (MixPairSpecial's) */
      MixStreams(&p->voices[0], &p->voices[3], p->volume, intoA, n, intoB);
    }
    p->samplesLeft = left - n;
    return n;
  }
  if (fadeStep > 0) {
    /* A fade in, which may end within the segment, and then the samples
     * past its end are as mixed. It just ends, as KelvoFadeOver would end
     * it, without its call. */
    const int32_t reached = fade + (int32_t)n * fadeStep;
    faded = FadeLeft(256 - fade, fadeStep, n);
    MixStreams(&p->voices[0], &p->voices[3], p->volume, intoA, n, intoB);
    p->samplesLeft = left - n;
    FadeStreams((int8_t*)intoA, (int8_t*)intoB, faded, fade, fadeStep);
    if (reached >= 256) {
      p->fade = 256;
      p->fadeStep = 0;
    } else {
      p->fade = (uint16_t)reached;
    }
    return n;
  }
  /* A fade out: the samples to silence, and the end of the chunk of the
   * last. */
  silent = FadeLeft(fade, -fadeStep, n);
  chunkLeft = silent + (CHUNK - 1) - (at + silent - 1 - chunkFrom) % CHUNK;
  n = n < chunkLeft ? n : chunkLeft;
  /* Past the last sound only silence is written (below): the song is not
   * mixed there, as the next one takes its place at the chunk's end, and
   * the voices' state, which lags behind from there, with it. (Silent at
   * its fade's end, it stays so until then: a fade out has a next song,
   * and the chunk ends by the call's end.) */
  heard = silent < n ? silent : n;
  p->switchLeft -= (int32_t)n;  /* of the switch's wait */
  /* The Amiga's channels 1 and 4 (0 and 3) go to A, 2 and 3 to B. */
  MixStreams(&p->voices[0], &p->voices[3], p->volume, intoA, heard, intoB);
  p->samplesLeft = left - n;
  FadeStreams((int8_t*)intoA, (int8_t*)intoB, heard, fade, fadeStep);
  if (heard < n) {
    KELVO_MEMSET(intoA + heard, 0, n - heard);
    KELVO_MEMSET(intoB + heard, 0, n - heard);
  }
  /* Last, and at a chunk's end (CHUNK samples, the tick's end or the
   * call's): the end of a fade out starts the next song (EndFade's work,
   * which is ARM code in IWRAM for the other formats, here without the
   * calls between the two). */
  faded = (unsigned)Clamp(fade + (int32_t)n * fadeStep, 0, 256);
  p->fade = (uint16_t)faded;
  if (faded == 0 && (n == chunkLeft || n == left || n == count))
    KelvoFadeOver(p);
  return n;
}

/* A segment of up to PAIR_SEGMENT of the call's `count` samples left (from
 * sample `at`, the fade's chunks counted from `chunkFrom`) of the song
 * fading with no sound effect: its two streams straight into the output.
 * KelvoMix8Pair calls it itself, not through MixPairSpecial, whose stack
 * frame holds the effects' stages; n is worked out here, as the fewer the
 * arguments, the fewer bytes its call takes in IWRAM. */
KELVO_ROM(MixSongPair)
static unsigned MixSongPair(KelvoPlayer* p, int8_t* a, int8_t* b, unsigned at,
                            unsigned chunkFrom, unsigned count) {
  const unsigned n = count < PAIR_SEGMENT ? count : (unsigned)PAIR_SEGMENT;
  return SongPair(p, (uint8_t*)a, (uint8_t*)b, n, at, chunkFrom, count);
}

/* A segment of up to PAIR_SEGMENT of the call's `count` samples left (from
 * sample `at` of the call, the fade's chunks counted from `chunkFrom`) with
 * sound effects, the song fading or not, or with neither playing (then
 * silence to the call's end): the song's two streams faded where it fades,
 * staged, and added with the effects. Returns the samples mixed. (A fade
 * without effects is MixSongPair's.) A fade out moves on in chunks of
 * CHUNK samples from the call's start or the tick's, as the other formats'
 * does: the next song is started at the end of the chunk in which the fade
 * reaches silence, on the same sample in every format. Only that chunk's
 * end matters (the gain moves on sample by sample whatever the chunks), so
 * the segment ends there, and at no other chunk's end. */
KELVO_ROM(MixPairSpecial)
static unsigned MixPairSpecial(KelvoPlayer* p, int8_t* a, int8_t* b, unsigned at,
                               unsigned chunkFrom, unsigned count, int playing) {
  /* worked out here rather than by the caller, which is in IWRAM: the
   * fewer its arguments, the fewer bytes its call takes there */
  unsigned n = count < PAIR_SEGMENT ? count : (unsigned)PAIR_SEGMENT;
  const int sounds = AnySound(p);
  /* The song's two streams and the effects' one, staged as far into a word
   * as the output. */
  uint32_t stages[3][PAIR_STAGED / 4 + 1];
  uint8_t* staged[3];
  unsigned k;
  if (!playing && !sounds) {
    /* Silence to the end of the call. In size_t: the two buffers' bytes
     * may pass 32 bits. */
    KELVO_MEMSET(a, 0, (size_t)count);
    KELVO_MEMSET(b, 0, (size_t)count);
    return count;
  }
  for (k = 0; k < 3; ++k)
    staged[k] = (uint8_t*)stages[k] + ((uintptr_t)a & 3u);
  n = n < PAIR_STAGED ? n : (unsigned)PAIR_STAGED;
  if (playing) {
    n = SongPair(p, staged[0], staged[1], n, at, chunkFrom, count);
  } else {
    KELVO_MEMSET(staged[0], 0, n);
    KELVO_MEMSET(staged[1], 0, n);
  }
  MixStream(&p->sfx[0], &p->sfx[1], PAIR_EFFECTS, staged[2], n);
  AddEffects(a, staged[0], staged[2], n);
  AddEffects(b, staged[1], staged[2], n);
  return n;
}

/* The handheld's mix, segment by segment: from tick to tick (or a fade's
 * chunk, or PAIR_SEGMENT samples), the song's two streams straight into the
 * output; a fade as MixSongPair mixes it; with sound effects, or silence
 * where neither plays, as MixPairSpecial mixes them. */
KELVO_FAST(KelvoMix8Pair) KELVO_SMALL void KelvoMix8Pair(KelvoPlayer* p, int8_t* a, int8_t* b,
                                                       unsigned count) {
  const unsigned total = count;
  unsigned chunkFrom = 0;  /* where the fade's chunks start */
  DropUnreadMarkers(p);
  while (count > 0) {
    unsigned n = count < PAIR_SEGMENT ? count : (unsigned)PAIR_SEGMENT;
    const unsigned at = total - count;
    int playing = !p->stopped && !p->paused;
    uint32_t left = p->samplesLeft;  /* read once: the state is in slow memory */
    if (playing && left == 0) {
      playing = NextTick(p, at);
      chunkFrom = at;
      left = p->samplesLeft;
    }
    if (!playing || AnySound(p)) {
      n = MixPairSpecial(p, a, b, at, chunkFrom, count, playing);
    } else if (p->fade != 256 || p->fadeStep != 0) {
      /* a fade without sound effects: straight to the song's streams, not
       * through MixPairSpecial's stack frame for their stages */
      n = MixSongPair(p, a, b, at, chunkFrom, count);
    } else {
      const unsigned volume = p->volume;
      n = n < left ? n : left;
      MixStreams(&p->voices[0], &p->voices[3], volume, (uint8_t*)a, n, (uint8_t*)b);
      p->samplesLeft = left - n;
    }
    a += n;
    b += n;
    count -= n;
  }
}
