// Writes the fixture modules that the compile, Windows and fuzz checks share
// into the directory named by the one argument. Each file shows one case.
#include <cstdio>
#include <string>

#include "test.h"

namespace {

// The notes and effects of the song below: periods of the lowest octave
// and of the third, and per channel set volume, volume slide, vibrato and
// slide up.
const unsigned PERIODS[12] = {856, 808, 762, 720, 678, 640, 604, 570, 428, 404, 381, 360};
const unsigned EFFECTS[4] = {0xC, 0xA, 0x4, 0x1};

}  // namespace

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

  // The other signatures of the 4-channel layout, on a song of three
  // patterns played 0, 2, 1, 2 with notes and effects on every channel and
  // three samples, one of them looping.
  ModBuilder song;
  song.songLength = 4;
  song.order[1] = 2;
  song.order[2] = 1;
  song.order[3] = 2;
  for (int p = 0; p < 3; ++p)
    for (int channel = 0; channel < 4; ++channel)
      song.SetCell(static_cast<size_t>(p), 4 * p + channel, channel,
                   PERIODS[p * 4 + channel], static_cast<unsigned>(channel % 3 + 1),
                   EFFECTS[channel], static_cast<unsigned>(16 * channel + p + 1));
  song.SetSample(0, 6);
  song.SetSample(1, 10, 40, 2, 6);
  song.samples[1].finetune = 5;
  song.SetSample(2, 3, 64, 0, 1);
  const struct {
    const char* name;
    const char* signature;
  } kSignatures[] = {{"MKbang", "M!K!"}, {"FLT4", "FLT4"}, {"MKamp", "M&K!"}, {"NT", "N.T."}};
  for (const auto& s : kSignatures) {
    song.signature = s.signature;
    WriteFile(dir + "/signature_" + s.name + ".mod", song.Build());
  }

  // An 8-channel module signed "M.K." with a pad byte, and the near misses
  // around it, in its size on each side and in its headers: all 4-channel.
  const struct {
    const char* name;
    long bytesAdded;  // to the file's end; negative to cut it
    int finetune, volume, restart;
  } kEightChannels[] = {
      {"", 0, 0, 64, 0},          {"_pad_byte", 1, 0, 64, 0},
      {"_byte_short", -1, 0, 64, 0}, {"_two_bytes_short", -2, 0, 64, 0},
      {"_two_bytes_more", 2, 0, 64, 0}, {"_finetune_1", 0, 1, 64, 0},
      {"_volume_63", 0, 0, 63, 0}, {"_restart_1", 0, 0, 64, 1}};
  for (const auto& e : kEightChannels) {
    ModBuilder mod = EightChannels();
    mod.samples[3].finetune = static_cast<uint8_t>(e.finetune);
    mod.samples[0].volume = static_cast<uint8_t>(e.volume);
    mod.restart = static_cast<uint8_t>(e.restart);
    Bytes bytes = mod.Build();
    bytes.resize(static_cast<size_t>(static_cast<long>(bytes.size()) + e.bytesAdded), 0);
    WriteFile(dir + "/eight_channels" + e.name + ".mod", bytes);
  }

  // A sample packed as ADPCM between plain ones, after a pattern that only
  // the entries past the song's end name.
  WriteFile(dir + "/adpcm.mod", EveryPath().Build());
  // The packed sample last, looping, and the file cut inside its indexes
  // and inside its deltas.
  ModBuilder packed = EveryPath();
  packed.SetSample(2, 0);
  packed.SetSample(1, 40, 50, 4, 30);
  Bytes indexes;
  for (int i = 0; i < 40; ++i)
    indexes.push_back(static_cast<uint8_t>(i * 37));
  packed.samples[1].data = AdpcmData({0, 3, -3, 9, -9, 27, -27, 81, -81, 1, -1, 2, -2, 5, -5, 127},
                                     indexes);
  Bytes packedBytes = packed.Build();
  WriteFile(dir + "/adpcm_last.mod", packedBytes);
  packedBytes.resize(packedBytes.size() - 15);
  WriteFile(dir + "/truncated_adpcm_indexes.mod", packedBytes);
  packedBytes.resize(packedBytes.size() - 40);
  WriteFile(dir + "/truncated_adpcm_deltas.mod", packedBytes);

  // Junk in the order table past the song's end: entries 3 and 2 name
  // stored patterns, 200 ends them, and the 9 after it names none.
  ModBuilder junk = song;
  junk.signature = "M.K.";
  junk.order[4] = 3;
  junk.order[5] = 2;
  junk.order[6] = 200;
  junk.order[7] = 9;
  junk.SetCell(3, 63, 3, 113, 2, 0xF, 6);
  WriteFile(dir + "/order_junk.mod", junk.Build());

  // The gap module cut inside its second pattern row... and its samples.
  Bytes cut = gaps.Build();
  cut.resize(1084 + 100);
  WriteFile(dir + "/truncated_pattern.mod", cut);
  cut = gaps.Build();
  cut.resize(cut.size() - 30);
  WriteFile(dir + "/truncated_samples.mod", cut);
  return 0;
}
