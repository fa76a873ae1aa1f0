/* The Direct Sound driver: timer 0 clocks FIFOs A and B, DMA1 and DMA2
 * refill them from the buffers of the frame that plays, and the mix of the
 * next frame goes into the other buffers. See kelvo_gba.h. */
#include "kelvo_gba.h"

#include "kelvo_internal.h"

#define REG16(address) (*(volatile uint16_t*)(address))
#define REG32(address) (*(volatile uint32_t*)(address))

#define REG_SOUNDCNT_L REG16(0x04000080)
#define REG_SOUNDCNT_H REG16(0x04000082)
#define REG_SOUNDCNT_X REG16(0x04000084)
#define REG_FIFO_A REG32(0x040000A0)
#define REG_FIFO_B REG32(0x040000A4)
#define REG_DMA1SAD REG32(0x040000BC)
#define REG_DMA1DAD REG32(0x040000C0)
#define REG_DMA1CNT_H REG16(0x040000C6)
#define REG_DMA2SAD REG32(0x040000C8)
#define REG_DMA2DAD REG32(0x040000CC)
#define REG_DMA2CNT_H REG16(0x040000D2)
#define REG_TM0CNT_L REG16(0x04000100)
#define REG_TM0CNT_H REG16(0x04000102)
#define REG_WAITCNT REG16(0x04000204)

enum {
  SOUND_MASTER_ON = 0x0080,
  /* SOUNDCNT_H: Direct Sound A and B, both clocked by timer 0 (bits 10 and
   * 14 clear), each at half or full volume, to either side. */
  SOUND_A_FULL = 0x0004,
  SOUND_B_FULL = 0x0008,
  SOUND_A_RIGHT = 0x0100,
  SOUND_A_LEFT = 0x0200,
  SOUND_A_RESET = 0x0800,
  SOUND_B_RIGHT = 0x1000,
  SOUND_B_LEFT = 0x2000,
  SOUND_B_RESET = 0x8000,
  /* Mono: both streams to both sides at half volume, which the hardware
   * adds (the two at full would pass its range). Stereo: A, channels 1 and
   * 4, to the left and B to the right, each at full volume. */
  SOUND_MONO = SOUND_A_RIGHT | SOUND_A_LEFT | SOUND_B_RIGHT | SOUND_B_LEFT,
  SOUND_STEREO = SOUND_A_FULL | SOUND_B_FULL | SOUND_A_LEFT | SOUND_B_RIGHT,
  /* Words to a FIFO at its requests, repeated, from an increasing source to
   * the fixed FIFO address. */
  DMA_FIFO = 0x8000 | 0x3000 | 0x0400 | 0x0200 | 0x0040,
  TIMER_ON = 0x0080,
  /* Cartridge ROM at 3 wait states for a first access and 1 for the next,
   * with the prefetch buffer on: the setting of most games, and the one the
   * player's figures are measured with (the power-on default is slower). */
  WAIT_STATES = 0x4317,
  BUFFER_BYTES = (KELVO_GBA_SAMPLES_PER_FRAME(KELVO_GBA_MAX_RATE) + 3) & ~3
};

static const uint16_t kRates[] = {10512, 13379, 18157, 21024, 26758, 31536};

/* The double buffer (a frame of samples of each stream) and the player's
 * state (about 1.7 KiB) go with the driver's other data, or, where the
 * game defines KELVO_GBA_DATA_SECTION, in the section of that name: an
 * EWRAM section saves IWRAM at a small cost, as the mixer writes the
 * buffers a word at a time and reads the state once a tick and once a run
 * of samples rather than for every sample. */
#ifdef KELVO_GBA_DATA_SECTION
#define KELVO_GBA_DATA __attribute__((section(KELVO_GBA_DATA_SECTION)))
#else
#define KELVO_GBA_DATA
#endif
static int8_t gBuffers[2][2][BUFFER_BYTES] __attribute__((aligned(4))) KELVO_GBA_DATA;
static KelvoPlayer gPlayer KELVO_GBA_DATA;
/* Each half of the double buffer's two streams, from a table (in ROM)
 * rather than worked out from the index by multiplications. */
static int8_t* const kBuffers[2][2] = {{gBuffers[0][0], gBuffers[0][1]},
                                       {gBuffers[1][0], gBuffers[1][1]}};
