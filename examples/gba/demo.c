/* The demo ROM: plays the project's two demo songs through the Kelvo driver
 * and shows the song's position and a level bar for each channel in mode 3.
 * The A button switches between the songs, the B button plays a sound
 * effect over the music: the demo song's kick, at a higher pitch.
 * Timers 2 and 3, cascaded, count the cycles of each frame's mix (and the
 * ticks run inside it); the mean and the largest are kept in gKelvoCpuMean
 * and gKelvoCpuMax, where a debugger or the tests read them. */
#include "../header/gba.h"
#include "kelvo_gba.h"

#ifndef KELVO_DEMO_RATE
#define KELVO_DEMO_RATE KELVO_GBA_DEFAULT_RATE
#endif
/* For the benchmark: this many sound effects (0 to KELVO_SFX_VOICES) play
 * looped from the start, beside the music, so that their cost shows. */
#ifndef KELVO_DEMO_EFFECTS
#define KELVO_DEMO_EFFECTS 0
#endif
/* 1 plays in stereo: channels 1 and 4 left, 2 and 3 right. */
#ifndef KELVO_DEMO_STEREO
#define KELVO_DEMO_STEREO 0
#endif
/* For the benchmark: every this many frames (0: never) the demo switches
 * songs by itself, as the A button does, and keeps the cycles of the
 * largest of the two frames mixed after a switch (the old song's fade out
 * and the new song's start, then the frame after) in gKelvoCpuSwitch. */
#ifndef KELVO_DEMO_SWITCH
#define KELVO_DEMO_SWITCH 0
#endif

#define REG16(address) (*(volatile u16*)(address))
#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_TM2CNT_L REG16(0x04000108)
#define REG_TM2CNT_H REG16(0x0400010A)
#define REG_TM3CNT_L REG16(0x0400010C)
#define REG_TM3CNT_H REG16(0x0400010E)
#define REG_KEYINPUT REG16(0x04000130)
#define REG_IE REG16(0x04000200)
#define REG_WAITCNT REG16(0x04000204)
#define REG_IME REG16(0x04000208)
#define VRAM ((volatile u16*)0x06000000)

enum {
  SCREEN_WIDTH = 240,
  IRQ_VBLANK = 1,
  TIMER_ON = 0x80,
  TIMER_CASCADE = 0x04,
  BLACK = 0,
  WHITE = 0x7FFF,
  GREY = 0x2108,
  BAR_X = 48,
  BAR_SCALE = 3,  /* pixels per step of volume: 64 x 3 = 192 */
  KEY_A = 0x0001,
  KEY_B = 0x0002,
  EFFECT_SLOT = 2,    /* the demo song's kick */
  EFFECT_PERIOD = 320 /* a fourth above the drums' C-2 */
};

KELVO_DECLARE_SONG(gDemoSong);
KELVO_DECLARE_SONG(gSecondSong);
static const KelvoSong* const kSongs[2] = {&gDemoSong, &gSecondSong};

u32 gKelvoCpuMean;
u32 gKelvoCpuMax;
u32 gKelvoCpuSwitch;
static u32 gCpuFrames;
static unsigned long long gCpuTotal;
static volatile u32 gFrame;

int main(void);

/* The game's handler, in place of the start-up code's default: called with
 * the interrupts that fired, it counts the frames too. */
void KelvoGbaInterrupt(uint32_t flags) {
  if (flags & IRQ_VBLANK) {
    KelvoGbaVBlank();
    ++gFrame;
  }
}

/* 3 x 5 pixel glyphs, a row of 3 bits at a time from the top. */
static const char kGlyphNames[] = "0123456789ACDEHKLMOPRTUVWXY/:";
static const u16 kGlyphs[] = {
    075557, 026227, 071747, 071717, 055711, 074717, 074757, 071122, 075757,
    075717, 075755, 074447, 065556, 074647, 055755, 055655, 044447, 057755, 075557,
    075744, 065655, 072222, 055557, 055552, 055775, 055255, 055222, 011244,
    002020};

