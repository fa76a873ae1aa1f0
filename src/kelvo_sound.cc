#include "kelvo_sound.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "kelvo.h"

namespace {

const char kUsage[] = "Usage: kelvo-sound NAME file.wav\n";

// WAVE_FORMAT_PCM, and WAVE_FORMAT_EXTENSIBLE, whose sub-format then says.
const unsigned kFormatPcm = 1;
const unsigned kFormatExtensible = 0xFFFE;
// The sub-format GUID of PCM after its first two bytes (which hold 1).
const uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint32_t Little(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | bytes[i];
  return value;
}

// The file being read, front to back; any failure to read what its chunks
// promise makes it no WAV file.
struct WavReader {
  FILE* file;
  const std::string& path;

  [[noreturn]] void NotWav() {
    fclose(file);
    Fail(stderr, "%s is not an 8- or 16-bit PCM WAV file\n", path.c_str());
  }
  void Read(uint8_t* out, size_t count) {
    if (fread(out, 1, count, file) != count)
      NotWav();
  }
  void Skip(uint32_t count) {
    uint8_t buffer[4096];
    while (count > 0) {
      const uint32_t n = count < sizeof buffer ? count : uint32_t(sizeof buffer);
      Read(buffer, n);
      count -= n;
    }
  }
};

}  // namespace

WavSound ReadWavSound(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file)
    Fail(stderr, "%s does not exist\n", path.c_str());
  WavReader in{file, path};
  uint8_t header[12];
  in.Read(header, sizeof header);
  if (memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0)
    in.NotWav();
  unsigned channels = 0, bits = 0, blockAlign = 0;
  WavSound sound;
  for (;;) {
    uint8_t chunk[8];
    in.Read(chunk, sizeof chunk);
    const uint32_t size = Little(chunk + 4, 4);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t format[40] = {0};
      if (size < 16 || channels != 0)
        in.NotWav();
      const uint32_t kept = size < sizeof format ? size : uint32_t(sizeof format);
      in.Read(format, kept);
      in.Skip(size - kept + (size & 1));
      unsigned tag = Little(format, 2);
      if (tag == kFormatExtensible && size >= 40 &&
          memcmp(format + 26, kPcmGuidTail, sizeof kPcmGuidTail) == 0)
        tag = Little(format + 24, 2);
      channels = Little(format + 2, 2);
      sound.rate = Little(format + 4, 4);
      blockAlign = Little(format + 12, 2);
      bits = Little(format + 14, 2);
      if (tag != kFormatPcm || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) ||
          blockAlign != channels * bits / 8 || sound.rate == 0)
        in.NotWav();
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (channels == 0)
        in.NotWav();  // no format before the samples
      const uint32_t frames = size / blockAlign;
      if (frames > kMaxSoundSamples) {
        fclose(file);
        Fail(stderr, "%s is too long: %u samples; a sound holds at most %u\n", path.c_str(),
             frames, kMaxSoundSamples);
      }
      std::vector<uint8_t> bytes(size_t(frames) * blockAlign);
      if (!bytes.empty())
        in.Read(bytes.data(), bytes.size());
      sound.samples.resize(frames);
      for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t* at = bytes.data() + size_t(i) * blockAlign;
        // 8-bit WAV samples are unsigned, 16-bit ones signed; two sides sum
        // to one more bit, and the mean's top byte is the sample.
        int32_t sum = 0;
        for (unsigned c = 0; c < channels; ++c)
          sum += bits == 8 ? at[c] - 128 : int16_t(Little(at + 2 * c, 2));
        const int shift = (bits == 8 ? 0 : 8) + (channels == 2 ? 1 : 0);
        sound.samples[i] = int8_t(sum >> shift);
      }
      break;
    } else {
      in.Skip(size + (size & 1));  // a chunk of another kind, padded to even
    }
  }
  fclose(file);
  return sound;
}

namespace {

bool IsIdentifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
    return false;
  for (char c : name)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

// The file name of `path`, fit for a C comment.
std::string CommentName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (size_t at; (at = name.find("*/")) != std::string::npos;)
    name.replace(at, 2, "* /");
  return name;
}

