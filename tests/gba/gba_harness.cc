// Runs the demo ROM headless in mGBA's core and checks what it plays:
//
//   kelvo_gba_harness --rom ROM --frames N --cpu MEAN_ADDR MAX_ADDR
//                     [--word NAME ADDR]...
//                     [--reference WAV --rate HZ [--stereo]]
//                     [--screenshot FRAME PNG] [--audio RAW] [--keys SECOND_WAV]
//                     [--mixed BUFFERS BYTES PLAYING MIXED COUNT [--exact]]
//                     [--intro EFFECT_SAMPLES SONG_SAMPLES]
//
// Prints the CPU figures the ROM keeps at the two addresses (hex, from the
// ELF's symbols), and the 32-bit word at each --word address after the
// last frame, as "word NAME VALUE"; with --word, --cpu may be left out.
// With a reference (kelvo-play's 8-bit render of the same module at the
// ROM's rate, mono or stereo, where it is taken as mono by adding its two
// sides) it checks that the emulator's audio is not silent, that its
// loudness per 20 ms follows the reference's (r >= 0.95), and that from the
// second frame on each frame of audio is the next frame of the song: none
// missing, none played twice. With a stereo reference it also checks the
// driver's two sides: with --stereo (a ROM that plays in stereo), that the
// loudness of each side follows that side's of the reference, and without,
// that both sides play alike. With --keys (and a reference) it then presses
// the keys: A, which must switch to the second song (SECOND_WAV,
// kelvo-play's render of it), and B while that plays, which must add a
// sound effect over it. With --mixed (and a stereo reference) it reads,
// after each frame, the buffers the driver mixed last: from the driver's
// double buffer (BUFFERS: two frames of two streams of BYTES each, Direct
// Sound A's and B's), the index of the frame playing (PLAYING), the flag of
// a frame mixed and not yet playing (MIXED) and the count of frames mixed
// (COUNT, a 32-bit word), and checks that each stream of the ROM's mix is
// the reference's side of it to the bit, frame by frame (A the left, B the
// right); with --exact, that is the only check of the audio (for any
// module, where the checks of loudness and of frame order assume a song
// that sounds from its start). With --intro (and a reference), the ROM
// plays a sound effect alone for its first EFFECT_SAMPLES samples (at the
// rate), then silence until the song starts at sample SONG_SAMPLES: the
// reference holds that many samples of silence before the song, the
// loudness is compared from the song's start on, and the effect must be
// heard exactly from the ROM's first sample to its own end, and nothing
// between it and the song.
// Exits 0, or 1 on a failed check, or 2 on a usage or set-up error.
#include <mgba/core/config.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba-util/vfs.h>
#include <zlib.h>

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kCpuHz = 16777216.0;
constexpr unsigned kCyclesPerFrame = 280896;

// The cycles between two of the driver's samples at `rate`: timer 0's
// period, a whole number of cycles.
unsigned CyclesPerSample(unsigned rate) {
  return 16777216 / rate;
}

// The driver's buffers, as the --mixed addresses give them.
struct MixedBuffers {
  uint32_t buffers = 0, bytes = 0, playing = 0, mixed = 0, count = 0;
  uint32_t lastCount = 0;
  unsigned skipped = 0;  // frames with more than one mix, or none, after the first
  std::vector<int8_t> samples[2];  // Direct Sound A's stream and B's

  // After each frame: the buffer mixed since the last one, if any. At the
  // end of a frame the VBlank handler may have swapped the buffers yet, so
  // the one mixed last is the one playing once the flag is clear.
  void Read(struct mCore* core) {
    const uint32_t now = core->busRead32(core, count);
    if (now == lastCount && samples[0].empty())
      return;  // no mix yet
    if (now != lastCount + 1) {
      ++skipped;
      lastCount = now;
      return;
    }
    lastCount = now;
    const unsigned playingNow = core->busRead8(core, playing) & 1;
    const unsigned latest = core->busRead8(core, mixed) ? playingNow ^ 1 : playingNow;
    for (uint32_t k = 0; k < 2; ++k)
      for (uint32_t i = 0; i < bytes; ++i)
        samples[k].push_back(static_cast<int8_t>(
            core->busRead8(core, buffers + (2 * latest + k) * bytes + i)));
  }
};

