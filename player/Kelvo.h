/* Kelvo.h: the Kelvo player, a ProTracker 2.3 replayer for the module data
 * that kelvo writes to "ModData.h", and the two record types that the
 * generated header defines its tables with.
 *
 * A game compiles the player's C files (kelvo_player.c and kelvo_mix.c) and,
 * in one file of its own, includes its ModData.h and makes a KelvoSong of it:
 *
 *   #include "ModData.h"
 *   KELVO_DEFINE_SONG(gSong);
 *
 * then, with KELVO_DECLARE_SONG(gSong) in other files, plays it anywhere:
 *
 *   static KelvoPlayer player;
 *   KelvoStart(&player, &gSong, 18157);
 *   KelvoMix8(&player, buffer, 304);    (as often as the sound needs)
 *   if (KelvoEnded(&player)) ...
 *
 * A program with several songs gives each a file of its own: see
 * KELVO_SONG_NAME below.
 *
 * The player allocates nothing, uses no floating point and keeps all of its
 * state in the KelvoPlayer, so two players can run side by side. Its fields
 * are not part of the interface: use the functions below. */
#ifndef KELVO_PLAYER_H
#define KELVO_PLAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One sample slot. dModSmpTable holds one per slot from the first up to the
 * last one with data. The types are those of the platform header's u16, u8
 * and s8, spelled so that this header needs nothing included before it. */
typedef struct {
  uint16_t length;      /* in 16-bit words: the data has 2 x length bytes */
  uint8_t finetune;     /* the module's finetune byte; its low nibble,
                           signed (8 to 15 mean -8 to -1), is the finetune */
  uint8_t volume;       /* 0 to 64 */
  uint16_t loopStart;   /* in words */
  uint16_t loopLength;  /* in words; 0 or 1 means no loop */
  const int8_t* data;   /* the sample bytes, or 0 for a slot without data */
} ST_SAMPLE_HEADER;

/* The whole module: dModTable. */
typedef struct {
  const ST_SAMPLE_HEADER* sampleTable;  /* dModSmpTable */
  const uint8_t* orderTable;            /* dModOrderTable: pattern numbers */
  const uint8_t* const* patternTable;   /* dModPatternTable: 1,024 bytes each,
                                           64 rows x 4 channels x (note,
                                           sample, effect, parameter) */
  uint8_t songLength;                   /* entries of orderTable */
  struct {
    uint8_t patternCount;               /* entries of patternTable */
    uint8_t reserved1;                  /* written as 0 */
    uint8_t reserved2;                  /* written as 0 */
  } info;
} ST_MOD_HEADER;

/* What a game passes to play a song: the module and the number of entries of
 * its sample table. The player reads no entry past that count. */
typedef struct KelvoSong {
  const ST_MOD_HEADER* module;
  unsigned sampleCount;
} KelvoSong;

/* A KelvoSong of the ModData.h included in the same file. An empty sample
 * table (a module without sample data) gives a count of 0. */
#define KELVO_SONG_INIT                                                \
  {                                                                    \
    &dModTable, (unsigned)(sizeof dModSmpTable / sizeof dModSmpTable[0]) \
  }

/* Several songs in one program. Each song's ModData.h goes into a file of
 * its own, whose tables stay private to that file, and the file exports one
 * KelvoSong under a name of the game's choosing. The whole file is
 *
 *   #define KELVO_SONG_NAME titleMusic
 *   #include "ModData.h"
 *   #include "Kelvo.h"
 *
 * in C or C++, with nothing before or after; any other file declares the
 * song with KELVO_DECLARE_SONG(titleMusic); (that is, extern const
 * KelvoSong titleMusic;, with C linkage in C++). ModData.h includes this
 * header after its platform header and before its tables: there, with
 * KELVO_SONG_NAME defined, kelvo_song_name.h (included at the end of this
 * file, and installed beside it) gives the tables internal linkage, and the
 * second include ends that and defines the song. */
#ifdef __cplusplus
#define KELVO_DECLARE_SONG(name) extern "C" const KelvoSong name
#else
#define KELVO_DECLARE_SONG(name) extern const KelvoSong name
#endif

/* Declares and defines the song `name` of the ModData.h included before it
 * in the same file. */
#define KELVO_DEFINE_SONG(name) \
  KELVO_DECLARE_SONG(name);     \
  const KelvoSong name = KELVO_SONG_INIT

enum {
  KELVO_CHANNELS = 4,
  KELVO_MIN_RATE = 1000,   /* mixing rates KelvoStart accepts, in Hz */
  KELVO_MAX_RATE = 65535,
  KELVO_SFX_VOICES = 2,    /* sound effects at once, beside the music */
  KELVO_FULL_VOLUME = 256, /* KelvoSetVolume's scale */
  KELVO_EVENT_QUEUE = 8    /* markers kept from one mix call to be read */
};

