/*
 * Builds module and WAV files in memory, loads modules, and runs programs through the shell to
 * capture what they print. ModBuilder gathers patterns and samples until Build lays them out as
 * file bytes; LoadModule passes such bytes through a scratch file into the global gMod, and
 * HeaderText writes out whatever gMod then holds, so loading comes first and one module is held at
 * a time. WavBuilder likewise assembles sound files from RIFF chunks. ScratchDir owns a temporary
 * directory for as long as the object lives.
 */
#include "test.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "header_writer.h"
#include "mod_image.h"
#include "mod_reader.h"

namespace fs = std::filesystem;

// The count is a total, not an increment: patterns already there stay as they are, and new ones
// are zeros, which are empty cells.
void ModBuilder::AddPatterns(size_t count) {
  while (patterns.size() < count)
    patterns.push_back(Bytes(1024, 0));
}

std::array<uint8_t, 4> StoredCell(unsigned period, unsigned sampleNumber,
                                  unsigned effect, unsigned parameter) {
  // The sample number is split over bytes 0 and 2. Period 428 (0x1AC), sample 1, effect 12 and
  // parameter 64 give 01 AC 1C 40.
  return {static_cast<uint8_t>((sampleNumber & 0xF0) | ((period >> 8) & 0x0F)),
          static_cast<uint8_t>(period & 0xFF),
          static_cast<uint8_t>(((sampleNumber & 0x0F) << 4) | (effect & 0x0F)),
          static_cast<uint8_t>(parameter)};
}

void ModBuilder::SetCell(size_t p, int row, int channel, unsigned period,
                         unsigned sampleNumber, unsigned effect,
                         unsigned parameter) {
  AddPatterns(p + 1);
  std::array<uint8_t, 4> cell = StoredCell(period, sampleNumber, effect, parameter);
  // A row takes 16 bytes and a cell 4, so row 3, channel 2 starts at byte 56.
  std::copy(cell.begin(), cell.end(), patterns[p].begin() + 16 * row + 4 * channel);
}

void ModBuilder::SetSample(int slot, uint16_t length, uint8_t volume,
                           uint16_t loopStart, uint16_t loopLength) {
  Sample& s = samples[slot];
  s.length = length;
  s.volume = volume;
  s.loopStart = loopStart;
  s.loopLength = loopLength;
  // Dropping the data makes Build generate bytes for the new length, so a test's own data has to
  // be set after this call. The finetune is left alone.
  s.data.clear();
}

// Module words are big-endian, the order BigEndianWord undoes: 300 is stored as 01 2C.
static void PutWord(Bytes& out, size_t at, uint16_t word) {
  out[at] = static_cast<uint8_t>(word >> 8);
  out[at + 1] = static_cast<uint8_t>(word & 0xFF);
}

Bytes ModBuilder::Build() const {
  Bytes out(1084, 0);
  for (size_t i = 0; i < title.size() && i < 20; ++i)
    out[i] = static_cast<uint8_t>(title[i]);
  for (int s = 0; s < 31; ++s) {
    size_t at = 20 + 30 * s;
    std::string name = "sample " + std::to_string(s + 1);
    std::copy(name.begin(), name.end(), out.begin() + at);
    PutWord(out, at + 22, samples[s].length);
    out[at + 24] = samples[s].finetune;
    out[at + 25] = samples[s].volume;
    PutWord(out, at + 26, samples[s].loopStart);
    PutWord(out, at + 28, samples[s].loopLength);
  }
  // The length is written as set, without a check against the order table, so a value such as 200
  // reaches the reader, which takes it as 128.
  out[950] = songLength;
  out[951] = restart;
  std::copy(order.begin(), order.end(), out.begin() + 952);
  for (size_t i = 0; i < 4 && i < signature.size(); ++i)
    out[1080 + i] = static_cast<uint8_t>(signature[i]);
  for (const Bytes& p : patterns)
    out.insert(out.end(), p.begin(), p.end());
  for (const Sample& s : samples) {
    // Data given by the test goes in as it is, whatever the slot's length says; a packed sample
    // depends on this, as its stored size differs from its unpacked one.
    if (!s.data.empty()) {
      out.insert(out.end(), s.data.begin(), s.data.end());
    } else {
      // Lengths count words, hence two bytes each. The pattern i * 7 wraps at 256, so byte 37 is
      // 3.
      for (uint32_t i = 0; i < 2u * s.length; ++i)
        out.push_back(static_cast<uint8_t>(i * 7));
    }
  }
  return out;
}

// Lays out what ReadAdpcmSample expects: the mark, 16 deltas, then indexes two to a byte. The
// caller supplies half as many index bytes as the unpacked sample has bytes.
Bytes AdpcmData(const std::array<int8_t, 16>& deltas, const Bytes& indexBytes) {
  Bytes data = {'A', 'D', 'P', 'C', 'M'};
  for (int8_t delta : deltas)
    data.push_back(static_cast<uint8_t>(delta));
  data.insert(data.end(), indexBytes.begin(), indexBytes.end());
  return data;
}

