/* Plays the ModData.h it is compiled with through the player, as a game
 * does, and writes the 16-bit mono samples to stdout, little-endian:
 *
 *   header_play RATE SAMPLES [EFFECTS [pair [SWITCH]]]
 *
 * With EFFECTS (1 or 2), that many sound effects play looped from the start,
 * as in the demo ROM built with EFFECTS: the song's slots 0 and 1 in turn,
 * at periods 320 and 427, at volume 32. With "pair", the samples are the
 * handheld's two streams instead (KelvoMix8Pair), as 16-bit stereo pairs,
 * A's sample x 256 on the left and B's on the right, as kelvo-play --stereo
 * writes them. With SWITCH, they are mixed a frame of the handheld at a
 * time, as its driver mixes them, and after every SWITCH frames the song
 * switches to itself (KelvoSwitchSong), as the demo ROM built with SWITCH
 * does between its two songs.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ModData.h"

static const KelvoSong gSong = KELVO_SONG_INIT;

int main(int argc, char** argv) {
  static KelvoPlayer player;
  int16_t buffer[1000];
  int8_t a[1000], b[1000];
  unsigned long left;
  unsigned count, i;
  int pair;
  unsigned long frames = 0, switchEvery = 0, frame;
  if (argc < 3 || argc > 6)
    return 2;
  pair = argc >= 5 && strcmp(argv[4], "pair") == 0;
  if (argc >= 5 && !pair)
    return 2;
  if (argc == 6) {
    /* Whole frames of the driver: the cycles of one over the cycles of a
     * sample. */
    frames = 280896ul / (16777216ul / strtoul(argv[1], NULL, 10));
    switchEvery = strtoul(argv[5], NULL, 10);
    if (frames == 0 || frames > 1000 || switchEvery == 0)
      return 2;
  }
  if (!KelvoStart(&player, &gSong, (unsigned)atol(argv[1])))
    return 1;
  for (i = 0; argc >= 4 && i < (unsigned)atoi(argv[3]); ++i) {
    KelvoSound looped;
    if (!KelvoSoundOfSlot(&gSong, i % 2, &looped) ||
        !KelvoPlaySound(&player, &looped, 320 + 107 * i, 32))
      return 1;
  }
  /* Odd buffer sizes, so that ticks and buffers never line up; or frames. */
  for (left = strtoul(argv[2], NULL, 10), count = 1, frame = 0; left > 0; left -= count) {
    count = frames ? (unsigned)frames : (count * 7 + 3) % 997 + 1;
    if (count > left)
      count = (unsigned)left;
    if (frames && frame > 0 && frame % switchEvery == 0 && !KelvoSwitchSong(&player, &gSong))
      return 1;
    ++frame;
    if (pair) {
      KelvoMix8Pair(&player, a, b, count);
      for (i = 0; i < count; ++i) {
        putchar(0);
        putchar(a[i] & 0xFF);
        putchar(0);
        putchar(b[i] & 0xFF);
      }
      continue;
    }
    KelvoMix16(&player, buffer, count);
    for (i = 0; i < count; ++i) {
      putchar(buffer[i] & 0xFF);
      putchar((buffer[i] >> 8) & 0xFF);
    }
  }
  return 0;
}
