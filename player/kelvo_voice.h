/* A voice: what one of the song's channels, or a sound effect, sounds, as
 * the Amiga's sound chip holds a channel: a block of sample bytes, then
 * the loop that follows it. Its states, and every move between them, are
 * here; the sequencer (kelvo_player.c) starts voices and gives them loops,
 * and the mixer (kelvo_mix.c) moves them on as it mixes them.
 *
 *                  StartVoice (a block), StartSoundVoice
 *     +--------------------------------------------+
 *     |                                            v
 *    OFF <------ StopVoice (a sound effect) ---- PLAYING ---+
 *     |                                           |   ^ ^   | NextBlock: on
 *     |                                           |   | +---+ into its loop
 *     |          NextBlock (no loop), WaitForLoop |   |
 *     | StartVoice (no block)                     v   | LatchLoop (a loop)
 *     +----------------------------------------> WAITING
 *
 * StartVoice (a note or a retrigger) and StartSoundVoice start a voice
 * afresh from any state; the sequencer calls them, LatchLoop (for each
 * cell of a row) and StopVoice. The mixer's MoveOn, MoveSilent and Advance
 * move a playing voice on and call NextBlock (or IntoLoop, given the
 * bytes it is past the block) once it is past its block (MoveSilent takes
 * a voice round the loop it is already in itself); its handheld
 * mix ends a voice's block with WaitForLoop or NextBlock too.
 * KelvoStart clears every voice to OFF, and a change of songs the song's.
 *
 * Placement: the mixer defines KELVO_VOICE_FAST(name),
 * KELVO_VOICE_CALLED(name) and KELVO_VOICE_SELDOM(name) before it
 * includes this header, to place its moves as its own code (on the
 * handheld, in IWRAM, and the seldom one in ROM: see kelvo_mix.c).
 * Elsewhere they are plain static functions, which take no room in a file
 * that does not call them. */
#ifndef KELVO_VOICE_H
#define KELVO_VOICE_H

#include "Kelvo.h"

/* KelvoVoice's `state`. */
enum {
  KELVO_VOICE_OFF = 0,      /* not started: no note since the song began
                               (nor a sound on this sound-effect voice), or
                               a sound effect stopped; a loop latched later
                               does not start it */
  KELVO_VOICE_PLAYING = 1,  /* its block sounds, and then its loop */
  KELVO_VOICE_WAITING = 2   /* started, but its block and loop are over: it
                               takes up a loop given to it later, as the
                               Amiga's sound chip does */
};

/* Always inlined, where it is called. */
#if defined(__GNUC__)
#define KELVO_INLINE __attribute__((always_inline)) inline
#else
#define KELVO_INLINE inline
#endif
/* A static function that a file including this header need not call; not
 * declared inline, so that the compiler inlines it or not as it did when
 * it was the file's own. */
#if defined(__GNUC__)
#define KELVO_VOICE_MOVE static __attribute__((unused))
#else
#define KELVO_VOICE_MOVE static inline
#endif
/* The mixer's moves: those it runs with each run of samples (which the
 * compiler inlines), and those it runs at most a few times a segment, which
 * it calls (one copy each, not inlined). */
#ifndef KELVO_VOICE_FAST
#define KELVO_VOICE_FAST(name) KELVO_VOICE_MOVE
#endif
#ifndef KELVO_VOICE_CALLED
#define KELVO_VOICE_CALLED(name) KELVO_VOICE_MOVE
#endif
/* And the one it calls about once a note (a voice into its loop). */
#ifndef KELVO_VOICE_SELDOM
#define KELVO_VOICE_SELDOM(name) KELVO_VOICE_MOVE
#endif

/* ---- The sequencer's moves ---- */

/* The bytes from `start` for `words` words, cut to the sample's data. */
KELVO_VOICE_MOVE uint32_t BlockBytes(const KelvoChannel* ch, uint32_t start, uint32_t words) {
  uint32_t bytes = 2u * words;
  if (start >= ch->sampleBytes)
    return 0;
  return bytes < ch->sampleBytes - start ? bytes : ch->sampleBytes - start;
}

/* Gives the voice the channel's loop, for when its block ends; a waiting
 * voice takes it up at once (WAITING to PLAYING). A loop of one word or
 * none plays nothing. */
KELVO_VOICE_MOVE void LatchLoop(KelvoChannel* ch, KelvoVoice* v) {
  uint32_t bytes = BlockBytes(ch, ch->loopStart, ch->loopLength);
  if (bytes <= 2) {
    v->loopData = 0;
    v->loopLength = 0;
  } else {
    v->loopData = ch->sampleData + ch->loopStart;
    v->loopLength = bytes;
  }
  if (v->state == KELVO_VOICE_WAITING && v->loopLength != 0) {
    v->data = v->loopData;
    v->length = v->loopLength;
    v->pos = 0;
    v->frac = 0;
    v->state = KELVO_VOICE_PLAYING;
  }
}

/* Starts the channel's sample from its start, as a new note or a retrigger
 * does: PLAYING its block, or WAITING where the block has no bytes, and
 * then its loop. */
KELVO_VOICE_MOVE void StartVoice(KelvoChannel* ch, KelvoVoice* v) {
  uint32_t bytes = BlockBytes(ch, ch->start, ch->length);
  v->pos = 0;
  v->frac = 0;
  if (bytes == 0) {
    v->state = KELVO_VOICE_WAITING;
  } else {
    v->data = ch->sampleData + ch->start;
    v->length = bytes;
    v->state = KELVO_VOICE_PLAYING;
  }
  LatchLoop(ch, v);
}

