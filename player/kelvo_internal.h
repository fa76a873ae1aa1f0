/* Shared between the player's sequencer and its mixer. The mixer drives
 * time: it calls the sequencer's tick (KelvoStartTick) as the samples of
 * each tick begin, and then moves its voices on to the tick's periods and
 * volumes; the sequencer never calls into the mixer. */
#ifndef KELVO_INTERNAL_H
#define KELVO_INTERNAL_H

#include "Kelvo.h"
#include "kelvo_voice.h"  /* the voices' states and moves */

#include <stddef.h>

/* The one function of the C library the player uses; the compiler's own
 * where it has one, so that a freestanding build needs no string.h. */
#if defined(__GNUC__)
#define KELVO_MEMSET __builtin_memset
#else
#include <string.h>
#define KELVO_MEMSET memset
#endif

/* A condition the compiler checks: an array of -1 bytes where it fails. In
 * C99 and C++ alike, with no warning where the name goes unused. */
#define KELVO_CHECK(name, condition) typedef char kelvo_check_##name[(condition) ? 1 : -1]

/* A constant table's entries F(from), F(from + 1), ...: 4, 16 or 32 of
 * them, worked out by the compiler from F (the player's tables of
 * reciprocals hold no typed-in numbers). */
#define KELVO_TABLE4(F, from) F(from), F((from) + 1), F((from) + 2), F((from) + 3)
#define KELVO_TABLE16(F, from)                                            \
  KELVO_TABLE4(F, from), KELVO_TABLE4(F, (from) + 4), KELVO_TABLE4(F, (from) + 8), \
      KELVO_TABLE4(F, (from) + 12)
#define KELVO_TABLE32(F, from) KELVO_TABLE16(F, from), KELVO_TABLE16(F, (from) + 16)

/* The most rows a song of `orders` order positions reads before its end,
 * from KelvoStart or KelvoJump (or, looping, from its last end): 16 for
 * each row of its order positions, as many as a pattern loop of E6F over
 * each pattern plays (see GoneOnBefore). Only loops nested in loops, or
 * loops that run for ever and slip past the small record, come to it. */
#define KELVO_MAX_ROWS(orders) ((uint32_t)(orders) * 64u * 16u)

/* And the most ticks: a row lasts at most 31 ticks (F1F), repeated at most
 * 16 times (EEF). A tick lasts at most 2.5 / 32 seconds (F20). */
#define KELVO_MAX_TICKS(orders) (KELVO_MAX_ROWS(orders) * 31u * 16u)

/* KelvoPlayer's `stopped`. The mixer and the functions of Kelvo.h read it
 * as a truth value: only the tick that reads an F00 sees KELVO_SONG_AT_F00,
 * which it turns into one of the others before it returns. */
enum {
  KELVO_SONG_PLAYS = 0,    /* the song plays on (or holds still, paused) */
  KELVO_SONG_STOPPED = 1,  /* nothing more plays: the song's end, KelvoStop,
                              or no song */
  KELVO_SONG_AT_F00 = 2    /* the row just read holds an F00: the tick ends
                              the song there */
};

/* Adds `count` samples of `voice` at its volume to `acc`, moving the voice
 * on by as much, through its loop or to its end: the stereo mix, a voice at
 * a time. The mono mix gives the same sums in its own way, and the tests
 * hold it to this one. */
void KelvoMixVoice(KelvoVoice* voice, int32_t* acc, unsigned count);

/* Runs the next tick of the song, which begins at sample `offset` of the
 * mix call's buffer (where its markers are placed), and sets the samples it
 * lasts; leaves the channels' periods and volumes for the tick in their
 * outPeriod and outVolume, for the mixer's voices to take up. Leaves the
 * player stopped at the song's end (unless it loops). The mixer calls it,
 * at each tick's first sample. Returns the channels (bit c for channel c)
 * whose period or volume the tick may have changed: the others' voices
 * have theirs already, once they took up those of the tick before. */
enum { KELVO_ALL_CHANNELS = (1u << KELVO_CHANNELS) - 1u };
unsigned KelvoStartTick(KelvoPlayer* player, unsigned offset);

/* The samples a tick lasts at `rate` (KELVO_MIN_RATE to KELVO_MAX_RATE) and
 * `bpm` (32 to 255): rate x 2.5 / bpm, as whole samples and a 32-bit
 * fraction rounded up, worked out without a division. */
void KelvoTickLength(uint32_t rate, unsigned bpm, uint32_t* length, uint32_t* fraction);

/* A song's fade has run its course: a fade out goes on to the next song,
 * which is started at once but stays silent, its voices off, until its
 * first tick, at the switch's wait's end (rateSwitchWait samples after the
 * switch, of which switchLeft are left); the wait's end (the fade at 0 with
 * no step) starts its fade in, with the first tick next; a fade in is
 * over. */
void KelvoFadeOver(KelvoPlayer* player);

/* A fade out moves on in chunks of this many samples, counted from the
 * call's start or the tick's, in every format: the next song is started
 * at the end of the chunk in which the old one reaches silence. */
enum { KELVO_FADE_CHUNK = 64 };

/* The voices take the periods and volumes of the tick just run, as the
 * mixer has them do after each KelvoStartTick (there, within its call of
 * the tick: on the handheld Thumb code in ROM, as it runs seldom). */
void KelvoUpdateVoices(KelvoPlayer* player);

#endif /* KELVO_INTERNAL_H */
