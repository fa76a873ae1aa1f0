#include "kelvo_play.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelvo.h"
#include "mod_image.h"
#include "mod_reader.h"
#include "output_file.h"
#include "song_tables.h"

namespace {

const char kUsage[] =
    "Usage: kelvo-play [--rate HZ] [--seconds S] [--stereo] [--bits 8|16] "
    "[--trace] song.mod [out.wav]\n";

// The handheld driver's default rate: 304 samples in each 59.73 Hz frame.
const unsigned kDefaultRate = 18157;

struct Options {
  unsigned rate = kDefaultRate;
  double seconds = 600;
  bool stereo = false;
  int bits = 8;  // 8: the handheld's two streams, widened; 16: the full mix
  bool trace = false;
  const char* module = nullptr;
  const char* out = nullptr;
};

bool ParseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  errno = 0;
  value = strtod(text, &end);
  return errno == 0 && end != text && *end == 0 && value >= low && value <= high;
}

// Options may come before or after the files; "--" ends them.
bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<const char*> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    double value = 0;
    if (optionsEnded || name.compare(0, 2, "--") != 0) {
      files.push_back(argv[i]);
    } else if (name == "--") {
      optionsEnded = true;
    } else if (name == "--stereo") {
      options.stereo = true;
    } else if (name == "--trace") {
      options.trace = true;
    } else if (i + 1 >= argc) {
      return false;
    } else if (name == "--rate") {
      if (!ParseNumber(argv[++i], KELVO_MIN_RATE, KELVO_MAX_RATE, value) ||
          value != static_cast<unsigned>(value))
        return false;
      options.rate = static_cast<unsigned>(value);
    } else if (name == "--seconds") {
      if (!ParseNumber(argv[++i], 0, 24 * 3600, value))
        return false;
      options.seconds = value;
    } else if (name == "--bits") {
      if (!ParseNumber(argv[++i], 8, 16, value) || (value != 8 && value != 16))
        return false;
      options.bits = static_cast<int>(value);
    } else {
      return false;
    }
  }
  if (files.empty() || files.size() > 2)
    return false;
  options.module = files[0];
  options.out = files.size() > 1 ? files[1] : nullptr;
  return true;
}

// "song.mod" in any directory gives "song.wav" here.
std::string DefaultOutput(const std::string& module) {
  size_t slash = module.find_last_of("/\\");
  std::string name = slash == std::string::npos ? module : module.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0)
    name.resize(dot);
  return name + ".wav";
}

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> WavHeader(unsigned rate, unsigned channels, size_t dataBytes) {
  std::vector<uint8_t> header;
  header.reserve(44);  // its whole size; without it GCC 12 wrongly warns of an overflow
  const char* riff = "RIFF";
  header.insert(header.end(), riff, riff + 4);
  PutLittleEndian(header, static_cast<uint32_t>(36 + dataBytes), 4);
  const char* format = "WAVEfmt ";
  header.insert(header.end(), format, format + 8);
  PutLittleEndian(header, 16, 4);            // format block size
  PutLittleEndian(header, 1, 2);             // PCM
  PutLittleEndian(header, channels, 2);
  PutLittleEndian(header, rate, 4);
  PutLittleEndian(header, rate * 2 * channels, 4);  // bytes per second
  PutLittleEndian(header, 2 * channels, 2);  // bytes per frame
  PutLittleEndian(header, 16, 2);            // bits per sample
  const char* data = "data";
  header.insert(header.end(), data, data + 4);
  PutLittleEndian(header, static_cast<uint32_t>(dataBytes), 4);
  return header;
}

// Writes `header`, then `samples` as little-endian words, to `path` as the
// converter writes its header: whole or not at all, ending the run with a
// message on failure.
void WriteWav(const std::string& path, const std::vector<uint8_t>& header,
              const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint16_t bits = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(bits & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
  }
  WriteOutputFile(path.c_str(), true, ReplaceFailure::kWrite, [&](FILE* file) {
    fwrite(header.data(), 1, header.size(), file);
    if (!bytes.empty())  // a song of no rows: the header alone
      fwrite(bytes.data(), 1, bytes.size(), file);
  });
}

