/* game.c: a Game Boy Advance game of two songs and a sound effect, built
 * from the installed kelvo package (CMakeLists.txt or Makefile beside it).
 *
 * It plays the jump sound at once, with no song, then starts the title song,
 * looped. Each marker the song reaches (E8x in its patterns) turns the
 * screen's backdrop to a colour of its own and is kept in gMarkers. A
 * switches to the level song, B plays the jump sound over the music.
 *
 * Timers 2 and 3, in cascade, count the cycles of each frame's KelvoGbaMix
 * once the title song plays: gCpuMean and gCpuMax hold the mean and the
 * largest, for a debugger (or the tests) to read. */
#include "kelvo_gba.h"

#include "jump.h"
#include "level.h"
#include "title.h"

#define REG16(address) (*(volatile uint16_t*)(address))
#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_TM2CNT_L REG16(0x04000108)
#define REG_TM2CNT_H REG16(0x0400010A)
#define REG_TM3CNT_L REG16(0x0400010C)
#define REG_TM3CNT_H REG16(0x0400010E)
#define REG_KEYINPUT REG16(0x04000130)
#define REG_IE REG16(0x04000200)
#define REG_IME REG16(0x04000208)
#define BACKDROP REG16(0x05000000)

enum {
  SONG_FRAME = 24,  /* the title song starts in this frame, after the sound */
  MARKERS = 16,
  KEY_A = 1,
  KEY_B = 2
};

uint32_t gCpuMean, gCpuMax;
/* Each marker seen, as (order << 24) | (row << 16) | (channel << 8) | value,
 * and the frame it came in. */
uint32_t gMarkers[MARKERS], gMarkerFrames[MARKERS], gMarkerCount;

/* Waits for the next VBlank in the BIOS, which the start-up code's
 * interrupt handler (calling KelvoGbaVBlank) wakes it from. */
static void WaitForVBlank(void) {
  __asm__ volatile("swi 0x05" ::: "r0", "r1", "r2", "r3", "memory");
}

/* The mix of one frame, counted. */
static uint32_t MixCounted(void) {
  REG_TM2CNT_H = 0;
  REG_TM3CNT_H = 0;
  REG_TM2CNT_L = 0;
  REG_TM3CNT_L = 0;
  REG_TM3CNT_H = 0x84; /* on, counting timer 2's overflows */
  REG_TM2CNT_H = 0x80; /* on, every cycle */
  KelvoGbaMix();
  REG_TM2CNT_H = 0;
  return REG_TM2CNT_L | (uint32_t)REG_TM3CNT_L << 16;
}

int main(void) {
  KelvoPlayer* player;
  uint32_t frame, songFrames = 0;
  uint64_t songCycles = 0;
  uint16_t held = 0;

  KelvoGbaInit(KELVO_GBA_DEFAULT_RATE, KELVO_GBA_MONO);
  player = KelvoGbaPlayer();
  KelvoPlaySoundAtRate(player, &jump, jump.rate, 64); /* no song yet */
  REG_DISPCNT = 0; /* nothing but the backdrop */
  REG_DISPSTAT |= 0x0008; /* the VBlank interrupt */
  REG_IE = 1;
  REG_IME = 1;

  for (frame = 0;; ++frame) {
    KelvoEvent event;
    uint16_t down, pressed;
    uint32_t cycles;
    WaitForVBlank();
    if (frame == SONG_FRAME) {
      KelvoGbaStart(&title);
      KelvoSetLoop(player, 1);
    }
    cycles = MixCounted();
    if (frame >= SONG_FRAME) {
      songCycles += cycles;
      gCpuMean = (uint32_t)(songCycles / ++songFrames);
      gCpuMax = cycles > gCpuMax ? cycles : gCpuMax;
    }
    /* The markers of the samples just mixed, which play from the next
     * VBlank on. */
    while (KelvoNextEvent(player, &event)) {
      BACKDROP = (uint16_t)(0x1084 * (event.value + 1));
      if (gMarkerCount < MARKERS) {
        gMarkers[gMarkerCount] = event.order << 24 | event.row << 16 | event.channel << 8 |
                                 event.value;
        gMarkerFrames[gMarkerCount++] = frame;
      }
    }
    /* The keys read 0 while pressed; each acts once as it goes down. */
    down = (uint16_t)(~REG_KEYINPUT & (KEY_A | KEY_B));
    pressed = (uint16_t)(down & ~held);
    held = down;
    if (pressed & KEY_A)
      KelvoSwitchSong(player, &level);
    if (pressed & KEY_B)
      KelvoPlaySoundAtRate(player, &jump, jump.rate, 64);
  }
}
