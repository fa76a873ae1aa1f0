// libFuzzer target: every input is converted by KelvoMain, exactly as the
// command converts a file, in a private scratch directory, except that the
// header goes to memory (header_in_memory.cc). The harness aborts (a
// finding) when
//   - two runs of one input (one input in eight is run twice) differ in
//     status, messages or the header they write;
//   - the outcome is not the one the input's bytes call for: a file shorter
//     than 1,084 bytes or without a 4-channel signature at byte 1080 is
//     refused, a song using pattern 255 is refused, an 8-channel file signed
//     "M.K." is refused, anything else converts;
//   - a converted header differs from the one worked out here from the
//     input's bytes by a plain model of the file layout (ExpectedHeader);
//   - a refused input writes a header.
// The converter's stdout and stderr are caught per run (glibc lets the
// standard streams be replaced), so its messages are checked, not printed.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "header_in_memory.h"
#include "kelvo.h"
#include "mod_image.h"
#include "mod_reader.h"

namespace {

const char kInputName[] = "input.mod";

std::string sScratchDir;  // absolute
int sScratchFd = -1;

void RemoveScratchDir();

[[noreturn]] void Finding(const char* what) {
  fprintf(stderr, "kelvo_fuzz: %s\n", what);
  RemoveScratchDir();
  fflush(stderr);
  abort();
}

void Check(bool ok, const char* what) {
  if (!ok)
    Finding(what);
}

struct Outcome {
  bool exited = false;  // ended through Exit (RunExit) rather than returning
  int status = -1;
  std::string out, err;
  bool headerExists = false;
  std::string header;

  bool operator==(const Outcome& o) const {
    return exited == o.exited && status == o.status && out == o.out &&
           err == o.err && headerExists == o.headerExists && header == o.header;
  }
};

#if defined(__GLIBC__)
// Points stdout and stderr at memory for the length of one run.
struct CapturedStreams {
  FILE* savedOut = stdout;
  FILE* savedErr = stderr;
  char* outText = nullptr;
  size_t outLength = 0;
  char* errText = nullptr;
  size_t errLength = 0;
  FILE* outStream;
  FILE* errStream;

