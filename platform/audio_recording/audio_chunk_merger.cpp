#include "platform/audio_recording/audio_chunk_merger.h"

#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/files/audio_file_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tandro {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& why, std::error_code code = {}) {
    throw AudioMergeError("Could not merge the audio chunks: " + why, code);
}

// A file removed when it goes out of scope.
struct TemporaryFile {
    fs::path file;
    ~TemporaryFile() {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
};

}  // namespace

AudioChunkMerger::Report AudioChunkMerger::merge(const std::vector<fs::path>& inputs, const fs::path& output,
                                                 Options options) {
    std::error_code existsError;
    if (fs::exists(output, existsError)) fail(output.filename().string() + " already exists");

    Report report;
    TemporaryFile temporary{output.parent_path() / ("." + output.filename().string() + ".merging")};
    {
        std::error_code ignored;
        fs::remove(temporary.file, ignored);  // left over from an interrupted merge
    }

    // Each chunk is decoded to the samples it was fed (its encoder delay and
    // the padding of its last frame left out) and the whole meeting is encoded
    // once, so the merged file is as long as the audio recorded and has no
    // seams. A chunk is held in memory while it is read: chunks are short.
    std::shared_ptr<ManualCaptureSource> feeder;
    std::unique_ptr<AudioRecorder> recorder;
    int sampleRate = 0;
    std::vector<float> samples;
    for (const fs::path& path : inputs) {
        samples.clear();
        AudioFileSamples::Result read;
        try {
            read = AudioFileSamples::read(
                path, [&](const float* data, std::size_t count) { samples.insert(samples.end(), data, data + count); },
                options.skipUnreadable);
        } catch (const AudioFileError& failure) {
            if (!options.skipUnreadable) fail(failure.what(), failure.code());
            report.skipped.push_back(path);
            continue;
        }
        if (!read.hasAudio || (samples.empty() && !read.complete)) {
            report.skipped.push_back(path);
            continue;
        }
        if (!recorder) {
            sampleRate = read.sampleRate;
            feeder = std::make_shared<ManualCaptureSource>(double(sampleRate));
            AudioRecorderSettings settings;
            settings.sampleRate = sampleRate;
            settings.fragmented = false;
            try {
                recorder = std::make_unique<AudioRecorder>(temporary.file, settings, feeder);
            } catch (const AudioRecorderError& failure) {
                fail(failure.what(), failure.code());
            }
            if (!recorder->record()) fail(recorder->lastError());
        } else if (read.sampleRate != sampleRate) {
            fail(path.filename().string() + " holds audio of another format");
        }
        feeder->feed(samples);
        report.samples += static_cast<std::int64_t>(samples.size());
        report.merged.push_back(path);
        if (!read.complete) report.partial.push_back(path);
    }

    if (!recorder) fail("none of the chunks holds audio");
    recorder->stop();
    if (const std::string error = recorder->lastError(); !error.empty()) {
        fail(error, recorder->writeError().value_or(std::error_code()));
    }
    recorder.reset();

    // Read the file back before it takes the final name.
    std::int64_t written = -1;
    try {
        written = AudioFileSamples::read(temporary.file, [](const float*, std::size_t) {}).samples;
    } catch (const AudioFileError& failure) {
        fail(failure.what(), failure.code());
    }
    if (written != report.samples) {
        fail(output.filename().string() + " does not hold every sample after writing (" + std::to_string(written) +
             " of " + std::to_string(report.samples) + ")");
    }
    // link() never replaces an existing file, unlike rename().
    if (::link(temporary.file.c_str(), output.c_str()) != 0) {
        const int error = errno;
        fail(output.filename().string() + ": " + std::strerror(error), {error, std::generic_category()});
    }
    return report;  // `temporary` removes the temporary name
}

}  // namespace tandro