void QuietLog(struct mLogger*, int, enum mLogLevel, const char*, va_list) {}

struct AudioCapture {
  struct mAVStream stream;  // first: the core passes its address back
  std::vector<int32_t> samples;  // left + right, one per output sample
  std::vector<int32_t> sides[2];  // left, right
  unsigned rate = 32768;
};

void PostAudioFrame(struct mAVStream* stream, int16_t left, int16_t right) {
  AudioCapture* audio = reinterpret_cast<AudioCapture*>(stream);
  audio->samples.push_back(left + right);
  audio->sides[0].push_back(left);
  audio->sides[1].push_back(right);
}

void AudioRateChanged(struct mAVStream* stream, unsigned rate) {
  reinterpret_cast<AudioCapture*>(stream)->rate = rate;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
  PutBigEndian(png, static_cast<uint32_t>(crc));
}

// An 8-bit RGB PNG of the core's picture (R, G, B in the low three bytes of
// each pixel).
bool WritePng(const char* path, const std::vector<uint32_t>& pixels, unsigned width,
              unsigned height) {
  std::vector<uint8_t> raw;
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (unsigned x = 0; x < width; ++x) {
      const uint32_t p = pixels[y * width + x];
      raw.push_back(static_cast<uint8_t>(p));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p >> 16));
    }
  }
  std::vector<uint8_t> packed(compressBound(raw.size()));
  uLongf packedSize = packed.size();
  if (compress2(packed.data(), &packedSize, raw.data(), raw.size(), 9) != Z_OK)
    return false;
  packed.resize(packedSize);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  FILE* file = fopen(path, "wb");
  if (!file)
    return false;
  const bool ok = fwrite(png.data(), 1, png.size(), file) == png.size();
  return fclose(file) == 0 && ok;
}

// kelvo-play's WAV: 16-bit, 44-byte header, mono or stereo. `samples` gets
// the mono sound (a stereo file's two sides added, halved), `sides` a
// stereo file's left and right.
bool ReadWav(const char* path, std::vector<int32_t>& samples,
             std::vector<int32_t> (*sides)[2] = nullptr) {
  FILE* file = fopen(path, "rb");
  if (!file)
    return false;
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  fclose(file);
  if (bytes.size() < 44 || memcmp(bytes.data(), "RIFF", 4) != 0 ||
      (bytes[22] != 1 && bytes[22] != 2) || bytes[34] != 16)
    return false;
  const unsigned channels = bytes[22];
  for (size_t i = 44; i + 2 * channels - 1 < bytes.size(); i += 2 * channels) {
    int32_t sum = 0;
    for (unsigned c = 0; c < channels; ++c) {
      const int32_t value = static_cast<int16_t>(bytes[i + 2 * c] | bytes[i + 2 * c + 1] << 8);
      sum += value;
      if (sides && channels == 2)
        (*sides)[c].push_back(value);
    }
    samples.push_back(sum / static_cast<int32_t>(channels));
  }
  return true;
}

double Correlation(const double* a, const double* b, size_t n) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t i = 0; i < n; ++i) {
    sa += a[i];
    sb += b[i];
    saa += a[i] * a[i];
    sbb += b[i] * b[i];
    sab += a[i] * b[i];
  }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  if (va <= 0 || vb <= 0)
    return 0;
  return (sab - sa * sb / n) / std::sqrt(va * vb);
}

struct Checks {
  int failures = 0;
  void Expect(bool ok, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printf("%s: ", ok ? "ok" : "FAIL");
    vprintf(format, args);
    printf("\n");
    va_end(args);
    if (!ok)
      ++failures;
  }
};

