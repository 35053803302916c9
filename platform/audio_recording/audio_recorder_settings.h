#pragma once

#include <cstdint>

namespace tandro {

// How a chunk file is written. The defaults are the recording format: AAC in an
// M4A file, 48 kHz, mono, 128 kbit/s, high quality.
struct AudioRecorderSettings {
    // Four-character code of the audio format; only MPEG-4 AAC ('aac ') is written.
    static constexpr std::uint32_t kFormatMPEG4AAC = 0x61616320;  // 'aac '

    std::uint32_t formatID = kFormatMPEG4AAC;
    int sampleRate = 48000;
    int numberOfChannels = 1;
    std::int64_t encoderBitRate = 128000;
    // 0 to 127; 96 is the high quality step. The AAC encoder works at the fixed
    // bit rate above, so the quality is kept for completeness only.
    int encoderAudioQuality = 96;
    // Written in short fragments, so a process that dies keeps all but the
    // last fragment; off for a file written in one go (it then carries its
    // timing in one index at the end, which every player reads).
    bool fragmented = true;
};

}  // namespace tandro
