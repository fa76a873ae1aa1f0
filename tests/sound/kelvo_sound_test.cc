// kelvo-sound as a user runs it: its messages, statuses and files, and the
// sounds it wrote for the fixtures (converted at build time) played by the
// player against the WAV files' own samples.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kelvo.h"
#include "mono16_extensible.h"
#include "mono8.h"
#include "stereo16.h"
#include "stereo8.h"
#include "test.h"

namespace {

RunResult RunSound(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& prefix = "") {
  return RunProgram(KELVO_SOUND_BINARY, dir, args, prefix);
}

WavBuilder Plain(unsigned frames = 100) {
  WavBuilder wav;
  for (unsigned i = 0; i < frames; ++i)
    wav.samples.push_back(static_cast<int32_t>(i * 300) - 15000);
  return wav;
}

struct MessageCase {
  const char* name;
  std::vector<std::string> args;  // in a directory holding in.wav
  Bytes wav;                      // in.wav
  const char* out;                // standard output
  const char* err;                // standard error
};

void PrintTo(const MessageCase& c, std::ostream* out) {
  *out << c.name;
}

class SoundMessages : public testing::TestWithParam<MessageCase> {};

// Each failure: its one message, status 1, and nothing written.
TEST_P(SoundMessages, FailsWithItsMessageAndWritesNothing) {
  const MessageCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("in.wav"), c.wav);
  const RunResult run = RunSound(dir.path, c.args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"});
}

const char kUsage[] = "Usage: kelvo-sound NAME file.wav\n";
const char kNotWav[] = "in.wav is not an 8- or 16-bit PCM WAV file\n";

std::vector<MessageCase> MessageCases() {
  const Bytes plain = Plain().Build();
  auto with = [](auto change) {
    WavBuilder wav = Plain();
    change(wav);
    return wav.Build();
  };
  Bytes cut = plain;
  cut.resize(cut.size() - 3);
  Bytes notRiff = plain;
  notRiff[0] = 'X';
  Bytes notWave = plain;
  notWave[8] = 'A';
  const std::vector<std::string> args = {"jump", "in.wav"};
  return {
      {"NoArguments", {}, plain, kUsage, ""},
      {"OneArgument", {"in.wav"}, plain, kUsage, ""},
      {"ThreeArguments", {"jump", "in.wav", "more"}, plain, kUsage, ""},
      {"NameWithADash", {"jump-1", "in.wav"}, plain, "", "jump-1 is not a C identifier\n"},
      {"NameFromADigit", {"1jump", "in.wav"}, plain, "", "1jump is not a C identifier\n"},
      {"MissingFile", {"jump", "none.wav"}, plain, "", "none.wav does not exist\n"},
      {"ADirectory", {"jump", "."}, plain, "", ". is not an 8- or 16-bit PCM WAV file\n"},
      {"NotRiff", args, notRiff, "", kNotWav},
      {"RiffButNotWave", args, notWave, "", kNotWav},
      {"Empty", args, {}, "", kNotWav},
      {"FloatingPoint", args, with([](WavBuilder& w) { w.formatTag = 3; w.bits = 32; }), "",
       kNotWav},
      {"ExtensibleFloatingPoint", args,
       with([](WavBuilder& w) { w.extensible = true; w.formatTag = 3; }), "", kNotWav},
      {"TwentyFourBits", args, with([](WavBuilder& w) { w.bits = 24; }), "", kNotWav},
      {"ThreeChannels", args,
       with([](WavBuilder& w) { w.channels = 3; w.samples.resize(99); }), "", kNotWav},
      {"RateZero", args, with([](WavBuilder& w) { w.rate = 0; }), "", kNotWav},
      {"NoDataChunk", args, with([](WavBuilder& w) { w.noData = true; }), "", kNotWav},
      {"DataBeforeFormat", args, with([](WavBuilder& w) { w.dataFirst = true; }), "", kNotWav},
      {"DataCutShort", args, cut, "", kNotWav},
  };
}

INSTANTIATE_TEST_SUITE_P(KelvoSound, SoundMessages, testing::ValuesIn(MessageCases()),
                         CaseName());

// One sample more than a sound holds: told from the data chunk's size, the
// file being that long (a sparse file, of zeros).
TEST(KelvoSound, RefusesASoundLongerThanTheCartridgeHolds) {
  ScratchDir dir;
  WavBuilder wav = Plain(0);
  wav.bits = 8;
  wav.declaredBytes = (32l << 20) + 1;
  WriteFile(dir.File("in.wav"), wav.Build());
  ASSERT_EQ(truncate(dir.File("in.wav").c_str(), 44 + (32l << 20) + 1), 0);
  const RunResult run = RunSound(dir.path, {"jump", "in.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "in.wav is too long: 33554433 samples; a sound holds at most 33554432\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"});
  // As long as it may be: converted.
  wav.declaredBytes = 32l << 20;
  WriteFile(dir.File("in.wav"), wav.Build());
  ASSERT_EQ(truncate(dir.File("in.wav").c_str(), 44 + (32l << 20)), 0);
  EXPECT_EQ(RunSound(dir.path, {"jump", "in.wav"}).out, "Success!\n");
}

TEST(KelvoSound, WritesTheSourceAndItsHeaderHere) {
  ScratchDir dir, elsewhere;
  WavBuilder wav = Plain(3);
  wav.rate = 16000;
  WriteFile(elsewhere.File("jump.wav"), wav.Build());
  const RunResult run = RunSound(dir.path, {"jump_sound", elsewhere.File("jump.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Success!\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"jump_sound.c", "jump_sound.h"}));
  EXPECT_EQ(ReadFile(dir.File("jump_sound.h")),
            "/* The sound jump_sound, converted by kelvo-sound from jump.wav. */\n"
            "#ifndef KELVO_SOUND_jump_sound_H\n"
            "#define KELVO_SOUND_jump_sound_H\n\n"
            "#include \"Kelvo.h\"\n\n"
            "#ifdef __cplusplus\n"
            "extern \"C\" const KelvoSound jump_sound;\n"
            "#else\n"
            "extern const KelvoSound jump_sound;\n"
            "#endif\n\n"
            "#endif\n");
  // -15000, -14700, -14400: their top bytes.
  EXPECT_EQ(ReadFile(dir.File("jump_sound.c")),
            "/* The sound jump_sound, converted by kelvo-sound from jump.wav: 3 samples at "
            "16000 Hz, mono, signed 8-bit. */\n"
            "#include \"jump_sound.h\"\n\n"
            "static const int8_t kSamples[3] = {\n"
            "  -59, -58, -57,\n"
            "};\n\n"
            "const KelvoSound jump_sound = {kSamples, 3, 0, 0, 16000};\n");
}

TEST(KelvoSound, FailedWritesLeaveTheOldFilesAndNoOther) {
  ScratchDir dir;
  WriteFile(dir.File("in.wav"), Plain(3000).Build());
  WriteFile(dir.File("jump.h"), std::string("old"));
  // Over a file size limit the source cannot be written whole.
  RunResult run = RunSound(dir.path, {"jump", "in.wav"}, "ulimit -f 4;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Failed to write jump.c\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "jump.h"}));
  EXPECT_EQ(ReadFile(dir.File("jump.h")), "old");
  // A directory in the way of the header's name: the source is not
  // written either.
  ASSERT_EQ(system(("rm " + Quote(dir.File("jump.h")) + " && mkdir " +
                    Quote(dir.File("jump.h"))).c_str()), 0);
  run = RunSound(dir.path, {"jump", "in.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Failed to create jump.h\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "jump.h"}));
  // A directory that takes no new file (this one, gone).
  run = RunSound(dir.path, {"jump", dir.File("in.wav")}, "cd jump.h && rmdir ../jump.h &&");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Failed to create jump.c\n");
}

// The fixture's samples as the player takes them, from the WAV's own: 8-bit
// ones are unsigned, two sides make their mean, and the top byte is kept.
std::vector<int8_t> OwnSamples(const WavBuilder& wav) {
  std::vector<int8_t> out;
  for (size_t i = 0; i + wav.channels <= wav.samples.size(); i += wav.channels) {
    int32_t sum = 0;
    for (unsigned c = 0; c < wav.channels; ++c)
      sum += wav.bits == 8 ? wav.samples[i + c] - 128 : wav.samples[i + c];
    const int32_t mean = wav.channels == 2 ? sum >> 1 : sum;  // rounded down
    out.push_back(static_cast<int8_t>(wav.bits == 8 ? mean : mean >> 8));
  }
  return out;
}

std::vector<int16_t> PlayAlone(const KelvoSound& sound, unsigned rate, unsigned samples) {
  KelvoPlayer player;
  EXPECT_EQ(KelvoStart(&player, nullptr, rate), 1);
  EXPECT_NE(KelvoPlaySoundAtRate(&player, &sound, sound.rate, 64), 0);
  std::vector<int16_t> out(samples);
  KelvoMix16(&player, out.data(), samples);
  return out;
}

// Each converted fixture holds the WAV's samples at its rate, and played
// at its own pitch over no song, at the handheld's rates and the desktop's,
// it gives what the WAV's samples give, to the bit, to their end.
TEST(KelvoSound, ConvertedSoundsPlayAsTheWavsOwnSamples) {
  const KelvoSound* converted[] = {&mono8, &stereo16, &mono16_extensible, &stereo8};
  const std::vector<SoundFixture> fixtures = SoundFixtures();
  ASSERT_EQ(fixtures.size(), 4u);
  for (size_t k = 0; k < fixtures.size(); ++k) {
    const KelvoSound& sound = *converted[k];
    const std::vector<int8_t> own = OwnSamples(fixtures[k].wav);
    SCOPED_TRACE(fixtures[k].name);
    ASSERT_EQ(sound.length, own.size());
    EXPECT_EQ(sound.rate, fixtures[k].wav.rate);
    EXPECT_EQ(sound.loopLength, 0u);
    EXPECT_TRUE(std::equal(own.begin(), own.end(), sound.data));
    const KelvoSound reference = {own.data(), uint32_t(own.size()), 0, 0, sound.rate};
    for (unsigned rate : {10512u, 18157u, 44100u}) {
      // Past the sound's end: silence.
      const unsigned samples = unsigned(uint64_t(own.size()) * rate / sound.rate) + 100;
      const std::vector<int16_t> got = PlayAlone(sound, rate, samples);
      EXPECT_EQ(got, PlayAlone(reference, rate, samples)) << rate << " Hz";
      EXPECT_EQ(got.back(), 0);
      EXPECT_NE(*std::max_element(got.begin(), got.end()), 0);
    }
  }
}

}  // namespace