// Ends the run when a write to standard output has failed (a full disk, a
// closed pipe's error): what was printed is not all there.
void CheckStandardOutput() {
  if (ferror(stdout))
    Fail(stderr, "Failed to write standard output\n");
}

}  // namespace

void PrintTraceLine(FILE* out, KelvoPlayer& player) {
  KelvoPosition position;
  KelvoGetPosition(&player, &position);
  fprintf(out, "%u %u %u %u %u", position.order, position.row, position.tick,
          position.speed, position.bpm);
  for (unsigned c = 0; c < KELVO_CHANNELS; ++c) {
    KelvoChannelState state;
    KelvoGetChannel(&player, c, &state);
    fprintf(out, " %d %u %u", state.slot, state.playing ? state.volume : 0, state.period);
  }
  // The markers the tick reached, after the fields every tick has.
  KelvoEvent event;
  while (KelvoNextEvent(&player, &event))
    fprintf(out, " marker %u %u", event.channel, event.value);
  fputc('\n', out);
}

int KelvoPlayMain(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options))
    Fail(stdout, "%s", kUsage);
  memset(&gMod, 0, sizeof gMod);
  LoadModFile(options.module);
  SongTables tables;
  MakeSongTables(tables);

  static KelvoPlayer player;
  KelvoStart(&player, &tables.song, options.rate);
  const bool writeWav = !options.trace || options.out;
  const std::string outPath = options.out ? options.out : DefaultOutput(options.module);
  const unsigned channels = options.stereo ? 2 : 1;
  const double limit = options.seconds * options.rate;
  const size_t maxFrames = limit > 4e9 ? 4000000000u : static_cast<size_t>(limit + 0.5);

  // Tick by tick: the first sample of each starts it, and the song's end
  // shows before that sample is kept.
  std::vector<int16_t> samples;
  std::vector<int8_t> streamA, streamB;
  size_t frames = 0;
  while (frames < maxFrames) {
    const size_t before = samples.size();
    unsigned n = 1;
    for (int part = 0; part < 2 && frames < maxFrames; ++part) {
      if (part == 1)
        n = KelvoSamplesLeftInTick(&player);
      if (maxFrames - frames < n)
        n = static_cast<unsigned>(maxFrames - frames);
      if (n == 0)
        break;
      samples.resize(samples.size() + n * channels);
      int16_t* out = samples.data() + samples.size() - n * channels;
      if (options.bits == 8) {
        // The handheld's two streams, channels 1 and 4 and 2 and 3: left and
        // right, or added as the hardware adds them in mono.
        streamA.resize(n);
        streamB.resize(n);
        KelvoMix8Pair(&player, streamA.data(), streamB.data(), n);
        for (unsigned i = 0; i < n; ++i) {
          if (options.stereo) {
            out[2 * i] = static_cast<int16_t>(streamA[i] * 256);
            out[2 * i + 1] = static_cast<int16_t>(streamB[i] * 256);
          } else {
            out[i] = static_cast<int16_t>((streamA[i] + streamB[i]) * 128);
          }
        }
      } else if (options.stereo) {
        KelvoMix16Stereo(&player, out, n);
      } else {
        KelvoMix16(&player, out, n);
      }
      frames += n;
      if (part == 0) {
        if (KelvoEnded(&player)) {
          samples.resize(before);
          frames -= 1;
          break;
        }
        if (options.trace) {
          PrintTraceLine(stdout, player);
          CheckStandardOutput();
        }
      }
    }
    if (KelvoEnded(&player))
      break;
  }
  fflush(stdout);
  CheckStandardOutput();
  if (writeWav)
    WriteWav(outPath, WavHeader(options.rate, channels, samples.size() * 2), samples);
  return 0;
}
