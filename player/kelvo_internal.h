/* Shared between the player's sequencer and its mixer. */
#ifndef KELVO_INTERNAL_H
#define KELVO_INTERNAL_H

#include "Kelvo.h"

#include <stddef.h>

/* The one function of the C library the player uses; the compiler's own
 * where it has one, so that a freestanding build needs no string.h. */
#if defined(__GNUC__)
#define KELVO_MEMSET __builtin_memset
#else
#include <string.h>
#define KELVO_MEMSET memset
#endif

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

enum {
  KELVO_VOICE_OFF = 0,      /* nothing started since the song began */
  KELVO_VOICE_PLAYING = 1,  /* data sounds */
  KELVO_VOICE_WAITING = 2   /* started, but its block and loop are over: it
                               takes up a loop given to it later, as the
                               Amiga's sound chip does */
};

/* Adds `count` samples of `voice` at its volume to `acc`, moving the voice
 * on by as much, through its loop or to its end: the stereo mix, a voice at
 * a time. The mono mix gives the same sums in its own way, and the tests
 * hold it to this one. */
void KelvoMixVoice(KelvoVoice* voice, int32_t* acc, unsigned count);

/* Runs the next tick of the song, which begins at sample `offset` of the
 * mix call's buffer (where its markers are placed), and sets the samples it
 * lasts; the voices take its periods and volumes. Leaves the player stopped
 * at the song's end (unless it loops). */
void KelvoStartTick(KelvoPlayer* player, unsigned offset);

/* The voices take the periods and volumes of the tick just run. Once a
 * tick, with the mixer: on the handheld in fast memory, as ARM code, which
 * has the 64-bit multiplication that takes the place of a new period's
 * division (Thumb code has none). */
void KelvoUpdateVoices(KelvoPlayer* player);

/* A song's fade has run its course: a fade out goes on to the next song,
 * which then fades in; a fade in is over. */
void KelvoFadeOver(KelvoPlayer* player);

/* The tick just started, whose first sample is at `offset`, ended the song
 * as it faded out: the next song begins there, with its first tick.
 * Returns 1 when it plays. In the sequencer, as it happens seldom. */
int KelvoEndedFading(KelvoPlayer* player, unsigned offset);

#endif /* KELVO_INTERNAL_H */