/* The player. A game owns each one (a static KelvoPlayer, say) and passes
 * it to the functions below, which are the whole interface: its fields, at
 * the end of this file, are the player's own. */
typedef struct KelvoPlayer KelvoPlayer;

/* ---- Playing ---- */

/* A KelvoPlayer of all zero bytes, never started (a static one before the
 * game's first KelvoStart), may be passed to every function below: it mixes
 * silence, reads as ended, answers each query as a player with nothing
 * playing, and takes no song control and no sound effect (the calls return
 * 0), as no rate is known until KelvoStart, with or without a song, sets
 * one. */

/* Starts `song` from its first row at `mixRate` samples per second (from
 * KELVO_MIN_RATE to KELVO_MAX_RATE). Returns 1, or 0 (and the player stays
 * silent) when the song or the rate cannot be played. The song's tables are
 * used in place and must outlive the player's use of them. A null `song`
 * starts the player with no song: it mixes silence, over which sound
 * effects play, and reads as ended; this returns 1 for a rate it takes. */
int KelvoStart(KelvoPlayer* player, const KelvoSong* song, unsigned mixRate);

/* Mixes the next `count` samples, mono: signed 8-bit, the handheld's Direct
 * Sound format, or signed 16-bit. After the song has ended (and it does not
 * loop) the samples are silence. */
void KelvoMix8(KelvoPlayer* player, int8_t* out, unsigned count);
void KelvoMix16(KelvoPlayer* player, int16_t* out, unsigned count);

/* The same as stereo pairs, left then right, in the Amiga's layout: channels
 * 0 and 3 on the left, 1 and 2 on the right. */
void KelvoMix16Stereo(KelvoPlayer* player, int16_t* out, unsigned frames);

/* The handheld's mix: the next `count` samples of the two signed 8-bit
 * streams that Direct Sound A and B play, which the hardware adds (mono) or
 * plays left and right (stereo, the Amiga's layout). `a` holds channels 0
 * and 3, `b` channels 1 and 2, each channel at floor(sample x volume /
 * 128), its volume scaled by the song's first, (volume x song volume) >> 8,
 * so two always fit in a byte; the sound effects go into both at half that
 * level, floor((sample + 128) x volume / 256) - volume / 2 each, and only
 * then is a sum clamped. A fade scales the song's part of each sample,
 * (part x fade) >> 8. The song moves on as in the other formats: after
 * each call the player's state is theirs, byte for byte. */
void KelvoMix8Pair(KelvoPlayer* player, int8_t* a, int8_t* b, unsigned count);

/* At the song's end: 1 to play on from where the song goes back to, 0 (the
 * default) to stop. */
void KelvoSetLoop(KelvoPlayer* player, int loop);

/* Nonzero once the song has reached its end: it has stopped, or looped. The
 * end is an F00 effect, or the moment play is about to go on from a row in
 * the state it has gone on from there before: the same order position and
 * row, and while a pattern loop runs, the same loop counts and starts. From
 * there it would go round the same way for ever. So a pattern loop's
 * repeats are not the end, and a loop that can never finish ends the song.
 * Before its end a song reads at most 16 rows for each row of its order
 * positions: 1,024 for each position. */
int KelvoEnded(const KelvoPlayer* player);

/* ---- Song control ---- */

/* Stops the song: it falls silent and stays so (until KelvoJump or a new
 * song). Sound effects play on. */
void KelvoStop(KelvoPlayer* player);

/* Holds the song where it is, silent, and lets it go on. Sound effects play
 * on while it is paused. */
void KelvoPause(KelvoPlayer* player);
void KelvoResume(KelvoPlayer* player);

/* Goes on at the first row of order position `order` from the next sample,
 * as a position jump would: the notes playing ring on into it. Also plays
 * on a song that had ended or was stopped. Returns 0, changing nothing, for
 * a position past the song. */
int KelvoJump(KelvoPlayer* player, unsigned order);

/* The song's volume, 0 (silent) to KELVO_FULL_VOLUME (as mixed, the
 * default). Sound effects keep their own. */
void KelvoSetVolume(KelvoPlayer* player, unsigned volume);