static void DrawChar(int x, int y, char c, u16 colour) {
  u16 bits = 0;
  int row, column, i;
  for (i = 0; kGlyphNames[i] != '\0'; ++i)
    if (kGlyphNames[i] == c)
      bits = kGlyphs[i];
  /* Twice the size: 6 x 10 pixels, the blank ones drawn too. */
  for (row = 0; row < 10; ++row) {
    volatile u16* line = VRAM + (y + row) * SCREEN_WIDTH + x;
    for (column = 0; column < 6; ++column) {
      const int on = (bits >> (14 - 3 * (row / 2) - column / 2)) & 1;
      line[column] = on ? colour : BLACK;
    }
  }
}

static void DrawText(int x, int y, const char* text, u16 colour) {
  for (; *text != '\0'; ++text, x += 8)
    DrawChar(x, y, *text, colour);
}

/* `digits` decimal digits of `value`, leading zeros shown. */
static void DrawNumber(int x, int y, u32 value, int digits, u16 colour) {
  while (digits-- > 0) {
    DrawChar(x + 8 * digits, y, (char)('0' + value % 10), colour);
    value /= 10;
  }
}

/* Repaints the part of channel bar `y` between its old and new length. */
static void DrawBar(int y, unsigned* drawn, unsigned level, u16 colour) {
  int row, column;
  const int from = (int)(level < *drawn ? level : *drawn) * BAR_SCALE;
  const int to = (int)(level < *drawn ? *drawn : level) * BAR_SCALE;
  const u16 paint = level < *drawn ? GREY : colour;
  for (row = 0; row < 10; ++row) {
    volatile u16* line = VRAM + (y + row) * SCREEN_WIDTH + BAR_X;
    for (column = from; column < to; ++column)
      line[column] = paint;
  }
  *drawn = level;
}

/* `switched`: one of the two frames after a switch of songs. */
static void MeasureMix(int switched) {
  u32 cycles;
  REG_TM2CNT_H = 0;
  REG_TM3CNT_H = 0;
  REG_TM2CNT_L = 0;
  REG_TM3CNT_L = 0;
  REG_TM3CNT_H = TIMER_ON | TIMER_CASCADE;
  REG_TM2CNT_H = TIMER_ON;
  KelvoGbaMix();
  REG_TM2CNT_H = 0;
  cycles = REG_TM2CNT_L | (u32)REG_TM3CNT_L << 16;
  gCpuTotal += cycles;
  ++gCpuFrames;
  gKelvoCpuMean = (u32)(gCpuTotal / gCpuFrames);
  if (cycles > gKelvoCpuMax)
    gKelvoCpuMax = cycles;
  if (switched && cycles > gKelvoCpuSwitch)
    gKelvoCpuSwitch = cycles;
}

/* Returns once a VBlank has come since the last return: the frame's mix
 * follows each VBlank even when the drawing took longer than a frame. */
static void WaitForVBlank(void) {
  static u32 seen;
  while (gFrame == seen)
    __asm__ volatile("swi 0x02" ::: "r0", "r1", "r2", "r3", "memory");
  seen = gFrame;
}

