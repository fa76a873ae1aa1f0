// kelvo-sound: turns a WAV file into a sound effect for the Kelvo player, as
// two C files in the current directory: NAME.h declares
// `extern const KelvoSound NAME;` and NAME.c defines it, the WAV's samples
// mixed down to mono signed 8-bit bytes, with the rate they were recorded at.
#ifndef KELVO_KELVO_SOUND_H_
#define KELVO_KELVO_SOUND_H_

#include <cstdint>
#include <string>
#include <vector>

// The longest sound written, in samples: the bytes must fit in the
// handheld's cartridge, 32 MiB, with the code beside them.
constexpr uint32_t kMaxSoundSamples = 32u << 20;

// A WAV file's sound as the player takes it.
struct WavSound {
  std::vector<int8_t> samples;  // mono, signed 8-bit
  uint32_t rate = 0;            // samples a second
};

// Reads the 8- or 16-bit PCM WAV file `path`, mono or stereo, front to back
// once (a pipe will do), mixing stereo down to the mean of its two sides
// and keeping each sample's top byte. Ends the process with the tool's
// message and status 1 when the file cannot be opened, is no such file, or
// holds more than kMaxSoundSamples samples.
WavSound ReadWavSound(const std::string& path);

// The whole run of `kelvo-sound ARGS...`; returns the exit status. Every
// failure ends the process with its message and status 1.
int KelvoSoundMain(int argc, char** argv);

#endif  // KELVO_KELVO_SOUND_H_
