#include "platform/audio_recording/audio_chunk_merger.h"

#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/files/audio_file_error.h"
#include "platform/files/file_operations.h"

#include <algorithm>
#include <fstream>
#include <memory>

namespace tandro {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& why, std::error_code code = {}) {
    throw AudioMergeError(why, code);
}

std::string unreadReason(const fs::path& file, const std::string& why) {
    return file.filename().string() + " could not be read (" + why + ")";
}

// Why `file` could not be read, without the path the reader's message starts with.
std::string whyUnread(const fs::path& file, const AudioFileError& failure) {
    std::string why = failure.what();
    const std::string prefix = "Could not read " + file.string() + ": ";
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    return unreadReason(file, why);
}

// Whether `file` holds no bytes of a recording: it is empty, or no file at all
// (missing, a link to nothing, a device the recorder was pointed at).
bool holdsNothing(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return true;
    return fs::file_size(file, error) == 0 && !error;
}

// Whether two files hold the same bytes.
bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(a, error);
    if (error || fs::file_size(b, error) != size || error) return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> left(64 * 1024);
    std::vector<char> right(left.size());
    while (first && second) {
        first.read(left.data(), std::streamsize(left.size()));
        second.read(right.data(), std::streamsize(right.size()));
        if (first.gcount() != second.gcount()) return false;
        if (!std::equal(left.begin(), left.begin() + first.gcount(), right.begin())) return false;
        if (first.gcount() == 0) break;
    }
    return first.eof() && second.eof();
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
    TemporaryFile temporary{temporaryFileOf(output)};
    {
        std::error_code ignored;
        fs::remove(temporary.file, ignored);  // left over from an interrupted merge
    }

    // Each chunk is decoded to the samples it was fed (its encoder delay and
    // the padding of its last frame left out), converted to the recording's
    // format where it is in another, and the whole meeting is encoded once,
    // so the merged file is as long as the audio recorded and has no seams.
    // A chunk is held in memory while it is read: chunks are short.
    const int sampleRate = options.sampleRate > 0 ? options.sampleRate : AudioRecorderSettings{}.sampleRate;
    report.sampleRate = sampleRate;
    std::shared_ptr<ManualCaptureSource> feeder;
    std::unique_ptr<AudioRecorder> recorder;
    std::vector<float> samples;
    for (const fs::path& path : inputs) {
        samples.clear();
        // A file the crash left without a byte holds nothing to keep.
        if (options.skipUnreadable && holdsNothing(path)) {
            report.skipped.push_back(path);
            continue;
        }
        AudioFileSamples::Result read;
        try {
            read = AudioFileSamples::read(
                path, [&](const float* data, std::size_t count) { samples.insert(samples.end(), data, data + count); },
                {.tolerateDamage = options.skipUnreadable, .sampleRate = sampleRate});
        } catch (const AudioFileError& failure) {
            if (!options.skipUnreadable) fail(whyUnread(path, failure), failure.code());
            report.unreadable.push_back({path, whyUnread(path, failure)});
            continue;
        }
        if (!read.hasAudio || (samples.empty() && read.complete)) {
            report.skipped.push_back(path);
            continue;
        }
        if (samples.empty()) {
            report.unreadable.push_back({path, unreadReason(path, read.damage)});
            continue;
        }
        if (!recorder) {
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
        }
        feeder->feed(samples);
        report.samples += static_cast<std::int64_t>(samples.size());
        report.merged.push_back(path);
        if (!read.complete) {
            report.partial.push_back(
                {path, path.filename().string() + " could be read only in part (" + read.damage + ")"});
        }
    }

    if (!recorder) fail(report.unreadable.empty() ? "none of the chunks holds audio" : report.unreadable.front().reason);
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
        fail("the merged file " + whyUnread(temporary.file, failure), failure.code());
    }
    if (written != report.samples) {
        fail(output.filename().string() + " does not hold every sample after writing (" + std::to_string(written) +
             " of " + std::to_string(report.samples) + ")");
    }
    // The content is on disk before the file gets its name, and the name
    // before the merge returns: the caller removes the chunks next, and a power
    // cut must find the merged file whole under its name, not empty.
    FileOperations& files = options.files ? *options.files : FileOperations::system();
    const auto failWith = [&](const std::error_code& error) {
        fail(output.filename().string() + ": " + error.message(), error);
    };
    if (const std::error_code error = files.flushFile(temporary.file)) failWith(error);
    // link() never replaces an existing file, unlike rename().
    if (const std::error_code error = files.link(temporary.file, output)) failWith(error);
    // The temporary name goes before the folder is flushed, so that one flush
    // takes both to disk: a power cut leaves no second name of the file behind.
    (void)files.remove(temporary.file);
    if (const std::error_code error = files.flushFolder(folderOf(output))) {
        // The name may not outlive a power cut: no merged file then, and the chunks stay.
        (void)files.remove(output);
        failWith(error);
    }
    return report;  // `temporary` removes the temporary name
}

fs::path AudioChunkMerger::temporaryFileOf(const fs::path& output) {
    return output.parent_path() / ("." + output.filename().string() + ".merging");
}

bool AudioChunkMerger::removeLeftover(const fs::path& output, FileOperations* fileOperations) {
    const fs::path leftover = temporaryFileOf(output);
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(leftover, error))) return false;
    if (!fs::is_regular_file(fs::symlink_status(output, error))) return false;
    if (!fs::equivalent(leftover, output, error) && !sameBytes(leftover, output)) return false;
    FileOperations& files = fileOperations ? *fileOperations : FileOperations::system();
    if (files.remove(leftover)) return false;
    (void)files.flushFolder(folderOf(output));
    return true;
}

std::optional<std::string> AudioChunkMerger::whyUnreadable(const fs::path& file) {
    if (holdsNothing(file)) return std::nullopt;
    try {
        const AudioFileSamples::Result read = AudioFileSamples::read(file, [](const float*, std::size_t) {}, true);
        if (read.hasAudio && read.samples == 0 && !read.complete) return unreadReason(file, read.damage);
    } catch (const AudioFileError& failure) {
        return whyUnread(file, failure);
    }
    return std::nullopt;
}

}  // namespace tandro
