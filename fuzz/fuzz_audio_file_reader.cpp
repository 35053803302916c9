// The audio file reader behind the recording tab's player and waveform, over any
// file FFmpeg opens: it is refused with AudioFileError or read to its end in the
// format it was opened with (every block one plane per channel, each as long as
// the block), also after a jump to any position (half its declared length,
// which a header can make huge, and positions no file reaches); the waveform is
// computed from it; the player plays it to its end through an output without a
// device, at any speed asked of it and after jumps to any position.
#include "platform/audio_playback/audio_file_reader.h"
#include "platform/audio_playback/audio_player.h"
#include "platform/audio_playback/null_audio_output.h"
#include "views/waveform_heights.h"

#include "fuzz/fuzz_input_file.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

namespace fs = std::filesystem;

namespace {

// More than any seed holds; a file that decodes to more is read only this far.
constexpr std::size_t kMostFrames = 1'000'000;

// Positions a jump must take: before the start, past any end, not a number.
constexpr double kHostilePositions[] = {-1e300, 1e300, std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN()};

// Reads up to kMostFrames frames in blocks of `block`, checking every block's shape.
std::size_t readChecked(tandro::AudioFileReader& reader, std::size_t block) {
    std::vector<std::vector<float>> planes;
    std::size_t total = 0;
    while (total < kMostFrames) {
        const std::size_t n = reader.read(planes, block);
        if (n > block || planes.size() != static_cast<std::size_t>(reader.channelCount())) std::abort();
        for (const auto& plane : planes) {
            if (plane.size() != n) std::abort();
        }
        if (n == 0) break;
        total += n;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = tandro::fuzz::writeInputFile("reader", data, size);
    try {
        tandro::AudioFileReader reader(file);
        // Files with more channels than a sound card are only opened, not read.
        if (reader.channelCount() > 64) return 0;
        const std::size_t first = readChecked(reader, 4096);
        reader.rewind();
        if (first < kMostFrames && readChecked(reader, 1000) != first) std::abort();
        reader.seek(reader.durationSeconds() / 2);
        readChecked(reader, 4096);
        for (const double at : kHostilePositions) {
            reader.seek(at);
            readChecked(reader, 4096);
        }
    } catch (const tandro::AudioFileError&) {
        return 0;
    }
    try {
        const std::vector<double> heights = tandro::WaveformHeights::compute(file);
        if (!heights.empty() && heights.size() != static_cast<std::size_t>(tandro::WaveformHeights::kBarCount)) {
            std::abort();
        }
    } catch (const tandro::AudioFileError&) {
    }
    auto output = std::make_unique<tandro::NullAudioOutput>();
    tandro::NullAudioOutput* out = output.get();
    if (auto player = tandro::AudioPlayer::open(file, std::move(output))) {
        player->setEnableRate(true);
        for (const float rate : {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.5f, 100.0f}) {
            player->setRate(rate);
            if (player->play()) out->pull(1024);
        }
        for (const double at : kHostilePositions) {
            player->setCurrentTime(at);
            const double now = player->currentTime();
            if (!(now >= 0.0 && now <= player->duration())) std::abort();
            out->pull(1024);
        }
        player->setCurrentTime(0.0);
        if (player->play()) {
            std::size_t pulled = 0;
            while (out->isRunning() && pulled < kMostFrames) pulled += out->pull(4096);
        }
    }
    return 0;
}