// Each stream of the ROM's mix against its side of the reference, the
// 8-bit samples of A (left) and B (right), their 16-bit ones' top bytes
// (kelvo-play's 8-bit stereo render widens them by 256), as far as both go:
// kelvo-play stops at the song's end, where the ROM plays it again.
void CheckMixed(Checks& checks, const MixedBuffers& mixed,
                const std::vector<int32_t> (&sides)[2]) {
  const size_t common = std::min(mixed.samples[0].size(), sides[0].size());
  size_t first = common;
  unsigned stream = 0;
  for (unsigned k = 0; k < 2; ++k)
    for (size_t i = 0; i < common && i < first; ++i)
      if ((sides[k][i] >> 8) != mixed.samples[k][i]) {
        first = i;
        stream = k;
      }
  checks.Expect(mixed.skipped == 0 && common >= mixed.bytes && first == common,
                "the ROM's mix is the host's to the bit, both streams: %zu of %zu frames of "
                "%u samples compared (to the song's end), %u frames not mixed once, first "
                "difference at sample %lld of stream %c",
                common / (mixed.bytes ? mixed.bytes : 1),
                mixed.samples[0].size() / (mixed.bytes ? mixed.bytes : 1), mixed.bytes,
                mixed.skipped, first == common ? -1LL : static_cast<long long>(first),
                first == common ? '-' : "AB"[stream]);
}

// `reference` (at `rate`) as the core samples it: sample-and-hold at the
// core's output rate, from the song's first sample on.
std::vector<double> Held(const std::vector<int32_t>& reference, unsigned emulatedRate,
                         unsigned rate) {
  const double cyclesPerOutput = kCpuHz / emulatedRate;
  const double cyclesPerSample = CyclesPerSample(rate);
  std::vector<double> held;
  for (size_t j = 0;; ++j) {
    const size_t source = static_cast<size_t>(j * cyclesPerOutput / cyclesPerSample);
    if (source >= reference.size())
      break;
    held.push_back(reference[source]);
  }
  return held;
}

// Where `held` from its sample `start` on lies in `core`: the delay, up to
// `maxDelay`, at which `window` samples of the two correlate best.
size_t FindDelay(const std::vector<double>& core, const std::vector<double>& held,
                 size_t start, size_t window, size_t maxDelay, double& best) {
  size_t delay = 0;
  best = -2;
  for (size_t d = 0; d < maxDelay && start + d + window <= core.size(); ++d) {
    const double r = Correlation(core.data() + start + d, held.data() + start, window);
    if (r > best) {
      best = r;
      delay = d;
    }
  }
  return delay;
}

// The correlation of the loudness per 20 ms of the core's `emulated` from
// `delay` on and the reference's, from its sample `songFrom` on (the first
// whole window there), over `windows` windows.
double LoudnessCorrelation(const std::vector<int32_t>& emulated, unsigned emulatedRate,
                           size_t delay, const std::vector<int32_t>& reference, unsigned rate,
                           size_t songFrom, size_t& windows) {
  std::vector<double> loud, loudReference;
  for (unsigned k = static_cast<unsigned>((songFrom + 0.02 * rate - 1) / (0.02 * rate));; ++k) {
    const size_t a0 = delay + static_cast<size_t>(k * 0.02 * emulatedRate);
    const size_t a1 = delay + static_cast<size_t>((k + 1) * 0.02 * emulatedRate);
    const size_t b0 = static_cast<size_t>(k * 0.02 * rate);
    const size_t b1 = static_cast<size_t>((k + 1) * 0.02 * rate);
    if (a1 > emulated.size() || b1 > reference.size())
      break;
    double sa = 0, sb = 0;
    for (size_t i = a0; i < a1; ++i)
      sa += static_cast<double>(emulated[i]) * emulated[i];
    for (size_t i = b0; i < b1; ++i)
      sb += static_cast<double>(reference[i]) * reference[i];
    loud.push_back(std::sqrt(sa / (a1 - a0)));
    loudReference.push_back(std::sqrt(sb / (b1 - b0)));
  }
  windows = loud.size();
  return Correlation(loud.data(), loudReference.data(), loud.size());
}