ModBuilder WorkedExample() {
  ModBuilder mod;
  mod.SetSample(0, 2, 64, 0, 1);
  mod.samples[0].data = {0x00, 0x7F, 0x80, 0xFF};
  // Both order entries play pattern 0, so the header lists two positions but one pattern.
  mod.songLength = 2;
  mod.SetCell(0, 0, 0, 428, 1, 12, 64);
  return mod;
}

ModBuilder EightChannels() {
  ModBuilder mod;
  mod.restart = 0;
  mod.songLength = 2;
  mod.order[1] = 1;
  // Four 1,024-byte patterns take the room of two 2,048-byte ones, while the order names just
  // patterns 0 and 1. The size is then 1084 + 4096 + 22 sample bytes = 5202, which
  // HoldsEightChannels looks for.
  mod.AddPatterns(4);
  mod.SetCell(0, 0, 0, 428, 1, 0, 0);
  mod.SetSample(0, 4);
  mod.SetSample(3, 7);
  mod.samples[5].volume = 10;  // no data: its header does not count
  return mod;
}

ModBuilder EveryPath() {
  ModBuilder mod;
  mod.songLength = 1;
  // The one-entry song plays pattern 1, so patterns 0 and 1 are loaded. Entry 1 lies past the
  // song's end, so pattern 2 is skipped to reach the samples.
  mod.order[0] = 1;
  mod.order[1] = 2;
  mod.SetCell(1, 3, 2, 856, 2, 0xC, 0x30);
  mod.SetCell(2, 0, 0, 428, 1, 0, 0);
  mod.SetSample(0, 3);
  mod.SetSample(1, 4);
  // Low nibbles come first, so the indexes are 0 to 6 and then 15. The running sums are 1, 3, 6,
  // 10, 15, 21, 28 and 20: eight bytes, as the slot's 4 words require.
  mod.samples[1].data = AdpcmData({1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, -5, -6, -7, -8},
                                  {0x10, 0x32, 0x54, 0xF6});
  mod.SetSample(2, 2);
  return mod;
}

std::string WorkedExampleHeader() {
  // An all-zero stored cell converts to NO_NOTE (63) and NO_SAMPLE (31). The one filled cell has
  // note 24, the index of period 428 in PeriodTable.
  std::string emptyCell = " 63,  31,   0,   0, ";
  std::string text =
      "// MOD -> HeaderFile Converter\n"
      "\n"
      "#include \"header\\gba.h\"\n"
      "#include \"Kelvo.h\"\n"
      "\n"
      "const u8 dModPattern0[] = {\n"
      "\t 24,   0,  12,  64, " + emptyCell + emptyCell + emptyCell + "\n";
  for (int row = 1; row < 64; ++row)
    text += "\t" + emptyCell + emptyCell + emptyCell + emptyCell + "\n";
  text +=
      "};\n"
      "\n"
      "const s8 dSmpData0[] = {\n"
      "\t  0, 127, -128,  -1, \n"
      "};\n"
      "\n"
      "const ST_SAMPLE_HEADER dModSmpTable[] = {\n"
      "\t{ 2, 0, 64, 0, 1, dSmpData0 }, \n"
      "};\n"
      "\n"
      "const u8* dModPatternTable[] = {\n"
      "\tdModPattern0, \n"
      "};\n"
      "\n"
      "const u8 dModOrderTable[] = {\n"
      "\t0, 0, \n"
      "};\n"
      "\n"
      "const ST_MOD_HEADER dModTable = {dModSmpTable, dModOrderTable, "
      "dModPatternTable, 2, {1,0,0} };\n";
  return text;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
  // file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

bool FileExists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(path.c_str(), &info) == 0;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "kelvo-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!mkdtemp(name.data()))
    abort();
  path = name.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may take rights away; give them back so everything can go.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  // A directory is visited before the walk goes into it, so its rights are back by the time it is
  // opened.
  for (auto& entry : fs::recursive_directory_iterator(path, ignored))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    // A quote cannot stand inside single quotes, so the string is closed, an escaped quote added
    // and a new string opened: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

RunResult RunKelvo(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& prefix) {
  return RunProgram(KELVO_BINARY, dir, args, prefix);
}

RunResult RunProgram(const std::string& binary, const std::string& dir,
                     const std::vector<std::string>& args,
                     const std::string& prefix) {
  // The captured streams get a directory of their own, so they do not show up among the files of
  // dir.
  ScratchDir streams;
  // The prefix stays unquoted so that the shell interprets it. A relative binary path is resolved
  // after the cd, from dir.
  std::string command = "cd " + Quote(dir) + " && " + prefix + " " + Quote(binary);
  for (const std::string& arg : args)
    command += " " + Quote(arg);
  command += " >" + Quote(streams.File("out")) + " 2>" + Quote(streams.File("err"));
  int raw = std::system(command.c_str());
  RunResult result;
  // When the shell did not exit normally, status keeps the value RunResult starts with.
  if (raw != -1 && WIFEXITED(raw))
    result.status = WEXITSTATUS(raw);
  result.out = ReadFile(streams.File("out"));
  result.err = ReadFile(streams.File("err"));
  return result;
}

void LoadModule(const Bytes& bytes) {
  // LoadModFile overwrites gMod's pointers without freeing them, so the previous module's buffers
  // must go first.
  FreeModImage();

  ScratchDir dir;
  WriteFile(dir.File("in.mod"), bytes);
  LoadModFile(dir.File("in.mod").c_str());
}

std::string HeaderText() {
  FILE* out = tmpfile();
  if (!out)
    abort();
  WriteHeaderText(out);
  std::string text;
  // The stream was just written; C requires repositioning before it is read.
  rewind(out);
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, out)) > 0)
    text.append(block, got);
  fclose(out);
  return text;
}