std::string HeaderText(const std::string& name, const std::string& from) {
  const std::string guard = "KELVO_SOUND_" + name + "_H";
  return "/* The sound " + name + ", converted by kelvo-sound from " + from +
         ". */\n"
         "#ifndef " + guard + "\n#define " + guard +
         "\n\n#include \"Kelvo.h\"\n\n"
         "#ifdef __cplusplus\n"
         "extern \"C\" const KelvoSound " + name + ";\n"
         "#else\n"
         "extern const KelvoSound " + name + ";\n"
         "#endif\n\n#endif\n";
}

std::string SourceText(const std::string& name, const std::string& from, const WavSound& sound) {
  const size_t count = sound.samples.size();
  std::string text = "/* The sound " + name + ", converted by kelvo-sound from " + from + ": " +
                     std::to_string(count) + " samples at " + std::to_string(sound.rate) +
                     " Hz, mono, signed 8-bit. */\n#include \"" + name +
                     ".h\"\n\nstatic const int8_t kSamples[" +
                     std::to_string(count ? count : 1) + "] = {";
  text.reserve(text.size() + 5 * count + 200);
  char number[8];
  for (size_t i = 0; i < count; ++i) {
    text += i % 16 == 0 ? "\n  " : " ";
    snprintf(number, sizeof number, "%d,", sound.samples[i]);
    text += number;
  }
  if (count == 0)
    text += "0";  // C has no empty arrays; the sound's length is 0
  text += "\n};\n\nconst KelvoSound " + name + " = {kSamples, " + std::to_string(count) +
          ", 0, 0, " + std::to_string(sound.rate) + "};\n";
  return text;
}

// Writes `text` to a new file beside `path`, in text mode, and names it in
// `temp`. Returns the message's verb on failure, with the file removed:
// "create" when there is no new file, "write" when writing or closing it
// failed; null when it is whole.
const char* WriteTemp(const std::string& path, const std::string& text, std::string& temp) {
#ifdef _WIN32
  temp = path + ".tmp" + std::to_string(_getpid());
#else
  temp = path + ".tmp" + std::to_string(getpid());
#endif
  FILE* file = fopen(temp.c_str(), "w");
  if (!file)
    return "create";
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  written = fflush(file) == 0 && written;
  written = fclose(file) == 0 && written;
  if (written)
    return nullptr;
  remove(temp.c_str());
  return "write";
}

bool Replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

int KelvoSoundMain(int argc, char** argv) {
  if (argc != 3)
    Fail(stdout, "%s", kUsage);
  const std::string name = argv[1], path = argv[2];
  if (!IsIdentifier(name))
    Fail(stderr, "%s is not a C identifier\n", name.c_str());
  const WavSound sound = ReadWavSound(path);
#ifdef SIGXFSZ
  // Under a file size limit a write must fail with an error we can report,
  // not end the process with a temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
#endif
  const std::string from = CommentName(path);
  // Both files are whole before either takes the place of an old one.
  const std::string files[2] = {name + ".c", name + ".h"};
  const std::string texts[2] = {SourceText(name, from, sound), HeaderText(name, from)};
  std::string temps[2];
  for (const std::string& file : files) {
    struct stat info;
    if (stat(file.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR)
      Fail(stderr, "Failed to create %s\n", file.c_str());  // nothing can replace it
  }
  for (int i = 0; i < 2; ++i) {
    if (const char* failed = WriteTemp(files[i], texts[i], temps[i])) {
      if (i == 1)
        remove(temps[0].c_str());
      Fail(stderr, "Failed to %s %s\n", failed, files[i].c_str());
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!Replace(temps[i], files[i])) {
      remove(temps[i].c_str());
      if (i == 0)
        remove(temps[1].c_str());
      Fail(stderr, "Failed to create %s\n", files[i].c_str());
    }
  }
  printf("Success!\n");
  return 0;
}