/* Changes to `song` without a click: the song playing fades out over about
 * 4 ms, then there is silence until one sample short of a handheld frame
 * (16.7 ms) after the call, and then `song` starts from its first row,
 * fading in over about 4 ms. (On the handheld the old song's fade out, the
 * new song's start and its first row's first tick then fall in one frame,
 * its mix and fade in in the next.) Below about 5 kHz, where the fade out
 * to the end of its mixing chunk may outlast that, the first row comes 64
 * samples past the fade out's length (from full volume) instead. The wait
 * is counted in the samples mixed: a pause holds it. Called while nothing
 * sounds (paused, stopped, or at the song's end), it starts `song` at once,
 * with no fade, and plays it (a pause ends); called again while fading out
 * or waiting, it takes the last song, the wait counted from the last call.
 * KelvoStop and KelvoJump end a switch under way (KelvoJump within the new
 * song once its wait has begun). The rate, the loop choice, the volume and
 * the sound effects stay. Returns 0, and keeps the song playing, when
 * `song` cannot be played. */
int KelvoSwitchSong(KelvoPlayer* player, const KelvoSong* song);

/* ---- Sound effects ----
 *
 * Up to KELVO_SFX_VOICES sounds play over the music, each a block of signed
 * 8-bit sample bytes: a slot of a song's table or the game's own array. */

typedef struct KelvoSound {
  const int8_t* data;   /* the sample bytes */
  uint32_t length;      /* how many, from data */
  uint32_t loopStart;   /* in bytes from data */
  uint32_t loopLength;  /* in bytes; 0 plays the sound once */
  uint32_t rate;        /* the bytes a second it was recorded at, for
                           KelvoPlaySoundAtRate(player, &sound, sound.rate,
                           volume); 0 for a sound played by period, as a
                           song's slot is */
} KelvoSound;

/* The sound of slot `slot` (0 to 30) of `song`'s sample table, with its
 * loop. Returns 0, and an empty sound, for a slot past the table or
 * without data. */
int KelvoSoundOfSlot(const KelvoSong* song, unsigned slot, KelvoSound* sound);

/* Plays `sound` at Amiga period `period` (428 is C-2; from 1 up) or at
 * `hz` sample bytes a second (at most 65,535 bytes a sample: any faster
 * plays at that), at volume 0 to 64, on a free voice or, with none free,
 * the one started longest ago. Returns the sound's handle, or 0 when there
 * is nothing to play (no data, no period, or a player never started:
 * KelvoStart with or without a song sets the rate). The sound's bytes must
 * outlive its playing. */
int KelvoPlaySound(KelvoPlayer* player, const KelvoSound* sound,
                   unsigned period, unsigned volume);
int KelvoPlaySoundAtRate(KelvoPlayer* player, const KelvoSound* sound,
                         unsigned hz, unsigned volume);

/* Stops the sound of `handle`; nothing when it has ended (its voice may be
 * playing another sound by then, which goes on). */
void KelvoStopSound(KelvoPlayer* player, int handle);

/* Nonzero while the sound of `handle` plays. */
int KelvoSoundPlaying(const KelvoPlayer* player, int handle);

/* ---- Looking at the state ---- */

typedef struct KelvoPosition {
  unsigned order;  /* order position of the row in play */
  unsigned row;    /* 0 to 63 */
  unsigned tick;   /* the tick of that row run last, from 0; a pattern
                      delay's repeats go on counting */
  unsigned speed;  /* ticks per row */
  unsigned bpm;
} KelvoPosition;

void KelvoGetPosition(const KelvoPlayer* player, KelvoPosition* position);

typedef struct KelvoChannelState {
  int slot;          /* the slot of the sample the channel plays, 0 to 30,
                        or -1 before any: the last slot named with sample
                        data, other than by a tone portamento */
  unsigned volume;   /* 0 to 64, as applied on the last tick */
  unsigned period;   /* the Amiga period applied, or 0 for none (also
                        while the channel has no sample) */
  int playing;       /* nonzero while the channel plays sample data */
} KelvoChannelState;

void KelvoGetChannel(const KelvoPlayer* player, unsigned channel,
                     KelvoChannelState* state);

/* Samples left until the next tick begins; 0 means the next sample mixed
 * begins one. Mixing one sample and then this many runs exactly one tick. */
unsigned KelvoSamplesLeftInTick(const KelvoPlayer* player);

/* ---- Music events ----
 *
 * E8x in a pattern, which ProTracker 2.3 plays as nothing, is a marker: the
 * song tells the game it has reached a place (a beat to flash on, the end of
 * an intro). Each time a row with one is played, the marker is queued with
 * where its row began in the samples being mixed. After each mix call,
 * KelvoNextEvent hands the game that call's markers, oldest first (in a row,
 * channel by channel from the first). A mix call starts the queue afresh:
 * markers not read by then, and those past the KELVO_EVENT_QUEUE a call
 * holds, are dropped and counted. */

