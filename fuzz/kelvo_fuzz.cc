// libFuzzer target: every input is converted by KelvoMain, exactly as the
// command converts a file, in a private scratch directory. Each input is run
// twice and the harness aborts (a finding) when
//   - the two runs differ in status, messages or the header they leave;
//   - the outcome is not the one the input's bytes call for: a file shorter
//     than 1,084 bytes or without "M.K."/"4CHN" at byte 1080 is refused, a
//     song using pattern 255 is refused, anything else converts;
//   - a converted header's closing tables do not match the input (sample
//     headers, pattern count, order table, song length), or it declares the
//     wrong number of pattern or sample arrays, or of values in them;
//   - a refused input leaves a ModData.h or a temporary file behind.
// The converter's stdout and stderr are caught per run (glibc lets the
// standard streams be replaced), so its messages are checked, not printed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelvo.h"
#include "mod_image.h"

namespace {

const char kInputName[] = "input.mod";
const char kHeaderName[] = "ModData.h";
const char kTempPrefix[] = "ModData.h.tmp";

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

// Frees what the previous run loaded into gMod. KelvoMain clears gMod itself
// without freeing, and buffers live until the process ends by design. A run
// cut short by a failed allocation leaves null pattern entries (they are
// nulled before any is allocated) and counts only the sample buffers it got.
void FreeModImage() {
  if (gMod.patterns) {
    for (unsigned p = 0; p < gMod.patternCount; ++p)
      delete[] gMod.patterns[p];
    delete[] gMod.patterns;
  }
  for (u32 k = 0; k < gMod.sampleDataCount && k < SAMPLE_SLOTS; ++k)
    delete[] gMod.sampleData[k].data;
  memset(&gMod, 0, sizeof gMod);
}

bool ReadWholeFile(const char* path, std::string& text) {
  FILE* file = fopen(path, "rb");
  if (!file)
    return false;
  text.clear();
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0)
    text.append(block, got);
  fclose(file);
  return true;
}

bool AnyTempFileLeft() {
  DIR* dir = opendir(".");
  Check(dir != nullptr, "cannot list the scratch directory");
  bool found = false;
  while (dirent* entry = readdir(dir))
    if (strncmp(entry->d_name, kTempPrefix, sizeof kTempPrefix - 1) == 0)
      found = true;
  closedir(dir);
  return found;
}

void RemoveLeftovers() {
  unlink(kHeaderName);
  DIR* dir = opendir(".");
  if (!dir)
    return;
  while (dirent* entry = readdir(dir))
    if (strncmp(entry->d_name, kTempPrefix, sizeof kTempPrefix - 1) == 0)
      unlink(entry->d_name);
  closedir(dir);
}

struct Outcome {
  bool exited = false;  // ended through Exit (RunExit) rather than returning
  int status = -1;
  std::string out, err;
  bool headerExists = false;
  std::string header;
  bool tempLeft = false;

  bool operator==(const Outcome& o) const {
    return exited == o.exited && status == o.status && out == o.out &&
           err == o.err && headerExists == o.headerExists &&
           header == o.header && tempLeft == o.tempLeft;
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

Outcome RunOnce() {
  FreeModImage();
  unlink(kHeaderName);
  char arg0[] = "kelvo";
  char arg1[sizeof kInputName];
  memcpy(arg1, kInputName, sizeof kInputName);
  char* argv[] = {arg0, arg1, nullptr};

  Outcome outcome;
  CapturedStreams streams;
  try {
    outcome.status = KelvoMain(2, argv);
  } catch (const RunExit& exit) {
    outcome.exited = true;
    outcome.status = exit.status;
  }
  streams.Finish(outcome);
  outcome.headerExists = ReadWholeFile(kHeaderName, outcome.header);
  outcome.tempLeft = AnyTempFileLeft();
  return outcome;
}

unsigned Word(const uint8_t* bytes) { return bytes[0] << 8 | bytes[1]; }

void AppendFormat(std::string& text, const char* format, int a) {
  char piece[64];
  snprintf(piece, sizeof piece, format, a);
  text += piece;
}

size_t CountOf(const std::string& text, const char* needle) {
  size_t count = 0;
  size_t length = strlen(needle);
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + length))
    ++count;
  return count;
}

