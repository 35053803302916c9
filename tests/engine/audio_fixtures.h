#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace murmelo::test {

// Planar test signals: one vector per channel.
using Planes = std::vector<std::vector<float>>;

std::vector<float> sine(double frequency, double sampleRate, std::size_t frames, float amplitude = 0.5f,
                        double phase = 0.0);
// A linear chirp from f0 to f1 Hz over `seconds`, evaluated at `sampleRate`. Never repeats
// itself, so any duplicated or dropped stretch of converted audio shows up against it.
std::vector<float> chirp(double f0, double f1, double seconds, double sampleRate, float amplitude = 0.5f);

// RIFF/WAVE files written byte by byte: IEEE float (format 3) or 16-bit PCM (format 1).
void writeWavFloat(const std::filesystem::path& file, int sampleRate, const Planes& planes);
void writeWavInt16(const std::filesystem::path& file, int sampleRate, const Planes& planes);

// Encodes through libavformat/libavcodec, e.g. ("flac", "flac") or ("aac", "ipod" for .m4a).
// Returns false when this FFmpeg build lacks the encoder.
bool encodeAudio(const std::filesystem::path& file, const std::string& codecName, const std::string& formatName,
                 int sampleRate, const Planes& planes);

// Frequency estimate from rising zero crossings.
double zeroCrossingFrequency(const std::vector<float>& samples, double sampleRate, std::size_t from, std::size_t to);

}  // namespace murmelo::test
