/* kelvo_gba.h: plays a Kelvo song on the Game Boy Advance through Direct
 * Sound A.
 *
 * The driver uses timer 0 (the sample clock) and DMA channel 1 (which feeds
 * FIFO A), and nothing else: no interrupt of its own, no other timer or DMA
 * channel. It mixes one frame of samples at a time into a double buffer; at
 * each VBlank the buffer mixed last starts playing and the other one becomes
 * free for the next mix.
 *
 * The game keeps its interrupt table and calls the driver from it:
 *
 *   KelvoGbaInit(KELVO_GBA_DEFAULT_RATE);   once, at start-up
 *   KelvoGbaStart(&gSong);                   whenever a song is to play
 *
 *   in the game's VBlank interrupt handler, early:
 *     KelvoGbaVBlank();
 *   once per frame in the main loop, any time after that VBlank:
 *     KelvoGbaMix();
 *
 * Build the player's kelvo_mix.c, which runs for every sample, as ARM code
 * and place it in IWRAM (examples/gba/gba.ld does both); kelvo_player.c runs
 * once per tick and this driver once per frame, so they may stay in ROM as
 * Thumb code. KelvoGbaMix uses about 2 KiB of the stack while it runs. */
#ifndef KELVO_GBA_H
#define KELVO_GBA_H

#include "Kelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rates the driver plays at: each has a whole number of samples per
 * frame (176, 224, 304, 352, 448 and 528). */
enum {
  KELVO_GBA_DEFAULT_RATE = 18157,
  KELVO_GBA_CYCLES_PER_FRAME = 280896
};

/* The largest rate a build supports sets the size of the double buffer:
 * define KELVO_GBA_MAX_RATE to one of the rates above when compiling
 * kelvo_gba.c to save memory. */
/* KELVO_GBA_DATA_SECTION, when defined to the name of an EWRAM .bss
 * section (the demo's gba.ld calls its own .ewram_bss), places the double
 * buffer and the player's state there, 2,136 bytes at 18,157 Hz, rather
 * than with the driver's other data in .bss (IWRAM in most linker
 * scripts). The demo ROM does so: it leaves the player under 4 KiB of
 * IWRAM for about 0.3% more of a frame. */
#ifndef KELVO_GBA_MAX_RATE
#define KELVO_GBA_MAX_RATE 31536
#endif
/* Timer 0's period at `rate`: the whole cycles from one sample to the next. */
#define KELVO_GBA_CYCLES_PER_SAMPLE(rate) (16777216 / (rate))
#define KELVO_GBA_SAMPLES_PER_FRAME(rate) \
  (KELVO_GBA_CYCLES_PER_FRAME / KELVO_GBA_CYCLES_PER_SAMPLE(rate))

/* Sets up Direct Sound A, timer 0 and DMA1 at `rate` and plays silence from
 * the next VBlank on. Returns the samples mixed per frame, or 0 (and does
 * nothing) for a rate that is not one of the above or is above
 * KELVO_GBA_MAX_RATE. Stops any song and sound; from then on sound effects
 * play on KelvoGbaPlayer(), with a song or without one. */
unsigned KelvoGbaInit(unsigned rate);

/* Starts `song` from its beginning; it is heard from the second VBlank after
 * the next mix. Returns 1, or 0 when the player refuses the song (it then
 * plays silence). The song does not loop unless KelvoSetLoop is called on
 * KelvoGbaPlayer(). */
int KelvoGbaStart(const KelvoSong* song);

/* Stops the song: the next mixes are silence, but for sound effects, which
 * play on. */
void KelvoGbaStop(void);

/* From the game's VBlank interrupt handler: restarts DMA1 on the buffer
 * mixed last. Short, and safe to call before KelvoGbaInit. */
void KelvoGbaVBlank(void);

/* Once per frame, after the VBlank call: mixes the next frame of samples
 * (the song's ticks run in here). It must end before the next VBlank. A
 * second call in the same frame does nothing; after a frame with none, the
 * frame before plays again. */
void KelvoGbaMix(void);

/* The player playing the song, for KelvoGetPosition, KelvoGetChannel,
 * KelvoEnded, KelvoSetLoop and the sound effects. */
KelvoPlayer* KelvoGbaPlayer(void);

#ifdef __cplusplus
}
#endif

#endif /* KELVO_GBA_H */