  CapturedStreams() {
    fflush(stdout);
    fflush(stderr);
    outStream = open_memstream(&outText, &outLength);
    errStream = open_memstream(&errText, &errLength);
    Check(outStream && errStream, "open_memstream failed");
    stdout = outStream;
    stderr = errStream;
  }
  void Finish(Outcome& outcome) {
    stdout = savedOut;
    stderr = savedErr;
    fclose(outStream);
    fclose(errStream);
    outcome.out.assign(outText, outLength);
    outcome.err.assign(errText, errLength);
    free(outText);
    free(errText);
  }
};
const bool kMessagesCaught = true;
#else
struct CapturedStreams {
  void Finish(Outcome&) {}
};
const bool kMessagesCaught = false;
#endif

void RunOnce(Outcome& outcome) {
  FreeModImage();
  gHeaderWritten = false;
  char arg0[] = "kelvo";
  char arg1[sizeof kInputName];
  memcpy(arg1, kInputName, sizeof kInputName);
  char* argv[] = {arg0, arg1, nullptr};

  outcome.exited = false;
  outcome.status = -1;
  CapturedStreams streams;
  try {
    outcome.status = KelvoMain(2, argv);
  } catch (const RunExit& exit) {
    outcome.exited = true;
    outcome.status = exit.status;
  }
  streams.Finish(outcome);
  outcome.headerExists = gHeaderWritten;
  // A swap, not a copy: headers run to megabytes, and the three strings
  // keep their storage from input to input.
  outcome.header.swap(gHeaderText);
  if (!outcome.headerExists)
    outcome.header.clear();
}

// The input as the converter sees it: a file that ends early reads as if it
// went on with zero bytes.
struct Input {
  const uint8_t* data;
  size_t size;
  unsigned At(size_t at) const { return at < size ? data[at] : 0; }
  unsigned Word(size_t at) const { return At(at) << 8 | At(at + 1); }
};

// A growing text with room reserved ahead, so values go in as fixed 8-byte
// copies; the storage is kept from input to input.
struct Text {
  std::vector<char> bytes;
  size_t used = 0;
  void Clear() { used = 0; }
  char* Room(size_t count) {
    if (used + count + 8 > bytes.size())
      bytes.resize((used + count + 8) * 2);
    return bytes.data() + used;
  }
  void Put(const char* text) {
    const size_t length = strlen(text);
    memcpy(Room(length), text, length);
    used += length;
  }
  void Format(const char* format, int value) {
    used += static_cast<size_t>(snprintf(Room(64), 64, format, value));
  }
  // One "%3i, " text of ValueTexts.
  void Value(const char (&text)[8], size_t length) {
    memcpy(Room(8), text, 8);
    used += length;
  }
};

// "%3i, " of each byte, read unsigned (pattern values) and signed (samples).
struct ValueTexts {
  char text[2][256][8];
  uint8_t length[2][256];
  ValueTexts() {
    memset(this, 0, sizeof *this);
    for (int bits = 0; bits < 256; ++bits) {
      length[0][bits] = static_cast<uint8_t>(
          snprintf(text[0][bits], 8, "%3i, ", bits));
      length[1][bits] = static_cast<uint8_t>(
          snprintf(text[1][bits], 8, "%3i, ", static_cast<int8_t>(bits)));
    }
  }
  void PutUnsigned(Text& out, unsigned bits) const {
    out.Value(text[0][bits], length[0][bits]);
  }
  void PutSigned(Text& out, unsigned bits) const {
    out.Value(text[1][bits], length[1][bits]);
  }
};

// The note of each 12-bit period by plain search: the nearest table period,
// the lower index on a tie, and "no note" for period 0.
struct Notes {
  uint8_t note[4096];
  Notes() {
    note[0] = NO_NOTE;
    for (int period = 1; period < 4096; ++period) {
      int best = 0;
      for (int i = 1; i < PERIOD_COUNT; ++i)
        if (abs(period - PeriodTable[i]) < abs(period - PeriodTable[best]))
          best = i;
      note[period] = static_cast<uint8_t>(best);
    }
  }
};

// The song length (at most 128), the patterns the song plays and the
// patterns the file stores before its samples.
struct Layout {
  int songLength = 0;
  int played = 0;
  int stored = 0;
};

Layout LayoutOf(const Input& in) {
  Layout layout;
  layout.songLength = in.At(950) > 128 ? 128 : in.At(950);
  bool pastJunk = false;  // an entry above 127 after the song ends counting
  for (int i = 0; i < 128; ++i) {
    const int entry = static_cast<int>(in.At(952 + i));
    if (i >= layout.songLength && entry > 127)
      pastJunk = true;
    if (i < layout.songLength && entry + 1 > layout.played)
      layout.played = entry + 1;
    if (!pastJunk && entry + 1 > layout.stored)
      layout.stored = entry + 1;
  }
  if (layout.played == 0)
    layout.played = 1;  // an empty song still has pattern 0
  if (layout.stored < layout.played)
    layout.stored = layout.played;
  return layout;
}

// A value line of sixteen zero sample bytes.
const char kZeroLine[] =
    "\n\t  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, ";

// The whole header a valid input converts to, from the file layout alone:
// title (20 bytes), 31 sample headers of 30 bytes (22-byte name, then
// big-endian length in words, finetune, volume, big-endian loop start and
// loop length in words), song length at 950, order table at 952, signature
// at 1080, then 1,024-byte patterns - as many as the largest of the song's
// order entries and those after it up to the first above 127 names - and
// the sample data in slot order, each plain or packed as ADPCM.
void ExpectedHeader(const Input& in, Text& text) {
  static const ValueTexts values;
  static const Notes notes;
  const Layout layout = LayoutOf(in);
  const int songLength = layout.songLength, played = layout.played,
            stored = layout.stored;

  text.Clear();
  text.Put("// MOD -> HeaderFile Converter\n\n"
           "#include \"header\\gba.h\"\n"
           "#include \"Kelvo.h\"\n\n");
  for (int p = 0; p < played; ++p) {
    text.Format("const u8 dModPattern%i[] = {", p);
    for (int c = 0; c < 256; ++c) {
      const size_t at = 1084 + 1024 * static_cast<size_t>(p) + 4 * c;
      const unsigned period = (in.At(at) & 0x0F) << 8 | in.At(at + 1);
      const unsigned sample = (in.At(at) & 0xF0) | in.At(at + 2) >> 4;
      if (c % 4 == 0)
        text.Put("\n\t");
      values.PutUnsigned(text, notes.note[period]);
      values.PutUnsigned(text, sample == 0 ? NO_SAMPLE : sample - 1);
      values.PutUnsigned(text, in.At(at + 2) & 0x0F);
      values.PutUnsigned(text, in.At(at + 3));
    }
    text.Put("\n};\n");
  }
  text.Put("\n");

  size_t at = 1084 + 1024 * static_cast<size_t>(stored);
  int loaded = 0, lastLoaded = -1;
  for (int s = 0; s < SAMPLE_SLOTS; ++s) {
    const size_t count = 2u * in.Word(20 + 30 * s + 22);
    if (count == 0)
      continue;
    lastLoaded = s;
    text.Format("const s8 dSmpData%i[] = {", loaded++);
    text.Room(count * 7);
    // A sample packed as ADPCM: "ADPCM", 16 deltas, then 4-bit indexes into
    // them, low nibble first, summed up from 0.
    const bool packed = in.At(at) == 'A' && in.At(at + 1) == 'D' &&
                        in.At(at + 2) == 'P' && in.At(at + 3) == 'C' &&
                        in.At(at + 4) == 'M';
    unsigned sum = 0;
    for (size_t j = 0; j < count; ++j) {
      // Past the input's end a plain sample is whole lines of zeros, which
      // make up most of the text of many inputs: a long sample declared in
      // a short file.
      while (!packed && j % 16 == 0 && at + j >= in.size && count - j >= 16) {
        text.Put(kZeroLine);
        j += 16;
      }
      if (j == count)
        break;
      if (j % 16 == 0)
        text.Put("\n\t");
      if (packed) {
        const unsigned index = in.At(at + 21 + j / 2) >> (j % 2 ? 4 : 0) & 15;
        sum = (sum + in.At(at + 5 + index)) & 0xFF;
        values.PutSigned(text, sum);
      } else {
        values.PutSigned(text, in.At(at + j));
      }
    }
    text.Put("\n};\n");
    at += packed ? 5 + 16 + (count + 1) / 2 : count;
  }
  text.Put("\n");

  text.Put("const ST_SAMPLE_HEADER dModSmpTable[] = {");
  for (int s = 0, k = 0; s <= lastLoaded; ++s) {
    const size_t h = 20 + 30 * s;
    text.Format("\n\t{ %i, ", static_cast<int>(in.Word(h + 22)));
    text.Format("%i, ", static_cast<int>(in.At(h + 24)));
    text.Format("%i, ", static_cast<int>(in.At(h + 25)));
    text.Format("%i, ", static_cast<int>(in.Word(h + 26)));
    text.Format("%i, ", static_cast<int>(in.Word(h + 28)));
    if (in.Word(h + 22) != 0)
      text.Format("dSmpData%i }, ", k++);
    else
      text.Put("0 }, ");
  }
  text.Put("\n};\n\nconst u8* dModPatternTable[] = {");
  for (int p = 0; p < played; ++p)
    text.Format((p & 4) == 0 ? "\n\tdModPattern%i, " : "dModPattern%i, ", p);
  text.Put("\n};\n\nconst u8 dModOrderTable[] = {");
  for (int i = 0; i < songLength; ++i)
    text.Format((i & 15) == 0 ? "\n\t%i, " : "%i, ",
                static_cast<int>(in.At(952 + i)));
  text.Put("\n};\n\nconst ST_MOD_HEADER dModTable = {dModSmpTable, "
           "dModOrderTable, dModPatternTable, ");
  text.Format("%i, {", songLength);
  text.Format("%i,0,0} };\n", played);
}

// Shows where a converted header first departs from the expected one.
void CheckHeader(const std::string& header, const Input& in) {
  static Text text;
  ExpectedHeader(in, text);
  if (header.size() == text.used &&
      memcmp(header.data(), text.bytes.data(), text.used) == 0)
    return;
  const std::string expected(text.bytes.data(), text.used);
  size_t at = 0;
  while (at < header.size() && at < expected.size() && header[at] == expected[at])
    ++at;
  const size_t from = at > 40 ? at - 40 : 0;
  fprintf(stderr,
          "kelvo_fuzz: header (%zu bytes) and expected (%zu bytes) differ at "
          "byte %zu\n--- header:\n%s\n--- expected:\n%s\n",
          header.size(), expected.size(), at, header.substr(from, 120).c_str(),
          expected.substr(from, 120).c_str());
  Finding("the header does not match the input");
}

// Mod's Grave's 8-channel modules under "M.K.": the restart byte 0, every
// sample with data at finetune 0 and volume 64, and a size (an odd one less
// its last byte) of 2,048-byte patterns where it is not that of 1,024-byte
// ones.
bool IsEightChannelFile(const Input& in) {
  if (memcmp(in.data + 1080, "M.K.", 4) != 0 || in.At(951) != 0)
    return false;
  size_t sampleBytes = 0;
  for (int s = 0; s < SAMPLE_SLOTS; ++s) {
    const size_t h = 20 + 30 * s;
    if (in.Word(h + 22) == 0)
      continue;
    if (in.At(h + 24) != 0 || in.At(h + 25) != 64)
      return false;
    sampleBytes += 2u * in.Word(h + 22);
  }
  const size_t stored = static_cast<size_t>(LayoutOf(in).stored);
  const size_t eight = 1084 + 2048 * stored + sampleBytes;
  const size_t four = 1084 + 1024 * stored + sampleBytes;
  return in.size - in.size % 2 == eight && in.size != four;
}

void CheckOutcome(const Outcome& run, const uint8_t* data, size_t size) {
  const std::string path = kInputName;
  bool isMod = false;
  for (const char* signature : {"M.K.", "4CHN", "M!K!", "FLT4", "M&K!", "N.T."})
    if (size >= 1084 && memcmp(data + 1080, signature, 4) == 0)
      isMod = true;
  std::string refusal;
  if (!isMod) {
    refusal = path + " is not a 4-channel MOD file\n";
  } else if (LayoutOf(Input{data, size}).played == 256) {
    refusal = path + " uses pattern 255; the highest pattern number supported is 254\n";
  } else if (IsEightChannelFile(Input{data, size})) {
    refusal = path + " is not a 4-channel MOD file\n";
  }

  if (!refusal.empty()) {
    Check(run.exited && run.status == 1, "a refused input did not exit with 1");
    Check(!run.headerExists, "a refused input wrote a header");
    if (kMessagesCaught)
      Check(run.out.empty() && run.err == refusal,
            "a refused input gave the wrong message");
    return;
  }
  Check(!run.exited && run.status == 0, "a valid input did not convert");
  Check(run.headerExists, "a converted input left no ModData.h");
  if (kMessagesCaught)
    Check(run.out == "Success!\n" && run.err.empty(),
          "a converted input gave the wrong messages");
  CheckHeader(run.header, Input{data, size});
}

// A sanitizer report in the middle of a conversion comes while the working
// directory is the scratch directory, and libFuzzer writes the crash input
// relative to it. So the artifact prefix is made absolute here, before
// libFuzzer reads its flags: a relative one is resolved against the starting
// directory, and a missing one becomes that directory.
void MakeArtifactPrefixAbsolute(int* argc, char*** argv) {
  static const char kFlag[] = "-artifact_prefix=";
  const size_t flagLength = sizeof kFlag - 1;
  char* cwd = getcwd(nullptr, 0);
  Check(cwd != nullptr, "cannot find the working directory");
  const std::string home = std::string(cwd) + "/";
  free(cwd);

  // Kept for the life of the process (libFuzzer holds on to argv), through
  // pointers that stay reachable, so the leak check at exit passes them.
  static std::vector<char*>* args = new std::vector<char*>;
  static std::vector<std::string>* made = new std::vector<std::string>;
  made->reserve(*argc + 1);  // no reallocation: args point into it
  bool given = false;
  for (int i = 0; i < *argc; ++i) {
    char* arg = (*argv)[i];
    if (strncmp(arg, kFlag, flagLength) == 0) {
      given = true;
      if (arg[flagLength] != '/') {
        made->push_back(kFlag + home + (arg + flagLength));
        arg = &made->back()[0];
      }
    }
    args->push_back(arg);
  }
  if (!given) {
    made->push_back(kFlag + home);
    args->push_back(&made->back()[0]);
  }
  args->push_back(nullptr);
  *argc = static_cast<int>(args->size() - 1);
  *argv = args->data();
}

// Called at exit and on a finding. Absolute paths only: it may run with the
// scratch directory as the working directory.
void RemoveScratchDir() {
  if (sScratchDir.empty())
    return;
  const std::string dirPath = sScratchDir;
  sScratchDir.clear();
  if (DIR* dir = opendir(dirPath.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.')
        unlink((dirPath + "/" + entry->d_name).c_str());
    closedir(dir);
  }
  rmdir(dirPath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Memory-backed when there is one: every input is written there, for the
  // converter to read.
  std::string base = "/dev/shm";
  if (access(base.c_str(), W_OK | X_OK) != 0) {
    const char* tmp = getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = base + "/kelvo_fuzz.XXXXXX";
  Check(mkdtemp(&pattern[0]) != nullptr, "cannot create a scratch directory");
  sScratchDir = pattern;
  sScratchFd = open(sScratchDir.c_str(), O_RDONLY | O_DIRECTORY);
  Check(sScratchFd >= 0, "cannot open the scratch directory");
  atexit(RemoveScratchDir);
  MakeArtifactPrefixAbsolute(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The converter works in the scratch directory; libFuzzer's own paths
  // (corpus, artifacts) stay relative to where it was started.
  int home = open(".", O_RDONLY | O_DIRECTORY);
  Check(home >= 0, "cannot open the working directory");
  Check(fchdir(sScratchFd) == 0, "cannot enter the scratch directory");

  FILE* input = fopen(kInputName, "wb");
  Check(input != nullptr, "cannot create the input file");
  Check(size == 0 || fwrite(data, 1, size, input) == size,
        "cannot write the input file");
  Check(fclose(input) == 0, "cannot write the input file");

  // Every input's outcome is checked against the model, which would show a
  // run that something of an earlier run had changed; a second run, whose
  // outcome must equal the first, is made for one input in eight only, as
  // it took as long as the first.
  static Outcome first, second;
  static unsigned long sInputs;
  RunOnce(first);
  if (sInputs++ % 8 == 0) {
    RunOnce(second);
    if (!(first == second)) {
      for (const Outcome* run : {&first, &second})
        fprintf(stderr,
                "kelvo_fuzz: run: exit %s status %i, stdout \"%s\", stderr "
                "\"%s\", header %s (%zu bytes)\n",
                run->exited ? "thrown" : "returned", run->status,
                run->out.c_str(), run->err.c_str(),
                run->headerExists ? "written" : "absent", run->header.size());
      Finding("two runs of one input differ");
    }
  }
  CheckOutcome(first, data, size);

  FreeModImage();
  Check(fchdir(home) == 0, "cannot return to the working directory");
  close(home);
  return 0;
}