// The checks of the audio against the reference. `emulated` holds the
// core's samples, `reference` kelvo-play's at `rate` (from sample
// `songFrom` on, silence before it), `frames` the ROM's frames run. Returns
// where the reference's first sample lies in the core's output, or 0 when
// there is too little audio to tell.
size_t CheckAudio(Checks& checks, const std::vector<int32_t>& emulated, unsigned emulatedRate,
                  const std::vector<int32_t>& reference, unsigned rate, unsigned frames,
                  size_t songFrom) {
  const unsigned samplesPerFrame = kCyclesPerFrame / CyclesPerSample(rate);
  const double cyclesPerOutput = kCpuHz / emulatedRate;
  const double cyclesPerSample = CyclesPerSample(rate);

  int32_t low = 0, high = 0;
  for (int32_t s : emulated) {
    low = std::min(low, s);
    high = std::max(high, s);
  }
  checks.Expect(high - low > 4096, "audio is not silent (peak to peak %d)", high - low);

  // The reference as the core samples it: sample-and-hold at the output
  // rate, from the song's first sample on.
  std::vector<double> core(emulated.begin(), emulated.end());
  const std::vector<double> held = Held(reference, emulatedRate, rate);

  // The ROM's delay: the song starts a frame after the driver and behind
  // the FIFO. Found by correlating two seconds of waveform.
  const size_t window = 2 * emulatedRate, start = emulatedRate / 2;
  const size_t maxDelay = emulatedRate / 4;
  if (held.size() < start + window || core.size() < start + window + maxDelay) {
    checks.Expect(false, "enough audio to compare (%zu samples)", core.size());
    return 0;
  }
  double best = -2;
  const size_t delay = FindDelay(core, held, start, window, maxDelay, best);
  printf("delay %zu output samples (%.1f ms), waveform r = %.4f\n", delay,
         1000.0 * delay / emulatedRate, best);

  // Loudness per 20 ms, from the song's start.
  size_t windows = 0;
  const double r =
      LoudnessCorrelation(emulated, emulatedRate, delay, reference, rate, songFrom, windows);
  checks.Expect(r >= 0.95 && windows >= 100,
                "loudness per 20 ms follows kelvo-play's over %zu windows (r = %.4f)", windows,
                r);

  // Frame by frame: frame k of the song, in the core's output, matches the
  // reference's frame k better than its neighbours k - 1 and k + 1 would.
  const double outputsPerFrame = kCyclesPerFrame / cyclesPerOutput;
  const double neighbour = samplesPerFrame * cyclesPerSample / cyclesPerOutput;
  unsigned compared = 0, bad = 0;
  for (unsigned k = 1; k + 2 < frames; ++k) {
    const size_t a0 = static_cast<size_t>(k * outputsPerFrame);
    const size_t n = static_cast<size_t>(outputsPerFrame) - 1;
    const size_t shift = static_cast<size_t>(neighbour + 0.5);
    if (delay + a0 + n + shift > core.size() || a0 + n + shift > held.size())
      break;
    double mean = 0, energy = 0;
    for (size_t i = 0; i < n; ++i)
      mean += held[a0 + i];
    mean /= n;
    for (size_t i = 0; i < n; ++i)
      energy += (held[a0 + i] - mean) * (held[a0 + i] - mean);
    if (std::sqrt(energy / n) < 256)
      continue;  // too quiet to tell frames apart
    ++compared;
    const double* at = core.data() + delay + a0;
    const double own = Correlation(at, held.data() + a0, n);
    const double earlier = a0 >= shift ? Correlation(at, held.data() + a0 - shift, n) : -1;
    const double later = Correlation(at, held.data() + a0 + shift, n);
    if (own < 0.9 || own <= earlier || own <= later) {
      if (bad < 5)
        printf("frame %u: r = %.3f against its own samples, %.3f the frame before, "
               "%.3f the frame after\n", k, own, earlier, later);
      ++bad;
    }
  }
  checks.Expect(bad == 0 && compared > frames / 2,
                "each of %u frames compared plays the song's next frame (%u do not)",
                compared, bad);
  return delay;
}

