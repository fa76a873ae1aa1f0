// kelvo-play as a user runs it: its messages, statuses and files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test.h"

namespace {

RunResult RunPlay(const std::string& dir, const std::vector<std::string>& args) {
  return RunProgram(KELVO_PLAY_BINARY, dir, args);
}

const char kUsage[] =
    "Usage: kelvo-play [--rate HZ] [--seconds S] [--stereo] [--bits 8|16] "
    "[--trace] song.mod [out.wav]\n";

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

class PlayUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(PlayUsage, PrintsUsageAndFails) {
  ScratchDir dir;
  WriteFile(dir.File("song.mod"), WorkedExample().Build());
  RunResult run = RunPlay(dir.path, GetParam().args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsage);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"song.mod"});
}

INSTANTIATE_TEST_SUITE_P(
    KelvoPlay, PlayUsage,
    testing::Values(UsageCase{"NoArguments", {}},
                    UsageCase{"ThreeFiles", {"song.mod", "a.wav", "b.wav"}},
                    UsageCase{"RateTooLow", {"--rate", "999", "song.mod"}},
                    UsageCase{"RateTooHigh", {"--rate", "65536", "song.mod"}},
                    UsageCase{"RateNotANumber", {"--rate", "fast", "song.mod"}},
                    UsageCase{"BitsOtherThan8Or16", {"--bits", "12", "song.mod"}},
                    UsageCase{"UnknownOption", {"--loud", "song.mod"}},
                    UsageCase{"OptionWithoutValue", {"song.mod", "--seconds"}}),
    CaseName());

TEST(KelvoPlay, WritesTheModulesNameInTheWorkingDirectory) {
  ScratchDir dir;
  ScratchDir elsewhere;
  WriteFile(elsewhere.File("tune.mod"), WorkedExample().Build());
  RunResult run = RunPlay(dir.path, {"--seconds", "1", elsewhere.File("tune.mod")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(dir.Entries(), std::vector<std::string>{"tune.wav"});
  const std::string wav = ReadFile(dir.File("tune.wav"));
  // One second at 18,157 Hz at most, mono, 16-bit, after a 44-byte header.
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_LE(wav.size() - 44, 2u * 18157);
}

TEST(KelvoPlay, TakesOptionsAfterTheFilesAndFilesAfterDoubleDash) {
  ScratchDir dir;
  WriteFile(dir.File("song.mod"), WorkedExample().Build());
  RunResult run = RunPlay(dir.path, {"song.mod", "--seconds", "1", "--", "--out.wav"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"--out.wav", "song.mod"}));
}

TEST(KelvoPlay, BadModulesGetTheConvertersMessages) {
  ScratchDir dir;
  WriteFile(dir.File("short.mod"), std::string(100, 'x'));
  RunResult missing = RunPlay(dir.path, {"none.mod"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "none.mod does not exist\n");
  RunResult notMod = RunPlay(dir.path, {"short.mod", "out.wav"});
  EXPECT_EQ(notMod.status, 1);
  EXPECT_EQ(notMod.err, "short.mod is not a 4-channel MOD file\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"short.mod"});
}

TEST(KelvoPlay, AFailedWriteLeavesNoFile) {
  ScratchDir dir;
  WriteFile(dir.File("song.mod"), WorkedExample().Build());
  RunResult run = RunPlay(dir.path, {"song.mod", dir.File("missing/out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Failed to create " + dir.File("missing/out.wav") + "\n");
  // A directory in the way of the final name: written, then not renamed.
  ASSERT_EQ(system(("mkdir " + Quote(dir.File("taken.wav"))).c_str()), 0);
  run = RunPlay(dir.path, {"song.mod", "taken.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Failed to write taken.wav\n");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"song.mod", "taken.wav"}));
}

// A song length of 0: no rows to play, a WAV of its header alone.
TEST(KelvoPlay, ASongOfNoRowsWritesTheHeaderAlone) {
  ScratchDir dir;
  ModBuilder mod = WorkedExample();
  mod.songLength = 0;
  WriteFile(dir.File("song.mod"), mod.Build());
  RunResult run = RunPlay(dir.path, {"song.mod", "out.wav"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out.wav", "song.mod"}));
  const std::string wav = ReadFile(dir.File("out.wav"));
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(wav.substr(36, 8), std::string("data\0\0\0\0", 8));
}

// Standard output that takes no more (a full disk): the trace is not all
// there, so the run fails, and writes no WAV either.
TEST(KelvoPlay, AFailedWriteToStandardOutputFails) {
  ScratchDir dir;
  WriteFile(dir.File("song.mod"), WorkedExample().Build());
  for (const char* out : {"", "out.wav"}) {
    SCOPED_TRACE(out);
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", KELVO_PLAY_BINARY,
                                     "--trace", "song.mod"};
    if (*out)
      args.push_back(out);
    RunResult run = RunProgram("sh", dir.path, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Failed to write standard output\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"song.mod"});
  }
}

TEST(KelvoPlay, TracePrintsOneLinePerTickToTheEnd) {
  // The worked example: one pattern of 64 rows at speed 6, played twice
  // over by its song length of 2, then back at the start: the end.
  ScratchDir dir;
  WriteFile(dir.File("song.mod"), WorkedExample().Build());
  RunResult run = RunPlay(dir.path, {"--trace", "song.mod"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"song.mod"});
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(run.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 2u * 64 * 6);
  EXPECT_EQ(lines[0].substr(0, 12), "0 0 0 6 125 ");
  EXPECT_EQ(lines.back().substr(0, 13), "1 63 5 6 125 ");
}

// Markers (E8x) follow the fields of the tick that reaches them, as
// "marker CHANNEL VALUE", channel by channel; every other line is as
// before, so the trace comparisons read the same fields.
TEST(KelvoPlay, TraceShowsMarkersAfterTheirTicksFields) {
  ModBuilder mod = WorkedExample();
  mod.SetCell(0, 1, 3, 0, 0, 14, 0x8C);
  mod.SetCell(0, 1, 1, 0, 0, 14, 0x85);
  mod.SetCell(0, 2, 0, 0, 0, 14, 0xEE);  // row 2 lasts 15 rows: one marker
  mod.SetCell(0, 2, 2, 0, 0, 14, 0x80);
  ScratchDir dir;
  WriteFile(dir.File("song.mod"), mod.Build());
  RunResult run = RunPlay(dir.path, {"--trace", "--seconds", "3", "song.mod"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> marked;
  size_t lines = 0, start = 0;
  for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = run.out.substr(start, end - start);
    ++lines;
    size_t fields = 1;
    for (char c : line)
      fields += c == ' ';
    if (line.find("marker") == std::string::npos)
      EXPECT_EQ(fields, 17u) << line;
    else
      marked.push_back(line.substr(0, 6) + "..." + line.substr(line.find(" marker")));
  }
  EXPECT_GT(lines, 6u * 16);
  EXPECT_EQ(marked, (std::vector<std::string>{"0 1 0 ... marker 1 5 marker 3 12",
                                              "0 2 0 ... marker 2 0"}));
}

}  // namespace