size_t CountBytes(const std::string& text, char byte) {
  size_t count = 0;
  const char* end = text.data() + text.size();
  for (const char* p = text.data();
       (p = static_cast<const char*>(memchr(p, byte, end - p))) != nullptr; ++p)
    ++count;
  return count;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What a converted header must hold, worked out from the input bytes alone.
// `bytes` holds at least the 1,084-byte header area.
void CheckHeader(const Outcome& run, const uint8_t* bytes) {
  const std::string& header = run.header;
  Check(header.rfind("// MOD -> HeaderFile Converter\n\n"
                     "#include \"header\\gba.h\"\n"
                     "#include \"Kelvo.h\"\n\n",
                     0) == 0,
        "header does not start with the banner and includes");

  const int songLength = bytes[950] > 128 ? 128 : bytes[950];
  int largest = 0;
  for (int i = 0; i < songLength; ++i)
    if (bytes[952 + i] > largest)
      largest = bytes[952 + i];
  const int patternCount = largest + 1;

  // Slots with a non-zero length word get sample arrays, numbered in slot
  // order; the table runs to the last such slot.
  int lastLoaded = -1;
  int loaded = 0;
  std::string tail = "const ST_SAMPLE_HEADER dModSmpTable[] = {";
  for (int s = 0; s < SAMPLE_SLOTS; ++s)
    if (Word(bytes + 20 + 30 * s + 22) != 0)
      lastLoaded = s;
  for (int s = 0; s <= lastLoaded; ++s) {
    const uint8_t* h = bytes + 20 + 30 * s;
    AppendFormat(tail, "\n\t{ %i, ", static_cast<int>(Word(h + 22)));
    AppendFormat(tail, "%i, ", h[24]);
    AppendFormat(tail, "%i, ", h[25]);
    AppendFormat(tail, "%i, ", static_cast<int>(Word(h + 26)));
    AppendFormat(tail, "%i, ", static_cast<int>(Word(h + 28)));
    if (Word(h + 22) != 0)
      AppendFormat(tail, "dSmpData%i }, ", loaded++);
    else
      tail += "0 }, ";
  }
  tail += "\n};\n\nconst u8* dModPatternTable[] = {";
  for (int p = 0; p < patternCount; ++p)
    AppendFormat(tail, (p & 4) == 0 ? "\n\tdModPattern%i, " : "dModPattern%i, ", p);
  tail += "\n};\n\nconst u8 dModOrderTable[] = {";
  for (int i = 0; i < songLength; ++i)
    AppendFormat(tail, (i & 15) == 0 ? "\n\t%i, " : "%i, ", bytes[952 + i]);
  tail += "\n};\n\nconst ST_MOD_HEADER dModTable = {dModSmpTable, "
          "dModOrderTable, dModPatternTable, ";
  AppendFormat(tail, "%i, {", songLength);
  AppendFormat(tail, "%i,0,0} };\n", patternCount);

  Check(EndsWith(header, tail),
        "header's sample, pattern and order tables do not match the input");
  // Every value in the header is followed by a comma, and nothing else has
  // one but the sample table entries (6 each) and the dModTable line (6): so
  // the commas tell whether each array has the right number of values.
  size_t sampleBytes = 0;
  for (int s = 0; s < SAMPLE_SLOTS; ++s)
    sampleBytes += 2u * Word(bytes + 20 + 30 * s + 22);
  const size_t commas = PATTERN_BYTES * static_cast<size_t>(patternCount) +
                        sampleBytes + 6 * static_cast<size_t>(lastLoaded + 1) +
                        static_cast<size_t>(patternCount + songLength) + 6;
  Check(CountBytes(header, ',') == commas,
        "header holds the wrong number of values");
  Check(CountOf(header, "const u8 dModPattern") ==
            static_cast<size_t>(patternCount),
        "header declares the wrong number of pattern arrays");
  Check(CountOf(header, "const s8 dSmpData") == static_cast<size_t>(loaded),
        "header declares the wrong number of sample arrays");
}

void CheckOutcome(const Outcome& run, const uint8_t* data, size_t size) {
  Check(!run.tempLeft, "a temporary file was left behind");
  const std::string path = kInputName;
  const bool isMod = size >= 1084 && (memcmp(data + 1080, "M.K.", 4) == 0 ||
                                      memcmp(data + 1080, "4CHN", 4) == 0);
  std::string refusal;
  if (!isMod) {
    refusal = path + " is not a 4-channel MOD file\n";
  } else {
    const int songLength = data[950] > 128 ? 128 : data[950];
    for (int i = 0; i < songLength; ++i)
      if (data[952 + i] == 255)
        refusal = path +
                  " uses pattern 255; the highest pattern number supported is 254\n";
  }

  if (!refusal.empty()) {
    Check(run.exited && run.status == 1, "a refused input did not exit with 1");
    Check(!run.headerExists, "a refused input left a ModData.h");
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
  CheckHeader(run, data);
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

  static std::vector<char*> args;
  bool given = false;
  for (int i = 0; i < *argc; ++i) {
    char* arg = (*argv)[i];
    if (strncmp(arg, kFlag, flagLength) == 0) {
      given = true;
      if (arg[flagLength] != '/')
        arg = strdup((kFlag + home + (arg + flagLength)).c_str());
    }
    args.push_back(arg);
  }
  if (!given)
    args.push_back(strdup((kFlag + home).c_str()));
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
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
  // Memory-backed when there is one: every run writes and reads the header.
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

  Outcome first = RunOnce();
  Outcome second = RunOnce();
  Check(first == second, "two runs of one input differ");
  CheckOutcome(first, data, size);

  RemoveLeftovers();
  FreeModImage();
  Check(fchdir(home) == 0, "cannot return to the working directory");
  close(home);
  return 0;
}
