// Fixtures shared by the tests: a builder for module files and helpers that
// run the converter in a scratch directory.
#ifndef KELVO_TESTS_TEST_H_
#define KELVO_TESTS_TEST_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A 4-channel module as bytes. Everything starts zeroed: no samples, song
// length 0, all order entries 0, signature "M.K.".
struct ModBuilder {
  struct Sample {
    uint16_t length = 0;  // words
    uint8_t finetune = 0;
    uint8_t volume = 0;
    uint16_t loopStart = 0;
    uint16_t loopLength = 0;
    Bytes data;  // what the sample area holds for the slot; empty means
                 // 2 x length bytes of the pattern (i * 7) & 0xFF
  };

  std::string title = "test module";
  std::array<Sample, 31> samples;
  uint8_t songLength = 0;
  uint8_t restart = 127;
  std::array<uint8_t, 128> order{};
  std::string signature = "M.K.";
  // Stored patterns, 1,024 bytes each, written in this order after the
  // header area; the builder writes exactly these, whatever the order says.
  std::vector<Bytes> patterns;

  // Adds zeroed stored patterns until there are `count`.
  void AddPatterns(size_t count);
  // Sets the stored cell of row `row`, channel `channel` of pattern `p`.
  void SetCell(size_t p, int row, int channel, unsigned period,
               unsigned sampleNumber, unsigned effect, unsigned parameter);
  // Sets one slot's header; its data is made from the default pattern.
  void SetSample(int slot, uint16_t length, uint8_t volume = 64,
                 uint16_t loopStart = 0, uint16_t loopLength = 1);

  Bytes Build() const;
};

// The stored form of one pattern cell.
std::array<uint8_t, 4> StoredCell(unsigned period, unsigned sampleNumber,
                                  unsigned effect, unsigned parameter);

// What the sample area holds for a sample packed as 4-bit ADPCM: the mark
// "ADPCM", the 16 deltas, then the index bytes (two indexes each, low
// nibble first).
Bytes AdpcmData(const std::array<int8_t, 16>& deltas, const Bytes& indexBytes);

// One pattern, one 4-byte sample (0, 127, -128, -1), song length 2.
ModBuilder WorkedExample();
// An 8-channel module as Mod's Grave wrote it, signature "M.K.": patterns of
// 2,048 bytes (here two stored 1,024-byte halves each), every sample with
// data at finetune 0 and volume 64, and the restart byte 0.
ModBuilder EightChannels();
// A module that takes every path of the reader: an unplayed pattern to pass
// over, a sample packed as ADPCM between plain ones.
ModBuilder EveryPath();
// The exact 89-line header of WorkedExample(), with "\n" line ends.
std::string WorkedExampleHeader();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
void WriteFile(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

// The names of the entries of directory `path`, sorted.
std::vector<std::string> DirectoryEntries(const std::string& path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  std::string path;
  std::string File(const std::string& name) const { return path + "/" + name; }
  // The names of the entries of the directory, sorted.
  std::vector<std::string> Entries() const { return DirectoryEntries(path); }
};

struct RunResult {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `binary` with `args` (each passed as one argument) in directory
// `dir`. `prefix` goes before the command in the shell, for example
// "ulimit -f 1;" or environment assignments.
RunResult RunProgram(const std::string& binary, const std::string& dir,
                     const std::vector<std::string>& args,
                     const std::string& prefix = "");
// RunProgram with the converter binary.
RunResult RunKelvo(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& prefix = "");

// Loads `bytes` into gMod in this process, as the converter does, after
// freeing what an earlier load allocated. The bytes must hold a signature
// (a failure would end the test program).
void LoadModule(const Bytes& bytes);
// The header text WriteHeaderText makes of gMod.
std::string HeaderText();
// The header text of `bytes`, loaded in this process.
std::string HeaderOf(const Bytes& bytes);

// A WAV file as bytes: RIFF, a "fmt " chunk, then "data". The fields
// beyond the plain file's make the broken and unusual ones.
struct WavBuilder {
  unsigned formatTag = 1;  // PCM
  unsigned channels = 1;
  unsigned bits = 16;
  unsigned rate = 22050;
  std::vector<int32_t> samples;  // interleaved as stored: 0 to 255 in 8 bits
  bool extensible = false;  // the fmt chunk as WAVE_FORMAT_EXTENSIBLE, PCM
  bool dataFirst = false;   // "data" before "fmt "
  bool noData = false;
  Bytes before;       // whole chunks between "WAVE" and "fmt "
  Bytes between;      // and between "fmt " and "data"
  long declaredBytes = -1;  // the data chunk's size field, if not the truth

  Bytes Build() const;
};

// One chunk of a RIFF file: its id, size and bytes, padded to even.
Bytes RiffChunk(const std::string& id, const Bytes& data);

// The WAV files that kelvo-sound converts at build time for the tests, in
// each layout it reads (kelvo_make_wavs writes them as NAME.wav).
struct SoundFixture {
  const char* name;
  WavBuilder wav;
};
std::vector<SoundFixture> SoundFixtures();

// The name generator of parameterised tests whose cases have a `name`: the
// case's name, rather than its index, ends the test's name. (A PrintTo of
// the case type, printing the name, makes gtest's reports readable too.)
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

// Shell-quotes one word.
std::string Quote(const std::string& word);

#endif  // KELVO_TESTS_TEST_H_