// The effect alone at the start: in the core's output from `delay` (the
// ROM's first sample) for `effectSamples` samples at `rate`, then silence
// up to the song's start at sample `songSamples`. Each edge must lie within
// a millisecond of its place, a small part of a frame.
void CheckIntro(Checks& checks, const std::vector<int32_t>& emulated, unsigned emulatedRate,
                unsigned rate, size_t delay, size_t effectSamples, size_t songSamples) {
  const double outputsPerSample = CyclesPerSample(rate) / (kCpuHz / emulatedRate);
  const size_t end = delay + static_cast<size_t>(effectSamples * outputsPerSample);
  const size_t song = delay + static_cast<size_t>(songSamples * outputsPerSample);
  const size_t margin = emulatedRate / 1000;
  if (song + margin > emulated.size() || delay < margin) {
    checks.Expect(false, "enough audio for the sound before the song");
    return;
  }
  // An edge: the first and last output that is more than faint.
  size_t first = song, last = 0;
  for (size_t i = 0; i + margin < song; ++i) {
    if (std::abs(emulated[i]) > 256) {
      first = std::min(first, i);
      last = i;
    }
  }
  const auto near = [&](size_t at, size_t want) {
    return at + margin >= want && at <= want + margin;
  };
  checks.Expect(near(first, delay) && near(last, end),
                "the sound plays alone in the frames it should: from %.1f ms to %.1f ms of the "
                "ROM's sound (%.1f and %.1f expected), silence to the song's start at %.1f ms",
                1000.0 * (static_cast<double>(first) - delay) / emulatedRate,
                1000.0 * (static_cast<double>(last) - delay) / emulatedRate, 0.0,
                1000.0 * (end - delay) / emulatedRate, 1000.0 * (song - delay) / emulatedRate);
}

// The driver's two sides: in stereo, the loudness of each follows that
// side's of the reference, and better than the other side's; in mono, the
// two play alike, sample for sample.
void CheckSides(Checks& checks, const std::vector<int32_t> (&core)[2], unsigned emulatedRate,
                size_t delay, const std::vector<int32_t> (&sides)[2], unsigned rate,
                bool stereo, size_t songFrom) {
  if (!stereo) {
    checks.Expect(core[0] == core[1] && !core[0].empty(),
                  "in mono both sides play alike (%zu samples)", core[0].size());
    return;
  }
  for (unsigned k = 0; k < 2; ++k) {
    size_t windows = 0;
    const double own =
        LoudnessCorrelation(core[k], emulatedRate, delay, sides[k], rate, songFrom, windows);
    const double other =
        LoudnessCorrelation(core[k], emulatedRate, delay, sides[1 - k], rate, songFrom, windows);
    checks.Expect(own >= 0.95 && own > other && windows >= 100,
                  "the %s side plays stream %c: its loudness follows that side's of "
                  "kelvo-play's stereo render over %zu windows (r = %.4f, the other side's "
                  "%.4f)",
                  k ? "right" : "left", "AB"[k], windows, own, other);
  }
}

// After A at output sample `switchAt`: the core plays the second song, from
// its start, within a quarter of a second. After B at `effectAt`, while it
// plays: the core's sound departs from the song's, by the effect.
void CheckKeys(Checks& checks, const std::vector<int32_t>& emulated, unsigned emulatedRate,
               const std::vector<int32_t>& second, unsigned rate, size_t switchAt,
               size_t effectAt) {
  std::vector<double> core(emulated.begin(), emulated.end());
  const std::vector<double> held = Held(second, emulatedRate, rate);
  // The song's samples from half a second in, against the core's from the
  // key on: the switch fades over 4 ms and starts a new chunk of mixing.
  const size_t start = emulatedRate / 2, window = emulatedRate;
  const size_t from = switchAt;  // core index of held[0] is from + delay
  if (from + start + window + emulatedRate / 4 > effectAt || held.size() < start + window) {
    checks.Expect(false, "enough audio after the switch (%zu samples)", effectAt - from);
    return;
  }
  std::vector<double> after(core.begin() + static_cast<long>(from), core.end());
  double best = -2;
  const size_t delay = FindDelay(after, held, start, window, emulatedRate / 4, best);
  checks.Expect(best >= 0.9,
                "A switches to the second song: it plays from its start %.1f ms after the "
                "key (waveform r = %.4f)", 1000.0 * delay / emulatedRate, best);

  // The core's loudness over the second song's, per 20 ms, before and after
  // B: the effect is all that differs, and adds to it.
  const size_t step = emulatedRate / 50;
  auto ratio = [&](size_t at) {
    double c = 0, h = 0;
    for (size_t i = at; i < at + step; ++i) {
      const size_t j = i - from - delay;
      if (j >= held.size() || i >= core.size())
        return -1.0;
      c += core[i] * core[i];
      h += held[j] * held[j];
    }
    return std::sqrt(c / step) / (std::sqrt(h / step) + 1);
  };
  // (The core's scale is its own: the ratios are taken against their
  // level before the key.)
  double lowest = 1e9, highest = 0, with = 0;
  for (size_t k = 1; k <= 10; ++k) {
    const double r = ratio(effectAt - k * step);
    lowest = std::min(lowest, r);
    highest = std::max(highest, r);
  }
  for (size_t k = 0; k < 15; ++k)
    with = std::max(with, ratio(effectAt + k * step));
  checks.Expect(lowest > 0 && highest < 1.05 * lowest && with > 1.1 * highest,
                "B plays an effect over the song (loudness over the song's %.2f to %.2f "
                "before, up to %.2f after)", lowest, highest, with);
}

}  // namespace