typedef struct KelvoEvent {
  unsigned order;    /* order position of the marker's row */
  unsigned row;      /* 0 to 63 */
  unsigned channel;  /* 0 to 3 */
  unsigned value;    /* the x of E8x, 0 to 15 */
  unsigned offset;   /* the sample of the buffer just mixed where the row's
                        first tick began, from 0 */
} KelvoEvent;

/* Takes the oldest marker of the last mix call not yet read into `event`
 * and returns 1; returns 0 when none is left. */
int KelvoNextEvent(KelvoPlayer* player, KelvoEvent* event);

/* The markers dropped since KelvoStart (a change of songs goes on
 * counting): those that did not fit in a call's queue, or that were left
 * unread when the next call began. */
unsigned KelvoEventsDropped(const KelvoPlayer* player);

/* ---- The player's state ----
 *
 * Private: the structs below are here only so that a game can own its
 * KelvoPlayer (the player allocates nothing). A game reads and changes them
 * through the functions above alone. */

/* One channel's output, as the Amiga's sound chip holds it: the block of
 * sample bytes playing now and the loop that follows it. */
typedef struct KelvoVoice {
  const int8_t* data;      /* the block playing now */
  uint32_t length;         /* its bytes */
  uint32_t pos;            /* the byte playing, below length */
  uint32_t frac;           /* the fraction of pos, 16 bits */
  uint32_t step;           /* bytes per output sample, 16.16; 0: no period */
  int32_t volume;          /* 0 to 64 */
  const int8_t* loopData;  /* the loop taken at the end of the block */
  uint32_t loopLength;     /* its bytes; 0 when there is none */
  uint8_t state;           /* off, playing, or waiting for a loop (the
                              values are in kelvo_voice.h) */
  uint16_t period;         /* the period `step` was worked out for */
} KelvoVoice;

/* One channel of the sequencer. Offsets and lengths follow ProTracker's:
 * start and loopStart in bytes from the slot's data, length and loopLength
 * in words, with no bound until the voice is started. The bytes come
 * first, then the 16-bit fields, then the 32-bit ones: Thumb code reaches
 * a byte up to 31 bytes in, a 16-bit field up to 62 and a 32-bit one up
 * to 124 with one instruction. */
typedef struct KelvoChannel {
  uint8_t note, sample, effect, param;  /* the cell in play */
  uint8_t volume;                       /* 0 to 64 */
  uint8_t outVolume;                    /* the volume applied this tick */
  uint8_t finetune;                     /* 0 to 15 */
  uint8_t portaSpeed, portaUp;
  uint8_t vibratoCmd, vibratoPos, tremoloCmd, tremoloPos;
  uint8_t waveControl, glissando;
  uint8_t offsetParam;                  /* the last 9xx parameter */
  uint8_t loopRow, loopCount;           /* pattern loop, E6x */
  int16_t slot;                         /* the slot of the sample; -1 none */
  uint16_t length;
  uint16_t loopLength;
  uint16_t period;                      /* the note's period */
  uint16_t wantedPeriod;                /* tone portamento target; 0 none */
  uint16_t outPeriod;                   /* the period applied this tick */
  const int8_t* sampleData;             /* the slot's bytes, or 0 */
  uint32_t sampleBytes;                 /* how many there are */
  uint32_t start;
  uint32_t loopStart;
} KelvoChannel;

/* Where play went on from while a pattern loop ran: the order position,
 * the row, and the loops' state, which with them decides where play goes
 * from there: each channel's loop count (a nibble each, channel 0 in the
 * low nibble of counts[0]) and the row its loop goes back to. */
typedef struct KelvoLoopMark {
  uint8_t order, row;
  uint8_t counts[2];
  uint8_t starts[KELVO_CHANNELS];
} KelvoLoopMark;

enum {
  KELVO_LOOP_MARKS = 8,   /* loop states kept while loops run */
  KELVO_LOOP_ORDERS = 2   /* order positions whose rows are kept per state */
};

/* A marker (E8x) reached in the samples of the mix call under way. */
typedef struct KelvoMarker {
  uint8_t order, row, channel, value;
  uint32_t offset;           /* the sample of that call's buffer where the
                                marker's tick began */
} KelvoMarker;

