// Writes the sound fixtures as WAV files: kelvo_make_wavs DIR writes
// DIR/NAME.wav for each, which the build converts with kelvo-sound for the
// tests.
#include <cstdio>

#include "test.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kelvo_make_wavs DIR\n");
    return 2;
  }
  for (const SoundFixture& fixture : SoundFixtures())
    WriteFile(std::string(argv[1]) + "/" + fixture.name + ".wav", fixture.wav.Build());
  return 0;
}