std::string HeaderOf(const Bytes& bytes) {
  LoadModule(bytes);
  return HeaderText();
}

Bytes RiffChunk(const std::string& id, const Bytes& data) {
  Bytes out(id.begin(), id.end());
  // The size is little-endian and leaves out the pad byte: 13 data bytes give a size of 13 and a
  // chunk of 22 bytes.
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1)
    out.push_back(0);
  return out;
}

namespace {

void PutLittle(Bytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes WavBuilder::Build() const {
  Bytes format;
  PutLittle(format, extensible ? 0xFFFE : formatTag, 2);
  PutLittle(format, channels, 2);
  PutLittle(format, rate, 4);
  // Bytes a second, then bytes a frame: 16-bit stereo at 44100 gives 176400 and 4.
  PutLittle(format, rate * channels * bits / 8, 4);
  PutLittle(format, channels * bits / 8, 2);
  PutLittle(format, bits, 2);
  if (extensible) {
    static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The 22 bytes are what follows this field: 2 + 4 + 2 + 14.
    PutLittle(format, 22, 2);        // the extension's size
    PutLittle(format, bits, 2);      // valid bits
    PutLittle(format, channels == 2 ? 3 : 4, 4);  // speakers
    PutLittle(format, formatTag, 2);  // the sub-format's first two bytes
    format.insert(format.end(), kTail, kTail + 14);
  }
  Bytes data;
  for (int32_t v : samples)
    PutLittle(data, static_cast<uint32_t>(v), bits / 8);
  Bytes dataChunk = RiffChunk("data", data);
  // This replaces just the size field, so a chunk can claim more or less than it holds; a negative
  // value keeps the true size.
  if (declaredBytes >= 0)
    for (int i = 0; i < 4; ++i)
      dataChunk[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(declaredBytes) >> (8 * i));
  Bytes body = {'W', 'A', 'V', 'E'};
  const Bytes fmtChunk = RiffChunk("fmt ", format);
  body.insert(body.end(), before.begin(), before.end());
  if (dataFirst && !noData)
    body.insert(body.end(), dataChunk.begin(), dataChunk.end());
  body.insert(body.end(), fmtChunk.begin(), fmtChunk.end());
  body.insert(body.end(), between.begin(), between.end());
  if (!dataFirst && !noData)
    body.insert(body.end(), dataChunk.begin(), dataChunk.end());
  Bytes out = {'R', 'I', 'F', 'F'};
  PutLittle(out, static_cast<uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<SoundFixture> SoundFixtures() {
  // Sums of a few waves and a pseudo-random walk, stored as each layout
  // stores them, reaching both ends of the range and odd sums of sides.
  auto wave = [](unsigned i, unsigned side, int low, int high) {
    uint32_t noise = (i + 1) * 2654435761u ^ (side * 40503u);
    const int range = high - low + 1;
    // A ramp stepping by 7 on side 0 and 12 on side 1, plus noise from -48 to 48. In 8 bits it can
    // reach 252 + 48 = 300, hence the clamp below.
    int v = static_cast<int>((i * (7 + 5 * side)) % 64) * range / 64 +
            static_cast<int>((noise >> 13) % 97) - 48;
    if (i % 50 == 0)
      v = side ? high : low;
    return std::min(std::max(v + low, low), high);
  };
  std::vector<SoundFixture> fixtures;
  auto add = [&](const char* name, unsigned channels, unsigned bits, unsigned rate,
                 unsigned frames) {
    WavBuilder wav;
    wav.channels = channels;
    wav.bits = bits;
    wav.rate = rate;
    for (unsigned i = 0; i < frames; ++i)
      for (unsigned c = 0; c < channels; ++c)
        wav.samples.push_back(bits == 8 ? wave(i, c, 0, 255) : wave(i, c, -32768, 32767));
    fixtures.push_back({name, wav});
    // The pointer lasts until the next add, which may move the vector's elements, so the unusual
    // file is completed before stereo8 is added.
    return &fixtures.back().wav;
  };
  add("mono8", 1, 8, 11025, 3001);
  add("stereo16", 2, 16, 44100, 5000);
  WavBuilder* unusual = add("mono16_extensible", 1, 16, 8000, 1200);
  unusual->extensible = true;
  unusual->before = RiffChunk("LIST", Bytes(13, 'x'));  // odd: padded
  unusual->between = RiffChunk("fact", Bytes(4, 0));
  add("stereo8", 2, 8, 31536, 777);
  return fixtures;
}
