// libFuzzer target for the player: every input is read by the converter's
// reader, made into the tables that ModData.h would hold, and played for
// 2,000 ticks, as it stands and then with its patterns replaced by the
// input's own bytes, so that every cell value (notes past the table, slots
// up to 255, any effect) is played too. The sanitizers catch any read
// outside the tables or the sample data, whatever the cells, slot numbers,
// lengths and loop points say.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Kelvo.h"
#include "kelvo.h"
#include "mod_image.h"
#include "mod_reader.h"
#include "song_tables.h"

namespace {

std::string sInputPath;

// 2,000 ticks at a low rate, in buffers of changing sizes, with the state
// read back on every tick.
void Play(const KelvoSong& song, unsigned loop) {
  static KelvoPlayer player;
  int16_t buffer[97];
  int8_t buffer8[97], second8[97];
  if (!KelvoStart(&player, &song, 1000))
    abort();  // every song plays at a valid rate
  KelvoSetLoop(&player, static_cast<int>(loop));
  for (int tick = 0; tick < 2000 && !(KelvoEnded(&player) && !loop); ++tick) {
    unsigned left = 1 + KelvoSamplesLeftInTick(&player);
    while (left > 0) {
      unsigned n = left < 97 ? left : 97;
      if (tick % 3 == 0)
        KelvoMix16(&player, buffer, n);
      else if (tick % 3 == 1)
        KelvoMix8(&player, buffer8, n);
      else
        KelvoMix8Pair(&player, buffer8, second8, n);  // the handheld's
      left -= n;
    }
    KelvoPosition position;
    KelvoGetPosition(&player, &position);
    for (unsigned c = 0; c < KELVO_CHANNELS; ++c) {
      KelvoChannelState state;
      KelvoGetChannel(&player, c, &state);
      if (state.volume > 64 || state.slot < -1 || state.slot > 30)
        abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char path[] = "/tmp/kelvo_player_fuzz.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    abort();
  close(fd);
  sInputPath = path;
  atexit([] { unlink(sInputPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(sInputPath.c_str(), "wb");
  if (!file || (size && fwrite(data, 1, size, file) != size) || fclose(file))
    abort();
  FreeModImage();
  FILE* savedErr = stderr;
  stderr = fopen("/dev/null", "w");
  bool loaded = true;
  try {
    LoadModFile(sInputPath.c_str());
  } catch (const RunExit&) {
    loaded = false;  // refused: nothing to play
  }
  fclose(stderr);
  stderr = savedErr;
  if (!loaded)
    return 0;

  static SongTables tables;
  MakeSongTables(tables);
  const unsigned loop = size > 0 ? data[size - 1] & 1 : 0;
  Play(tables.song, loop);

  // The same song with the input's bytes as its cells.
  for (unsigned p = 0; p < gMod.patternCount && size > 0; ++p)
    for (size_t i = 0; i < 1024; ++i)
      gMod.patterns[p][i] = data[(p * 1024 + i) % size];
  Play(tables.song, loop);
  FreeModImage();
  return 0;
}
