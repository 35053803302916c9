#pragma once

// WAV files whose header declares what a test asks of it, whatever audio
// follows: any 32-bit sample rate, and in the RF64 form any 64-bit length.
// The audio is 8-bit unsigned PCM, one channel: a few bytes make a valid file.
// Header-only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro::test {

// Writes `frames` frames of a quiet constant level at a declared `sampleRate`;
// with `declaredFrames` as an RF64 file whose size table declares that many
// frames (and bytes of audio), however few follow.
inline void writeCraftedWav(const std::filesystem::path& file, std::uint32_t sampleRate, std::size_t frames = 64,
                            std::optional<std::uint64_t> declaredFrames = std::nullopt) {
    const std::vector<std::uint8_t> samples(frames, 0xC0);
    std::string bytes;
    const auto u16 = [&](std::uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto dataSize = static_cast<std::uint32_t>(samples.size());
    if (declaredFrames) {
        bytes += "RF64";
        u32(0xFFFFFFFF);
        bytes += "WAVE";
        bytes += "ds64";
        u32(28);
        u64(*declaredFrames + 36);  // the whole file
        u64(*declaredFrames);       // the audio's bytes: one a frame
        u64(*declaredFrames);       // frames
        u32(0);                         // no table of further sizes
    } else {
        bytes += "RIFF";
        u32(36 + dataSize);
        bytes += "WAVE";
    }
    bytes += "fmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // one channel
    u32(sampleRate);
    u32(sampleRate);  // bytes a second: one a frame
    u16(1);               // bytes a frame
    u16(8);               // bits a sample
    bytes += "data";
    u32(declaredFrames ? 0xFFFFFFFF : dataSize);
    bytes.append(samples.begin(), samples.end());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tandro::test
