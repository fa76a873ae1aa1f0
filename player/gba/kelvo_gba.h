/* kelvo_gba.h: plays Kelvo songs and sound effects on the Game Boy Advance
 * through Direct Sound A and B, in mono or in stereo.
 *
 * The driver uses timer 0 (the sample clock for both FIFOs) and DMA
 * channels 1 and 2 (which feed FIFO A and FIFO B), and nothing else: no
 * interrupt of its own, no other timer or DMA channel. FIFO A plays
 * channels 1 and 4, FIFO B channels 2 and 3 (KelvoMix8Pair): in mono both
 * go to both sides and the hardware adds them; in stereo A is the left, as
 * on the Amiga, and B the right. The driver mixes one frame of samples at a
 * time into a double buffer; at each VBlank the buffers mixed last start
 * playing and the others become free for the next mix.
 *
 *   KelvoGbaInit(KELVO_GBA_DEFAULT_RATE, KELVO_GBA_MONO);   at start-up
 *   KelvoGbaStart(&gSong);                   whenever a song is to play
 *   KelvoPlaySoundAtRate(KelvoGbaPlayer(), &jump, jump.rate, 64);
 *                                            a sound effect, song or none
 *
 *   at each VBlank, early in the interrupt handler:
 *     KelvoGbaVBlank();
 *   once per frame in the main loop, any time after that VBlank:
 *     KelvoGbaMix();
 *     then KelvoNextEvent(KelvoGbaPlayer(), &event) for the markers
 *
 * The installed start-up code (crt0.s) calls KelvoGbaInterrupt, whose
 * default calls KelvoGbaVBlank; a game with interrupts of its own defines
 * KelvoGbaInterrupt and calls KelvoGbaVBlank from it.
 *
 * The player's kelvo_mix.c, whose loops run for every sample, makes them
 * ARM code in IWRAM (sections named .iwram_code.*, which the installed
 * gba.ld places there) and keeps their framing, which runs a few times a
 * frame, in ROM as Thumb code; kelvo_player.c runs once per tick and this
 * driver once per frame, so they stay in ROM as Thumb code too. The
 * installed packages (CMake's kelvo::gba, make's KELVO_GBA_OBJECTS) build
 * all of it at -O2 whatever the game's flags. KelvoGbaMix uses about
 * 2.3 KiB of the stack while it runs. */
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

/* KelvoGbaInit's modes. */
enum { KELVO_GBA_MONO = 0, KELVO_GBA_STEREO = 1 };

/* The largest rate a build supports sets the size of the double buffer:
 * define KELVO_GBA_MAX_RATE to one of the rates above when compiling
 * kelvo_gba.c to save memory. */
/* KELVO_GBA_DATA_SECTION, when defined to the name of an EWRAM .bss
 * section (the demo's gba.ld calls its own .ewram_bss), places the double
 * buffer and the player's state there, 2,928 bytes at 18,157 Hz, rather
 * than with the driver's other data in .bss (IWRAM in most linker
 * scripts). The demo ROM does so: it leaves the player under 4 KiB of
 * IWRAM for about 0.4% more of a frame. */
#ifndef KELVO_GBA_MAX_RATE
#define KELVO_GBA_MAX_RATE 31536
#endif
/* Timer 0's period at `rate`: the whole cycles from one sample to the next. */
#define KELVO_GBA_CYCLES_PER_SAMPLE(rate) (16777216 / (rate))
#define KELVO_GBA_SAMPLES_PER_FRAME(rate) \
  (KELVO_GBA_CYCLES_PER_FRAME / KELVO_GBA_CYCLES_PER_SAMPLE(rate))

/* Sets up Direct Sound A and B, timer 0, DMA1 and DMA2 at `rate`, in
 * `mode` (KELVO_GBA_MONO or KELVO_GBA_STEREO), and plays silence from the
 * next VBlank on, over which sound effects play (KelvoGbaPlayer()). Also
 * sets the cartridge's wait states (WAITCNT) to 0x4317, 3 for a first
 * access and 1 for the next, prefetch on, which the player's figures are
 * measured with: a game that wants others writes WAITCNT after this call,
 * and the mix then costs more (see docs/gba.md). Returns the samples mixed
 * per frame, or 0 (and does nothing) for a rate that is not one of the
 * above or is above KELVO_GBA_MAX_RATE, or another mode. Stops any song and
 * sound. The two modes mix alike and cost the same. */
unsigned KelvoGbaInit(unsigned rate, unsigned mode);

/* Starts `song` from its beginning (the sounds playing stop); it is heard
 * from the second VBlank after the next mix. Returns 1, or 0 when the player
 * refuses the song (it then plays silence, and sound effects over it). The
 * song does not loop unless KelvoSetLoop is called on KelvoGbaPlayer(). */
int KelvoGbaStart(const KelvoSong* song);

/* Stops the song: the next mixes are silence, with the sound effects that
 * play over it. */
void KelvoGbaStop(void);

/* From the game's VBlank interrupt handler: restarts DMA1 and DMA2 on the
 * buffers mixed last. Short, and safe to call before KelvoGbaInit. */
void KelvoGbaVBlank(void);

/* The interrupt handler that the installed start-up code calls, with the
 * interrupts that fired (IF's bits, acknowledged already): a weak one that
 * calls KelvoGbaVBlank at a VBlank, unless the game defines its own. */
void KelvoGbaInterrupt(uint32_t flags);

/* Once per frame, after the VBlank call: mixes the next frame of samples
 * (the song's ticks run in here). It must end before the next VBlank. A
 * second call in the same frame does nothing; after a frame with none, the
 * frame before plays again. */
void KelvoGbaMix(void);

/* The player playing the song, for KelvoGetPosition, KelvoGetChannel,
 * KelvoEnded, KelvoSetLoop, KelvoNextEvent after each KelvoGbaMix, and the
 * sound effects. */
KelvoPlayer* KelvoGbaPlayer(void);

#ifdef __cplusplus
}
#endif

#endif /* KELVO_GBA_H */
