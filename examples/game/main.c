/* main.c: a game with three songs, each declared by the header that
 * kelvo_add_song gives it. On a desktop, `game SONG RATE SAMPLES` writes
 * SAMPLES samples of song SONG (0 to 2) at RATE Hz to stdout as raw 16-bit
 * PCM; on the handheld, the songs play one after another. */
#include "title_music.h"
#include "level_music.h"
#include "demo_music.h"

static const KelvoSong* const songs[] = {&title_music, &level_music, &demo_music};
static KelvoPlayer player;
static int16_t buffer[1024];

#if __STDC_HOSTED__
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  unsigned long left;
  if (argc != 4 || (unsigned)atoi(argv[1]) > 2) {
    fputs("usage: game SONG RATE SAMPLES\n", stderr);
    return 2;
  }
  if (!KelvoStart(&player, songs[atoi(argv[1])], (unsigned)atoi(argv[2])))
    return 1;
  for (left = strtoul(argv[3], 0, 10); left > 0;) {
    unsigned n = left < 1024 ? (unsigned)left : 1024;
    KelvoMix16(&player, buffer, n);
    fwrite(buffer, sizeof buffer[0], n, stdout);
    left -= n;
  }
  return 0;
}
#else
int main(void) {
  unsigned song = 0;
  KelvoStart(&player, songs[song], 18157);
  for (;;) {
    /* A real game waits for the sound hardware and hands it the buffer. */
    KelvoMix16(&player, buffer, 304);
    if (KelvoEnded(&player)) {
      song = (song + 1) % 3;
      KelvoStart(&player, songs[song], 18157);
    }
  }
}
#endif