struct KelvoPlayer {
  const ST_MOD_HEADER* module;
  unsigned sampleCount;
  uint32_t rate;
  uint32_t clockStep;        /* Amiga clock / rate, 16.16: step = this / period */
  uint8_t songLength;        /* at most 128 */
  uint8_t speed, bpm;
  uint8_t loopsMayRun;       /* a pattern loop may run: set by E6x, cleared
                                by the first row read without one */
  uint16_t tick;             /* the tick run last, counted from the row's
                                start, on through a pattern delay's repeats */
  uint8_t nextTick;          /* the tick to run next, within one repeat */
  uint8_t songPos;           /* order position of the next row to read */
  uint8_t patternPos;        /* the next row to read */
  uint8_t playingOrder, playingRow;
  uint8_t breakPos, breakFlag, jumpFlag;
  uint8_t delayTime, delayTime2;  /* pattern delay, EEx */
  uint8_t loop;              /* 1: loop at the song's end; 0: stop */
  uint8_t ended;             /* the song has reached its end (and stopped,
                                unless it loops) */
  uint8_t stopped;           /* nonzero: nothing more plays (the values
                                are in kelvo_internal.h) */
  uint32_t samplesLeft;      /* samples left in the current tick (in a
                                switch's wait, of the wait) */
  uint32_t tickLength;       /* whole samples per tick at the BPM */
  uint32_t tickFraction;     /* and the fraction, 32 bits */
  uint32_t tickCarry;        /* the fractions run up so far */
  KelvoChannel channels[KELVO_CHANNELS];
  KelvoVoice voices[KELVO_CHANNELS];
  uint8_t paused;            /* the song holds still; effects play on */
  uint16_t volume;           /* the song's, 0 to KELVO_FULL_VOLUME */
  uint16_t fade;             /* the song's fade gain, 0 to 256 */
  int8_t fadeStep;           /* per sample: below 0 out, above 0 in; 0
                                with the fade at 0 is a switch's wait */
  const KelvoSong* nextSong; /* taken up once the fade out is over */
  /* Last, as a change of songs keeps them: */
  KelvoVoice sfx[KELVO_SFX_VOICES];
  uint16_t sfxSerial[KELVO_SFX_VOICES];  /* counts the sounds per voice */
  uint32_t sfxStarted[KELVO_SFX_VOICES]; /* when each was started */
  uint32_t sfxCount;         /* sounds started so far */
  /* Worked out from the rate once, for a change of songs, which keeps it:
   * clockStep, the tick's length at the starting 125 BPM, and the fade's
   * step. */
  uint32_t rateClockStep;
  uint32_t startTickLength, startTickFraction;
  int8_t rateFadeStep;
  uint16_t rateSwitchWait;   /* samples from a switch to the new song's
                                first row (see KelvoSwitchSong) */
  /* The markers of the mix call under way, which a change of songs within
   * it keeps too: */
  KelvoMarker markers[KELVO_EVENT_QUEUE];
  uint8_t markerCount;       /* queued in this call */
  uint8_t markerRead;        /* handed to the game by KelvoNextEvent */
  uint32_t tickOffset;       /* where the last first tick of a row began
                                in the call's buffer (its markers') */
  uint32_t markersDropped;   /* markers the game never got, since the start */
  /* The record that finds the song's end (see KelvoEnded), set afresh
   * whenever a song starts or jumps. Last, as the largest part: the fields
   * before it stay near the start, where the mixer's code reaches them in
   * fewer instructions. */
  uint8_t visited[128][8];   /* rows gone on from while no loop ran, per
                                order position */
  KelvoLoopMark loopMarks[KELVO_LOOP_MARKS];  /* while loops run: the state
                                after each change of theirs, the last ones */
  uint8_t loopMarkCount;     /* how many it holds */
  uint8_t loopMarkNext;      /* the one to write next */
  uint8_t loopOrders[KELVO_LOOP_ORDERS];     /* and the rows gone on from */
  uint8_t loopRows[KELVO_LOOP_ORDERS][8];    /* since the last change */
  uint8_t loopOrderCount;    /* order positions of those, or one more when
                                they did not fit */
  KelvoLoopMark loopCheck;   /* and a state of those rows, renewed after
                                1, 2, 4, 8 ... rows, which catches play
                                coming round past the rest */
  uint16_t loopCheckRows;    /* rows from one renewal to the next */
  uint16_t loopCheckCount;   /* rows since the last */
  uint32_t rowsLeft;         /* rows the song may still read */
  /* Of a switch's rateSwitchWait samples, those left while the old song
   * fades out. Last, so that no field before it moves. */
  int32_t switchLeft;
};

#ifdef __cplusplus
}
#endif

#endif /* KELVO_PLAYER_H */

/* A song's file (see KELVO_SONG_NAME above): kelvo_song_name.h keeps the
 * tables private to it and defines the song. Outside the include guard, as
 * it acts on each include. */
#ifdef KELVO_SONG_NAME
#include "kelvo_song_name.h"
#endif