int main(int argc, char** argv) {
  const char* romPath = nullptr;
  const char* referencePath = nullptr;
  const char* screenshotPath = nullptr;
  const char* audioPath = nullptr;
  const char* secondPath = nullptr;
  unsigned frames = 600, screenshotFrame = 0, rate = 0;
  uint32_t meanAddress = 0, maxAddress = 0;
  std::vector<std::pair<std::string, uint32_t>> words;  // --word: printed at the end
  MixedBuffers mixed;
  bool exact = false, stereo = false;
  size_t effectSamples = 0, songSamples = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rom" && i + 1 < argc) {
      romPath = argv[++i];
    } else if (arg == "--frames" && i + 1 < argc) {
      frames = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--cpu" && i + 2 < argc) {
      meanAddress = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
      maxAddress = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
    } else if (arg == "--word" && i + 2 < argc) {
      const std::string name = argv[++i];
      words.emplace_back(name, static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16)));
    } else if (arg == "--reference" && i + 1 < argc) {
      referencePath = argv[++i];
    } else if (arg == "--rate" && i + 1 < argc) {
      rate = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--keys" && i + 1 < argc) {
      secondPath = argv[++i];
    } else if (arg == "--mixed" && i + 5 < argc) {
      mixed.buffers = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
      mixed.bytes = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
      mixed.playing = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
      mixed.mixed = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
      mixed.count = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
    } else if (arg == "--intro" && i + 2 < argc) {
      effectSamples = strtoul(argv[++i], nullptr, 10);
      songSamples = strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--exact") {
      exact = true;
    } else if (arg == "--stereo") {
      stereo = true;
    } else if (arg == "--audio" && i + 1 < argc) {
      audioPath = argv[++i];
    } else if (arg == "--screenshot" && i + 2 < argc) {
      screenshotFrame = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
      screenshotPath = argv[++i];
    } else {
      fprintf(stderr, "unknown or incomplete option %s\n", argv[i]);
      return 2;
    }
  }
  if (!romPath || (!meanAddress && words.empty()) || (meanAddress && !maxAddress) ||
      (referencePath && !rate) || frames < 10 || (secondPath && !referencePath) ||
      (mixed.buffers && (!referencePath || !mixed.bytes)) || (exact && !mixed.buffers) ||
      (stereo && !referencePath) ||
      (songSamples && (!referencePath || exact || effectSamples >= songSamples))) {
    fprintf(stderr,
            "usage: kelvo_gba_harness --rom ROM --frames N --cpu MEAN_ADDR MAX_ADDR "
            "[--word NAME ADDR]... (--cpu may be left out with --word) "
            "[--reference WAV --rate HZ [--stereo]] [--screenshot FRAME PNG] [--audio RAW] "
            "[--keys SECOND_WAV] [--mixed BUFFERS BYTES PLAYING MIXED COUNT [--exact]] "
            "[--intro EFFECT_SAMPLES SONG_SAMPLES]\n");
    return 2;
  }

  static struct mLogger quiet = {QuietLog, nullptr};
  mLogSetDefaultLogger(&quiet);
  struct VFile* rom = VFileOpen(romPath, O_RDONLY);
  if (!rom) {
    fprintf(stderr, "cannot open %s\n", romPath);
    return 2;
  }
  struct mCore* core = mCoreFindVF(rom);
  if (!core || !core->init(core)) {
    fprintf(stderr, "no core for %s\n", romPath);
    return 2;
  }
  mCoreInitConfig(core, nullptr);
  unsigned width = 0, height = 0;
  core->desiredVideoDimensions(core, &width, &height);
  std::vector<uint32_t> video(static_cast<size_t>(width) * height);
  static_assert(sizeof(color_t) == sizeof(uint32_t), "mGBA built with 32-bit colour");
  core->setVideoBuffer(core, reinterpret_cast<color_t*>(video.data()), width);
  if (!core->loadROM(core, rom)) {
    fprintf(stderr, "cannot load %s\n", romPath);
    return 2;
  }
  core->reset(core);
  AudioCapture audio;
  memset(&audio.stream, 0, sizeof audio.stream);
  audio.stream.postAudioFrame = PostAudioFrame;
  audio.stream.audioRateChanged = AudioRateChanged;
  core->setAVStream(core, &audio.stream);

  Checks checks;
  for (unsigned frame = 1; frame <= frames; ++frame) {
    core->runFrame(core);
    if (mixed.buffers)
      mixed.Read(core);
    if (frame == screenshotFrame && screenshotPath)
      checks.Expect(WritePng(screenshotPath, video, width, height), "screenshot of frame %u in %s",
                    frame, screenshotPath);
  }
  for (const auto& word : words)
    printf("word %s %u\n", word.first.c_str(), core->busRead32(core, word.second));
  if (meanAddress) {
    const uint32_t mean = core->busRead32(core, meanAddress);
    const uint32_t max = core->busRead32(core, maxAddress);
    printf("cpu mean %u max %u cycles per frame (%.2f%% and %.2f%% of %u)\n", mean, max,
           100.0 * mean / kCyclesPerFrame, 100.0 * max / kCyclesPerFrame, kCyclesPerFrame);
    // A bound on correctness, not a speed figure: a frame's mix that does not
    // fit in the frame cannot keep the buffers apart.
    checks.Expect(mean > 0 && max >= mean && max < kCyclesPerFrame,
                  "the CPU figures were kept and the mix fits in a frame");
  }

  if (audioPath) {
    // Left + right as 32-bit little-endian integers, at the core's rate.
    FILE* file = fopen(audioPath, "wb");
    const bool ok = file && fwrite(audio.samples.data(), sizeof audio.samples[0],
                                   audio.samples.size(), file) == audio.samples.size();
    checks.Expect(file && fclose(file) == 0 && ok, "%zu samples at %u Hz in %s",
                  audio.samples.size(), audio.rate, audioPath);
  }
  if (referencePath) {
    std::vector<int32_t> reference, sides[2];
    if (!ReadWav(referencePath, reference, &sides)) {
      fprintf(stderr, "cannot read %s\n", referencePath);
      return 2;
    }
    if ((mixed.buffers || stereo) && sides[0].empty()) {
      fprintf(stderr, "%s is not stereo: the streams and sides need kelvo-play --stereo\n",
              referencePath);
      return 2;
    }
    // The core's output of Direct Sound A and B: left + right.
    if (!exact) {
      const size_t delay =
          CheckAudio(checks, audio.samples, audio.rate, reference, rate, frames, songSamples);
      if (songSamples && delay)
        CheckIntro(checks, audio.samples, audio.rate, rate, delay, effectSamples, songSamples);
      if (delay && !sides[0].empty())
        CheckSides(checks, audio.sides, audio.rate, delay, sides, rate, stereo, songSamples);
    }
    if (mixed.buffers)
      CheckMixed(checks, mixed, sides);
  }
  if (secondPath) {
    std::vector<int32_t> second;
    if (!ReadWav(secondPath, second)) {
      fprintf(stderr, "cannot read %s\n", secondPath);
      return 2;
    }
    // A for a few frames, then two seconds of the second song; B, then half
    // a second of it with the effect.
    auto press = [&](uint32_t keys, unsigned held, unsigned then) {
      const size_t at = audio.samples.size();
      core->setKeys(core, keys);
      for (unsigned f = 0; f < held; ++f)
        core->runFrame(core);
      core->setKeys(core, 0);
      for (unsigned f = 0; f < then; ++f)
        core->runFrame(core);
      return at;
    };
    const size_t switchAt = press(1u << 0, 3, 120);
    const size_t effectAt = press(1u << 1, 3, 30);
    CheckKeys(checks, audio.samples, audio.rate, second, rate, switchAt, effectAt);
  }
  mCoreConfigDeinit(&core->config);
  core->deinit(core);
  printf("%d checks failed\n", checks.failures);
  return checks.failures == 0 ? 0 : 1;
}
