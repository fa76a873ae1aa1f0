// main.cpp: a game with three songs, each declared by the header that
// kelvo_add_song gives it. On a desktop, `game SONG RATE SAMPLES` writes
// SAMPLES samples of song SONG (0 to 2) at RATE Hz to stdout as raw 16-bit
// PCM; on the handheld, the songs play one after another.
#include "title_music.h"
#include "level_music.h"
#include "demo_music.h"

namespace {
const KelvoSong* const songs[] = {&title_music, &level_music, &demo_music};
KelvoPlayer player;
int16_t buffer[1024];
}  // namespace

#if __STDC_HOSTED__
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[1]) < 0 || std::atoi(argv[1]) > 2) {
    std::fputs("usage: game SONG RATE SAMPLES\n", stderr);
    return 2;
  }
  if (!KelvoStart(&player, songs[std::atoi(argv[1])], static_cast<unsigned>(std::atoi(argv[2]))))
    return 1;
  for (unsigned long left = std::strtoul(argv[3], nullptr, 10); left > 0;) {
    const unsigned n = left < 1024 ? static_cast<unsigned>(left) : 1024;
    KelvoMix16(&player, buffer, n);
    std::fwrite(buffer, sizeof buffer[0], n, stdout);
    left -= n;
  }
}
#else
int main() {
  unsigned song = 0;
  KelvoStart(&player, songs[song], 18157);
  for (;;) {
    // A real game waits for the sound hardware and hands it the buffer.
    KelvoMix16(&player, buffer, 304);
    if (KelvoEnded(&player)) {
      song = (song + 1) % 3;
      KelvoStart(&player, songs[song], 18157);
    }
  }
}
#endif
