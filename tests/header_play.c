/* Plays the ModData.h it is compiled with through the player, as a game
 * does, and writes the 16-bit mono samples to stdout, little-endian:
 *
 *   header_play RATE SAMPLES [EFFECTS]
 *
 * With EFFECTS (1 or 2), that many sound effects play looped from the start,
 * as in the demo ROM built with EFFECTS: the song's slots 0 and 1 in turn,
 * at periods 320 and 427, at volume 32.
 */
#include <stdio.h>
#include <stdlib.h>

#include "ModData.h"

static const KelvoSong gSong = KELVO_SONG_INIT;

int main(int argc, char** argv) {
  static KelvoPlayer player;
  int16_t buffer[1000];
  unsigned long left;
  unsigned count, i;
  if (argc != 3 && argc != 4)
    return 2;
  if (!KelvoStart(&player, &gSong, (unsigned)atol(argv[1])))
    return 1;
  for (i = 0; argc == 4 && i < (unsigned)atoi(argv[3]); ++i) {
    KelvoSound looped;
    if (!KelvoSoundOfSlot(&gSong, i % 2, &looped) ||
        !KelvoPlaySound(&player, &looped, 320 + 107 * i, 32))
      return 1;
  }
  /* Odd buffer sizes, so that ticks and buffers never line up. */
  for (left = strtoul(argv[2], NULL, 10), count = 1; left > 0; left -= count) {
    count = (count * 7 + 3) % 997 + 1;
    if (count > left)
      count = (unsigned)left;
    KelvoMix16(&player, buffer, count);
    for (i = 0; i < count; ++i) {
      putchar(buffer[i] & 0xFF);
      putchar((buffer[i] >> 8) & 0xFF);
    }
  }
  return 0;
}
