// Writes the fixture modules that the compile, Windows and fuzz checks share
// into the directory named by the one argument. Each file shows one case.
#include <cstdio>
#include <string>

#include "test.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kelvo_make_fixtures DIR\n");
    return 2;
  }
  std::string dir = argv[1];

  WriteFile(dir + "/worked_example.mod", WorkedExample().Build());

  // Slots 0 and 2 hold data, slot 1 is empty: the sample table keeps a
  // null entry for slot 1.
  ModBuilder gaps;
  gaps.songLength = 1;
  gaps.SetCell(0, 0, 0, 428, 1, 0, 0);
  gaps.SetCell(0, 1, 1, 214, 3, 12, 32);
  gaps.SetSample(0, 8);
  gaps.SetSample(1, 0, 40, 3, 7);
  gaps.SetSample(2, 20, 64, 2, 10);
  WriteFile(dir + "/gaps.mod", gaps.Build());

  // Length words 0x8000 and 0xFFFF: 65,536 and 131,070 bytes.
  ModBuilder longSamples;
  longSamples.songLength = 1;
  longSamples.AddPatterns(1);
  longSamples.SetSample(0, 0x8000);
  longSamples.SetSample(1, 3);
  longSamples.SetSample(2, 0xFFFF);
  WriteFile(dir + "/long_samples.mod", longSamples.Build());

  // A song length byte of 200 is taken as 128; the order entries 0 to 9.
  ModBuilder longSong;
  longSong.songLength = 200;
  for (int i = 0; i < 128; ++i)
    longSong.order[i] = static_cast<uint8_t>(i % 10);
  longSong.AddPatterns(10);
  longSong.SetSample(0, 4);
  WriteFile(dir + "/song_length_200.mod", longSong.Build());

  // All 31 slots hold data.
  ModBuilder allSlots;
  allSlots.songLength = 3;
  allSlots.order[0] = 0;
  allSlots.order[1] = 2;
  allSlots.order[2] = 1;
  allSlots.AddPatterns(3);
  for (int s = 0; s < 31; ++s)
    allSlots.SetSample(s, static_cast<uint16_t>(s + 1), static_cast<uint8_t>(s * 2));
  WriteFile(dir + "/all_slots.mod", allSlots.Build());

  // The gap module cut inside its second pattern row... and its samples.
  Bytes cut = gaps.Build();
  cut.resize(1084 + 100);
  WriteFile(dir + "/truncated_pattern.mod", cut);
  cut = gaps.Build();
  cut.resize(cut.size() - 30);
  WriteFile(dir + "/truncated_samples.mod", cut);
  return 0;
}