int main(void) {
  static const u16 kColours[KELVO_CHANNELS] = {0x03FF, 0x7FE0, 0x7C1F, 0x03E0};
  unsigned shown[KELVO_CHANNELS] = {0, 0, 0, 0};
  unsigned drawn[KELVO_CHANNELS] = {0, 0, 0, 0};
  u32 numbers[4] = {~0u, ~0u, ~0u, ~0u};
  KelvoPlayer* player;
  KelvoSound effect;
  unsigned c, song = 0;
  u16 held = 0;
  int switched = 0;  /* frames left of a switch's two */

  REG_DISPCNT = 0x0403;  /* mode 3, background 2 */
  DrawText(8, 8, "KELVO DEMO", WHITE);
  DrawText(160, 8, "PLAY 1/2", WHITE);
  DrawText(8, 28, "ORDER", WHITE);
  DrawText(128, 28, "ROW", WHITE);
  DrawText(8, 44, "CPU", WHITE);
  DrawText(120, 44, "MAX", WHITE);
  for (c = 0; c < KELVO_CHANNELS; ++c) {
    DrawText(8, 72 + 20 * (int)c, "CH", WHITE);
    DrawNumber(24, 72 + 20 * (int)c, c + 1, 1, WHITE);
    DrawBar(72 + 20 * (int)c, &drawn[c], 64, GREY);
    drawn[c] = 0;
  }

  KelvoGbaInit(KELVO_DEMO_RATE, KELVO_DEMO_STEREO ? KELVO_GBA_STEREO : KELVO_GBA_MONO);
#ifdef KELVO_DEMO_WAITCNT
  /* For the benchmark: wait states other than the driver's. */
  REG_WAITCNT = KELVO_DEMO_WAITCNT;
#endif
  KelvoGbaStart(kSongs[song]);
  player = KelvoGbaPlayer();
  KelvoSetLoop(player, 1);
  KelvoSoundOfSlot(&gDemoSong, EFFECT_SLOT, &effect);
#if KELVO_DEMO_EFFECTS > 0
  for (c = 0; c < KELVO_DEMO_EFFECTS; ++c) {
    /* The lead's and the bass's looped waves, at two pitches (as
     * tests/common/header_play.c plays them on the host, for the tests). */
    KelvoSound looped;
    KelvoSoundOfSlot(&gDemoSong, c % 2, &looped);
    KelvoPlaySound(player, &looped, 320 + 107 * c, 32);
  }
#endif
  REG_DISPSTAT |= 0x0008;  /* VBlank interrupt */
  REG_IE = IRQ_VBLANK;
  REG_IME = 1;

  for (;;) {
    KelvoPosition position;
    u16 down, pressed;
    WaitForVBlank();
    MeasureMix(switched > 0);
    if (switched > 0)
      --switched;
    /* The keys read 0 while pressed; each acts once as it goes down. */
    down = (u16)(~REG_KEYINPUT & (KEY_A | KEY_B));
    pressed = (u16)(down & ~held);
    held = down;
#if KELVO_DEMO_SWITCH > 0
    if (gCpuFrames % KELVO_DEMO_SWITCH == 0)
      pressed |= KEY_A;
#endif
    if (pressed & KEY_A)
      switched = 2;
    if (pressed & KEY_A) {
      song ^= 1;
      KelvoSwitchSong(player, kSongs[song]);
      DrawNumber(200, 8, song + 1, 1, WHITE);
    }
    if (pressed & KEY_B)
      KelvoPlaySound(player, &effect, EFFECT_PERIOD, 64);
    KelvoGetPosition(player, &position);
    /* Only what changed is drawn again. */
    if (numbers[0] != position.order)
      DrawNumber(56, 28, numbers[0] = position.order, 2, WHITE);
    if (numbers[1] != position.row)
      DrawNumber(160, 28, numbers[1] = position.row, 2, WHITE);
    if (numbers[2] != gKelvoCpuMean)
      DrawNumber(40, 44, numbers[2] = gKelvoCpuMean, 5, WHITE);
    if (numbers[3] != gKelvoCpuMax)
      DrawNumber(152, 44, numbers[3] = gKelvoCpuMax, 5, WHITE);
    for (c = 0; c < KELVO_CHANNELS; ++c) {
      KelvoChannelState state;
      unsigned level;
      KelvoGetChannel(player, c, &state);
      level = state.playing && state.period != 0 ? state.volume : 0;
      /* Up at once, down by one step a frame. */
      shown[c] = level > shown[c] ? level : shown[c] > 0 ? shown[c] - 1 : 0;
      DrawBar(72 + 20 * (int)c, &drawn[c], shown[c], kColours[c]);
    }
  }
}