static unsigned gRate;            /* 0 until initialised */
static uint16_t gRouting;         /* SOUND_MONO or SOUND_STEREO */
static unsigned gSamples;         /* per frame */
static volatile uint8_t gPlaying; /* the buffers DMA1 and DMA2 read */
static volatile uint8_t gMixed;   /* the other one is mixed for the next frame */
static uint8_t gStarted;          /* timer 0 runs */

unsigned KelvoGbaInit(unsigned rate, unsigned mode) {
  unsigned i;
  int known = 0;
  for (i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
    known |= kRates[i] == rate;
  if (!known || rate > KELVO_GBA_MAX_RATE || mode > KELVO_GBA_STEREO)
    return 0;
  gRate = 0; /* the VBlank call leaves everything alone meanwhile */
  REG_WAITCNT = WAIT_STATES;
  REG_TM0CNT_H = 0;
  REG_DMA1CNT_H = 0;
  REG_DMA2CNT_H = 0;
  KELVO_MEMSET(gBuffers, 0, sizeof gBuffers);
  gRouting = mode == KELVO_GBA_STEREO ? SOUND_STEREO : SOUND_MONO;
  REG_SOUNDCNT_X = SOUND_MASTER_ON;
  REG_SOUNDCNT_L = 0;
  REG_SOUNDCNT_H = gRouting | SOUND_A_RESET | SOUND_B_RESET;
  REG_TM0CNT_L = (uint16_t)(65536u - KELVO_GBA_CYCLES_PER_SAMPLE(rate));
  REG_DMA1DAD = (uint32_t)(uintptr_t)&REG_FIFO_A;
  REG_DMA2DAD = (uint32_t)(uintptr_t)&REG_FIFO_B;
  gSamples = KELVO_GBA_SAMPLES_PER_FRAME(rate);
  gPlaying = 0;
  gMixed = 0;
  gStarted = 0;
  /* No song yet: the player mixes silence, and sound effects over it. */
  KelvoStart(&gPlayer, 0, rate);
  gRate = rate;
  return gSamples;
}

int KelvoGbaStart(const KelvoSong* song) {
  if (gRate == 0)
    return 0;
  if (KelvoStart(&gPlayer, song, gRate))
    return 1;
  KelvoStart(&gPlayer, 0, gRate);  /* refused: silence, effects still play */
  return 0;
}

void KelvoGbaStop(void) {
  if (gRate != 0)
    KelvoStop(&gPlayer);
}

KelvoPlayer* KelvoGbaPlayer(void) {
  return &gPlayer;
}

void KelvoGbaVBlank(void) {
  if (gRate == 0)
    return;
  REG_DMA1CNT_H = 0;
  REG_DMA2CNT_H = 0;
  /* The buffers mixed for this frame, or the last ones again if the game
   * mixed none. */
  if (gMixed)
    gPlaying ^= 1;
  REG_DMA1SAD = (uint32_t)(uintptr_t)gBuffers[gPlaying][0];
  REG_DMA2SAD = (uint32_t)(uintptr_t)gBuffers[gPlaying][1];
  if (!gStarted) {
    /* Six words of silence in each FIFO put its requests (one per 16
     * samples) 8 samples away from every VBlank: a frame at each rate is a
     * whole number of 16-sample blocks (304 is 19), so the restart above
     * never meets a request, and each frame takes exactly its own buffers. */
    unsigned i;
    REG_SOUNDCNT_H = gRouting | SOUND_A_RESET | SOUND_B_RESET;
    for (i = 0; i < 6; ++i) {
      REG_FIFO_A = 0;
      REG_FIFO_B = 0;
    }
    REG_DMA1CNT_H = DMA_FIFO;
    REG_DMA2CNT_H = DMA_FIFO;
    REG_TM0CNT_H = TIMER_ON;
    gStarted = 1;
  } else {
    REG_DMA1CNT_H = DMA_FIFO;
    REG_DMA2CNT_H = DMA_FIFO;
  }
  gMixed = 0;
}

void KelvoGbaMix(void) {
  int8_t* const* next;
  if (gRate == 0 || gMixed)
    return;
  next = kBuffers[gPlaying ^ 1];
  KelvoMix8Pair(&gPlayer, next[0], next[1], gSamples);
  gMixed = 1;
}