/* Starts `sound` (with data) on a sound effect's voice at `step` and
 * `volume`: PLAYING its first pass, which ends where its loop (clipped to
 * its bytes) ends, then the loop for ever, if it has one. */
KELVO_VOICE_MOVE void StartSoundVoice(KelvoVoice* v, const KelvoSound* sound, uint32_t step,
                                      unsigned volume) {
  const uint32_t loopStart = sound->loopStart;
  uint32_t loopLength = sound->loopLength;
  if (loopStart >= sound->length)
    loopLength = 0;
  else if (loopLength > sound->length - loopStart)
    loopLength = sound->length - loopStart;
  v->data = sound->data;
  v->length = loopLength ? loopStart + loopLength : sound->length;
  v->pos = 0;
  v->frac = 0;
  v->step = step;
  v->volume = (int32_t)(volume > 64 ? 64 : volume);
  v->loopData = sound->data + loopStart;
  v->loopLength = loopLength;
  v->state = KELVO_VOICE_PLAYING;
}

/* A sound effect stopped: OFF. */
KELVO_VOICE_MOVE void StopVoice(KelvoVoice* v) {
  v->state = KELVO_VOICE_OFF;
}

/* ---- The mixer's moves ---- */

/* value % divisor (not 0), by shifts and subtractions: a division calls
 * libgcc, which is slow on the handheld, and a position past a loop is
 * seldom many loops past it. With the fast moves, not the called ones (in
 * ARM code on the handheld): a voice on a short loop, silent or read from
 * its lane's copies of the loop, comes back within it here in most
 * segments (freedroid's AnarchyMenu1 and dreamfish-uridium2_loader about
 * 4 times a frame). */
KELVO_VOICE_FAST(Remainder) uint32_t Remainder(uint32_t value, uint32_t divisor) {
  uint32_t d = divisor;
  if (value < divisor)
    return value;
  while (d <= value >> 1)
    d <<= 1;  /* the divisor's largest multiple of a power of 2 up to value */
  for (;;) {
    if (value >= d)
      value -= d;
    if (d == divisor)
      return value;
    d >>= 1;
  }
}

/* A voice whose block is over with no loop to follow: WAITING, from the
 * start of whatever loop it is given. */
static KELVO_INLINE void WaitForLoop(KelvoVoice* voice) {
  voice->state = KELVO_VOICE_WAITING;
  voice->pos = 0;
  voice->frac = 0;
}

/* Moves the voice into its loop (or to its end: WAITING), `over` bytes
 * past its block's end. */
KELVO_VOICE_SELDOM(IntoLoop) void IntoLoop(KelvoVoice* voice, uint32_t over) {
  const uint32_t length = voice->loopLength;
  if (length == 0) {
    WaitForLoop(voice);
    return;
  }
  voice->data = voice->loopData;
  voice->length = length;
  voice->pos = Remainder(over, length);
}

/* Moves the voice into its loop (or to its end: WAITING) once its position
 * has run past the block. */
KELVO_VOICE_CALLED(NextBlock) void NextBlock(KelvoVoice* voice) {
  IntoLoop(voice, voice->pos - voice->length);
}

/* Moves a voice on by a run that ended at `fraction` (16.16, from its
 * position), into its loop or to its end when the run reached the block's
 * end. */
static KELVO_INLINE void Advance(KelvoVoice* voice, uint32_t fraction) {
  voice->pos += fraction >> 16;
  voice->frac = fraction & 0xFFFFu;
  if (voice->pos >= voice->length)
    NextBlock(voice);
}

/* Whether a voice moves on as samples are mixed: it plays, at a period. */
KELVO_VOICE_FAST(Moving) int Moving(const KelvoVoice* voice) {
  return voice->state == KELVO_VOICE_PLAYING && voice->step != 0;
}

/* Moves a voice on by `count` samples (a chunk's, at most a few hundred)
 * without mixing them: by the whole distance at once, which lands where
 * the samples one by one would, as going round a loop keeps the fraction
 * and takes off whole loops. No division: where the distance goes round
 * the loop more than once, NextBlock takes the remainder by shifts and
 * subtractions. Inlined, as it runs for each silent voice of each chunk. */
static KELVO_INLINE void MoveOn(KelvoVoice* voice, unsigned count) {
  uint64_t distance;
  if (count == 0 || !Moving(voice))
    return;
  distance = voice->frac + (uint64_t)count * voice->step;
  voice->pos += (uint32_t)(distance >> 16);
  voice->frac = (uint32_t)distance & 0xFFFFu;
  if (voice->pos >= voice->length)
    NextBlock(voice);
}

/* Moves a voice that plays silent at `step` (its own, which the caller
 * has read) on by `n` samples, as MoveOn does, for n below 2^15: in 32
 * bits, the step's whole bytes and its fraction apart (Thumb code has no
 * 64-bit product). Past its block, into its loop with the position and
 * length at hand (a silent voice on a short loop goes round it in most
 * segments, and the voice may be in slower memory); the position is
 * written once. */
KELVO_VOICE_FAST(MoveSilent) void MoveSilent(KelvoVoice* voice, uint32_t step, unsigned n) {
  const uint32_t fraction = voice->frac + n * (step & 0xFFFFu);
  const uint32_t pos = voice->pos + n * (step >> 16) + (fraction >> 16), length = voice->length;
  voice->frac = fraction & 0xFFFFu;
  if (pos < length)
    voice->pos = pos;
  else if (voice->data == voice->loopData && length == voice->loopLength)
    voice->pos = Remainder(pos - length, length);  /* round the loop it is in: as IntoLoop */
  else
    IntoLoop(voice, pos - length);
}

#endif /* KELVO_VOICE_H */
