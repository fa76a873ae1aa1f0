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

// Numbers of two and three digits in every place the header writes a
// pattern number: the names of the arrays and of the pattern table's
// entries, the order table and the pattern count.
TEST(HeaderWriter, PatternNumbersOfTwoAndThreeDigits) {
  struct Case {
    int largest;               // the largest order entry; the count is one more
    const char* order;         // the order table's line: 1, then `largest`
    const char* lastPattern;   // the declaration of the last pattern array
    const char* lastEntries;   // the pattern table's last line
    const char* moduleHeader;  // dModTable, with the pattern count
  };
  const Case cases[] = {
      {98, "\t1, 98, \n", "const u8 dModPattern98[] = {", "\tdModPattern98, \n",
       "dModPatternTable, 2, {99,0,0} };\n"},
      {99, "\t1, 99, \n", "const u8 dModPattern99[] = {", "\tdModPattern99, \n",
       "dModPatternTable, 2, {100,0,0} };\n"},
      {100, "\t1, 100, \n", "const u8 dModPattern100[] = {",
       "\tdModPattern99, dModPattern100, \n", "dModPatternTable, 2, {101,0,0} };\n"},
      {101, "\t1, 101, \n", "const u8 dModPattern101[] = {",
       "\tdModPattern99, dModPattern100, dModPattern101, \n",
       "dModPatternTable, 2, {102,0,0} };\n"},
      {253, "\t1, 253, \n", "const u8 dModPattern253[] = {",
       "\tdModPattern251, dModPattern252, dModPattern253, \n",
       "dModPatternTable, 2, {254,0,0} };\n"},
      {254, "\t1, 254, \n", "const u8 dModPattern254[] = {",
       "\tdModPattern251, dModPattern252, dModPattern253, dModPattern254, \n",
       "dModPatternTable, 2, {255,0,0} };\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.largest);
    ModBuilder mod;
    mod.songLength = 2;
    mod.order[0] = 1;
    mod.order[1] = static_cast<uint8_t>(c.largest);
    // A mark in the first cell of the last pattern, so its array can be told.
    mod.SetCell(static_cast<size_t>(c.largest), 0, 0, 0, 0, 0xE, 0x9D);
    std::string text = HeaderOf(mod.Build());

    EXPECT_EQ(std::string("const u8 dModOrderTable[] = {\n") + c.order + "};\n",
              Section(text, "const u8 dModOrderTable"));
    EXPECT_NE(std::string::npos,
              text.find(std::string("};\n") + c.lastPattern +
                        "\n\t 63,  31,  14, 157,  63,  31,   0,   0, "));
    EXPECT_NE(std::string::npos,
              text.find(std::string("\n") + c.lastEntries + "};\n\nconst u8 dModOrderTable"));
    EXPECT_EQ(std::string("const ST_MOD_HEADER dModTable = {dModSmpTable, dModOrderTable, ") +
                  c.moduleHeader,
              LastLine(text));
  }
}

// Song lengths of two and three digits in the module header.
TEST(HeaderWriter, SongLengthsOfTwoAndThreeDigits) {
  const struct {
    uint8_t songLength;
    const char* moduleHeader;
  } cases[] = {{99, "99, {1,0,0} };\n"}, {100, "100, {1,0,0} };\n"},
               {101, "101, {1,0,0} };\n"}};
  for (const auto& c : cases) {
    ModBuilder mod;
    mod.songLength = c.songLength;
    mod.AddPatterns(1);
    EXPECT_EQ(std::string("const ST_MOD_HEADER dModTable = {dModSmpTable, dModOrderTable, "
                          "dModPatternTable, ") +
                  c.moduleHeader,
              LastLine(HeaderOf(mod.Build())));
  }
}

// Sample lengths, loop points, finetune and volume bytes of two to five
// digits in the sample table.
TEST(HeaderWriter, SampleNumbersUpToFiveDigits) {
  ModBuilder mod;
  mod.AddPatterns(1);
  mod.SetSample(0, 99, 100, 101, 254);
  mod.samples[0].finetune = 99;
  mod.SetSample(1, 100, 101, 254, 99);
  mod.samples[1].finetune = 254;
  mod.SetSample(2, 101, 254, 99, 100);
  mod.samples[2].finetune = 100;
  mod.SetSample(3, 254, 99, 100, 101);
  mod.samples[3].finetune = 101;
  mod.SetSample(4, 0, 64, 9999, 10000);  // no data, five-digit loop points
  mod.SetSample(5, 10000, 64, 65535, 54321);
  mod.SetSample(6, 43210, 64, 12345, 65535);
  EXPECT_EQ(
      "const ST_SAMPLE_HEADER dModSmpTable[] = {\n"
      "\t{ 99, 99, 100, 101, 254, dSmpData0 }, \n"
      "\t{ 100, 254, 101, 254, 99, dSmpData1 }, \n"
      "\t{ 101, 100, 254, 99, 100, dSmpData2 }, \n"
      "\t{ 254, 101, 99, 100, 101, dSmpData3 }, \n"
      "\t{ 0, 0, 64, 9999, 10000, 0 }, \n"
      "\t{ 10000, 0, 64, 65535, 54321, dSmpData4 }, \n"
      "\t{ 43210, 0, 64, 12345, 65535, dSmpData5 }, \n"
      "};\n",
      Section(HeaderOf(mod.Build()), "const ST_SAMPLE_HEADER"));
}
