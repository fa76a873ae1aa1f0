#include <gtest/gtest.h>

#include "test.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "header_writer.h"
#include "mod_image.h"
#include "mod_reader.h"

// The worked example through the whole converter, compared whole.
TEST(HeaderWriter, WorkedExampleIsExact) {
  ScratchDir dir;
  WriteFile(dir.File("song.mod"), WorkedExample().Build());
  RunResult run = RunKelvo(dir.path, {"song.mod"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("Success!\n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(WorkedExampleHeader(), ReadFile(dir.File("ModData.h")));
}

namespace {

// The part of `text` from `start` up to and including the next "};\n".
std::string Section(const std::string& text, const std::string& start) {
  size_t begin = text.find(start);
  if (begin == std::string::npos)
    return "(no " + start + ")";
  size_t end = text.find("};\n", begin);
  return text.substr(begin, end == std::string::npos ? end : end + 3 - begin);
}

std::string LastLine(const std::string& text) {
  size_t begin = text.rfind('\n', text.size() - 2);
  return text.substr(begin + 1);
}

}  // namespace

// Entries 0 to 3 each begin a line, 4 to 7 follow 3 on its line, and so on
// in every group of eight.
TEST(HeaderWriter, PatternTableBreaksOnBitTwo) {
  ModBuilder mod;
  mod.songLength = 1;
  mod.order[0] = 12;
  std::string text = HeaderOf(mod.Build());
  EXPECT_EQ(
      "const u8* dModPatternTable[] = {\n"
      "\tdModPattern0, \n"
      "\tdModPattern1, \n"
      "\tdModPattern2, \n"
      "\tdModPattern3, dModPattern4, dModPattern5, dModPattern6, dModPattern7, \n"
      "\tdModPattern8, \n"
      "\tdModPattern9, \n"
      "\tdModPattern10, \n"
      "\tdModPattern11, dModPattern12, \n"
      "};\n",
      Section(text, "const u8* dModPatternTable"));
  EXPECT_EQ("const ST_MOD_HEADER dModTable = {dModSmpTable, dModOrderTable, "
            "dModPatternTable, 1, {13,0,0} };\n",
            LastLine(text));
}

TEST(HeaderWriter, OrderTableLinesOfSixteen) {
  ModBuilder mod;
  mod.songLength = 18;
  for (int i = 0; i < 18; ++i)
    mod.order[i] = static_cast<uint8_t>(i % 3 == 0 ? 10 * i / 3 : 0);
  EXPECT_EQ(
      "const u8 dModOrderTable[] = {\n"
      "\t0, 0, 0, 10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0, 50, \n"
      "\t0, 0, \n"
      "};\n",
      Section(HeaderOf(mod.Build()), "const u8 dModOrderTable"));
}

// A song length byte above 128 writes the whole 128-entry table and 128.
TEST(HeaderWriter, SongLengthAbove128) {
  ModBuilder mod;
  mod.songLength = 255;
  mod.order.fill(1);
  std::string text = HeaderOf(mod.Build());
  std::string table = Section(text, "const u8 dModOrderTable");
  std::string line = "\t1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, \n";
  std::string want = "const u8 dModOrderTable[] = {\n";
  for (int i = 0; i < 8; ++i)
    want += line;
  EXPECT_EQ(want + "};\n", table);
  EXPECT_EQ("const ST_MOD_HEADER dModTable = {dModSmpTable, dModOrderTable, "
            "dModPatternTable, 128, {2,0,0} };\n",
            LastLine(text));
}

// Sample bytes as signed values, 16 to a line, each in a field of three.
TEST(HeaderWriter, SampleValueLines) {
  ModBuilder mod;
  mod.AddPatterns(1);
  mod.SetSample(0, 9);
  mod.samples[0].data = {0,   1,   9,    10,   99,   100,  127,  128, 129,
                         156, 200, 0xF6, 0xF7, 0x9D, 0x9C, 0xFF, 0x80, 7};
  EXPECT_EQ(
      "const s8 dSmpData0[] = {\n"
      "\t  0,   1,   9,  10,  99, 100, 127, -128, -127, -100, -56, -10,  -9, "
      "-99, -100,  -1, \n"
      "\t-128,   7, \n"
      "};\n",
      Section(HeaderOf(mod.Build()), "const s8 dSmpData0"));
}

// One entry per slot up to the last slot with data; an empty slot before it
// keeps its place with a null data pointer. Pattern bytes as unsigned.
TEST(HeaderWriter, SampleTableWithGaps) {
  ModBuilder mod;
  mod.SetCell(0, 0, 0, 0, 0xFF, 0, 0xFF);  // sample slot 254, parameter 255
  mod.SetSample(1, 2, 64, 0, 1);
  mod.SetSample(2, 0, 33, 4, 5);
  mod.samples[2].finetune = 0xF9;
  mod.SetSample(3, 0x8000, 255, 0xFFFF, 0x7FFF);
  mod.SetSample(5, 0, 10, 0, 0);  // after the last slot with data: not written
  std::string text = HeaderOf(mod.Build());
  EXPECT_EQ(
      "const ST_SAMPLE_HEADER dModSmpTable[] = {\n"
      "\t{ 0, 0, 0, 0, 0, 0 }, \n"
      "\t{ 2, 0, 64, 0, 1, dSmpData0 }, \n"
      "\t{ 0, 249, 33, 4, 5, 0 }, \n"
      "\t{ 32768, 0, 255, 65535, 32767, dSmpData1 }, \n"
      "};\n",
      Section(text, "const ST_SAMPLE_HEADER"));
  EXPECT_NE(std::string::npos,
            text.find("const u8 dModPattern0[] = {\n\t 63, 254,   0, 255,  63,  31, "));
  // The 65,536 bytes of the long slot make 4,096 full lines.
  std::string data = Section(text, "const s8 dSmpData1");
  EXPECT_EQ(4096, std::count(data.begin(), data.end(), '\t'));
  EXPECT_EQ(65536, std::count(data.begin(), data.end(), ','));
}

TEST(HeaderWriter, NoSampleData) {
  ModBuilder mod;
  mod.AddPatterns(1);
  mod.SetSample(0, 0, 64, 0, 1);
  std::string text = HeaderOf(mod.Build());
  EXPECT_EQ("const ST_SAMPLE_HEADER dModSmpTable[] = {\n};\n",
            Section(text, "const ST_SAMPLE_HEADER"));
  EXPECT_EQ(std::string::npos, text.find("dSmpData"));
  EXPECT_NE(std::string::npos, text.find("\n};\n\n\nconst ST_SAMPLE_HEADER"));
}

// The text is written in blocks: the largest module's header, far larger
// than one block, comes out whole, every value in its place.
TEST(HeaderWriter, LargestModuleIsWhole) {
  ModBuilder mod;
  mod.songLength = 1;
  mod.order[0] = 254;
  mod.SetCell(254, 0, 0, 856, 2, 0xF, 6);
  for (int s = 0; s < 31; ++s)
    mod.SetSample(s, 0xFFFF);
  std::string text = HeaderOf(mod.Build());
  const long values = 255 * 1024 + 31 * 131070;
  const long otherCommas = 255 /* pattern table */ + 31 * 6 /* sample table */ +
                           1 /* order table */ + 6 /* dModTable */;
  EXPECT_EQ(values + otherCommas, std::count(text.begin(), text.end(), ','));
  EXPECT_NE(std::string::npos,
            text.find("const u8 dModPattern254[] = {\n\t 12,   1,  15,   6,  63,  31, "));
  // The last of 131,070 bytes (i * 7) & 0xFF, as signed values.
  std::string tail =
      "\t-112, -105, -98, -91, -84, -77, -70, -63, -56, -49, -42, -35, -28, -21, "
      "\n};\n\nconst ST_SAMPLE_HEADER";
  EXPECT_NE(std::string::npos, text.find("const s8 dSmpData30[] = {"));
  EXPECT_NE(std::string::npos, text.find(tail));
  EXPECT_EQ("const ST_MOD_HEADER dModTable = {dModSmpTable, dModOrderTable, "
            "dModPatternTable, 1, {255,0,0} };\n",
            LastLine(text));
}
