#include "platform/audio_recording/audio_chunk_merger.h"
#include "platform/audio_recording/audio_file_info.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "tests/support/crafted_wav.h"
#include "tests/support/recorded_file_operations.h"
#include "tests/support/temp_dir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;
constexpr double kOneFrame = 1024.0 / kRate;
// Each later chunk brings its encoder start-up frame and its padded last frame along.
constexpr double joinTolerance(std::size_t chunks) {
    return 2.0 * double(chunks) * kOneFrame;
}

// Records `seconds` of a tone into `file` through the recorder, as the recording engine does.
void recordChunk(const fs::path& file, double seconds) {
    auto source = std::make_shared<ManualCaptureSource>();
    AudioRecorder recorder(file, AudioRecorderSettings{}, source);
    ASSERT_TRUE(recorder.record());
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * float(std::sin(2.0 * std::numbers::pi * 330.0 * double(i) / kRate));
    }
    source->feed(samples);
    recorder.stop();
}

// An MP4 file holding a single text track and no audio.
void writeTextOnlyFile(const fs::path& file) {
    AVFormatContext* format = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&format, nullptr, "mp4", file.c_str()), 0);
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    stream->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    stream->time_base = AVRational{1, 1000};
    ASSERT_GE(avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(format, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    const unsigned char text[] = {0, 2, 'h', 'i'};
    av_new_packet(packet, sizeof text);
    std::copy(std::begin(text), std::end(text), packet->data);
    packet->pts = packet->dts = 0;
    packet->duration = 1000;
    packet->stream_index = stream->index;
    ASSERT_GE(av_write_frame(format, packet), 0);
    av_packet_free(&packet);
    av_write_trailer(format);
    avio_closep(&format->pb);
    avformat_free_context(format);
}

class AudioChunkMergerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path output = dir / "audio.m4a";
};

// The merged file holds exactly the samples the chunks were fed, whatever
// their lengths: no encoder delay or padded last frame at any seam.
TEST_F(AudioChunkMergerTest, JoinsChunksSampleExactly) {
    const std::vector<double> lengths = {3.0, 3.0, 4.25, 1.1};
    std::vector<fs::path> chunks;
    std::int64_t fed = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        chunks.push_back(dir / ("chunk_" + std::to_string(i) + ".m4a"));
        recordChunk(chunks.back(), lengths[i]);
        fed += static_cast<std::int64_t>(lengths[i] * kRate);
        EXPECT_EQ(AudioFileInfo::decode(chunks.back()).decodedSamples, static_cast<std::int64_t>(lengths[i] * kRate))
            << "a chunk decodes to what it was fed";
    }

    const auto report = AudioChunkMerger::merge(chunks, output);
    EXPECT_EQ(report.merged, chunks);
    EXPECT_EQ(report.samples, fed);

    const AudioFileInfo merged = AudioFileInfo::decode(output);
    EXPECT_EQ(merged.codecName, "aac");
    EXPECT_EQ(merged.sampleRate, 48000);
    EXPECT_EQ(merged.decodedSamples, fed);
    for (const fs::path& chunk : chunks) EXPECT_TRUE(fs::exists(chunk)) << "the caller decides about the chunks";
    EXPECT_FALSE(fs::exists(dir / ".audio.m4a.merging"));
}

TEST_F(AudioChunkMergerTest, SkipsAChunkWithoutAudioAndLeavesNoGap) {
    recordChunk(dir / "chunk_0.m4a", 2.0);
    writeTextOnlyFile(dir / "chunk_1.m4a");
    recordChunk(dir / "chunk_2.m4a", 2.0);

    const auto report = AudioChunkMerger::merge({dir / "chunk_0.m4a", dir / "chunk_1.m4a", dir / "chunk_2.m4a"}, output);
    EXPECT_EQ(report.skipped, std::vector<fs::path>{dir / "chunk_1.m4a"});
    EXPECT_NEAR(AudioFileInfo::decode(output).decodedSeconds(), 4.0, joinTolerance(2));
}

TEST_F(AudioChunkMergerTest, RefusesAnExistingOutputAndLeavesEverythingAsItWas) {
    recordChunk(dir / "chunk_0.m4a", 1.0);
    recordChunk(dir / "chunk_1.m4a", 1.0);
    test::writeFile(output, "earlier recording");

    EXPECT_THROW(AudioChunkMerger::merge({dir / "chunk_0.m4a", dir / "chunk_1.m4a"}, output), AudioMergeError);
    EXPECT_EQ(test::readFile(output), "earlier recording");
    EXPECT_TRUE(fs::exists(dir / "chunk_0.m4a"));
}

// The merged file's content reaches the disk before it gets its name, and the
// name before the merge returns (its caller removes the chunks next), so a
// power cut finds the merged file whole; the temporary name is removed before
// that folder flush, so the cut cannot keep it either. A flush that fails
// leaves no merged file, named or not, and the chunks as they were.
TEST_F(AudioChunkMergerTest, TheMergedFileAndItsNameAreOnDiskBeforeTheMergeReturns) {
    struct Case {
        const char* name;
        std::string failing;  // the call that fails with an I/O error; none when empty
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"flushed",
         "",
         {"flushFile .audio.m4a.merging", "link .audio.m4a.merging audio.m4a", "remove .audio.m4a.merging",
          "flushFolder ."}},
        {"content not flushed", "flushFile .audio.m4a.merging", {"flushFile .audio.m4a.merging"}},
        {"name not flushed",
         "flushFolder .",
         {"flushFile .audio.m4a.merging", "link .audio.m4a.merging audio.m4a", "remove .audio.m4a.merging",
          "flushFolder .", "remove audio.m4a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const std::vector<fs::path> chunks = {folder / "chunk_0.m4a", folder / "chunk_1.m4a"};
        recordChunk(chunks[0], 1.0);
        recordChunk(chunks[1], 0.5);
        const std::string first = test::readFile(chunks[0]);
        test::RecordedFileOperations files(folder.path());
        files.fail = [&](const std::string& line) {
            return line == c.failing ? std::make_error_code(std::errc::io_error) : std::error_code();
        };

        if (c.failing.empty()) {
            const auto report = AudioChunkMerger::merge(chunks, folder / "audio.m4a", {.files = &files});
            EXPECT_EQ(AudioFileInfo::decode(folder / "audio.m4a").decodedSamples, report.samples);
        } else {
            try {
                AudioChunkMerger::merge(chunks, folder / "audio.m4a", {.files = &files});
                ADD_FAILURE() << "merged";
            } catch (const AudioMergeError& failure) {
                EXPECT_EQ(failure.code(), std::errc::io_error);
                EXPECT_EQ(failure.reason(), "audio.m4a: " + std::make_error_code(std::errc::io_error).message());
            }
            EXPECT_FALSE(fs::exists(folder / "audio.m4a"));
        }
        EXPECT_EQ(files.lines(), c.calls);
        EXPECT_FALSE(fs::exists(folder / ".audio.m4a.merging"));
        EXPECT_EQ(test::readFile(chunks[0]), first) << "the chunks are the caller's";
        EXPECT_TRUE(fs::exists(chunks[1]));
    }
}

// What a power cut kept of a merge under its temporary name goes once the
// merged file beside it is whole: the same file under a second name (the cut
// came between the naming and the removal), or a copy of it. A temporary file
// that is not the merged file, or one without a merged file beside it (the
// merge never finished: the next one starts anew), stays.
TEST_F(AudioChunkMergerTest, ALeftoverGoesOnlyBesideTheWholeMergedFile) {
    recordChunk(dir / "chunk_0.m4a", 1.0);
    const std::string audio = test::readFile(dir / "chunk_0.m4a");
    std::string other = audio;
    other[other.size() / 2] = char(other[other.size() / 2] ^ 0x5a);
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"a second name of the merged file",
         [&](const fs::path& folder) {
             test::writeFile(folder / "audio.m4a", audio);
             fs::create_hard_link(folder / "audio.m4a", folder / ".audio.m4a.merging");
         },
         true},
        {"a copy of the merged file",
         [&](const fs::path& folder) {
             test::writeFile(folder / "audio.m4a", audio);
             test::writeFile(folder / ".audio.m4a.merging", audio);
         },
         true},
        {"another file of the same size",
         [&](const fs::path& folder) {
             test::writeFile(folder / "audio.m4a", audio);
             test::writeFile(folder / ".audio.m4a.merging", other);
         },
         false},
        {"a merge that never finished",
         [&](const fs::path& folder) { test::writeFile(folder / ".audio.m4a.merging", audio.substr(0, 100)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        c.make(folder.path());
        const bool hadAudio = fs::exists(folder / "audio.m4a");
        test::RecordedFileOperations files(folder.path());

        EXPECT_EQ(AudioChunkMerger::removeLeftover(folder / "audio.m4a", &files), c.removed);
        const std::vector<std::string> calls =
            c.removed ? std::vector<std::string>{"remove .audio.m4a.merging", "flushFolder ."} : std::vector<std::string>{};
        EXPECT_EQ(files.lines(), calls);
        EXPECT_EQ(fs::exists(folder / ".audio.m4a.merging"), !c.removed);
        if (hadAudio) {
            EXPECT_EQ(test::readFile(folder / "audio.m4a"), audio);
        }
    }
}

TEST_F(AudioChunkMergerTest, UnreadableChunksFailTheMergeUnlessSkipped) {
    recordChunk(dir / "chunk_0.m4a", 1.0);
    test::writeFile(dir / "chunk_1.m4a", std::string(4096, '\0'));  // a file never finished
    const std::vector<fs::path> chunks = {dir / "chunk_0.m4a", dir / "chunk_1.m4a"};

    try {
        AudioChunkMerger::merge(chunks, output);
        ADD_FAILURE() << "merged";
    } catch (const AudioMergeError& failure) {
        EXPECT_EQ(failure.reason().rfind("chunk_1.m4a could not be read (", 0), 0u) << failure.reason();
    }
    EXPECT_FALSE(fs::exists(output)) << "no partial output under the final name";

    const auto report = AudioChunkMerger::merge(chunks, output, {.skipUnreadable = true});
    EXPECT_TRUE(report.skipped.empty()) << "it may hold audio: not counted as holding none";
    ASSERT_EQ(report.unreadable.size(), 1u);
    EXPECT_EQ(report.unreadable[0].file, dir / "chunk_1.m4a");
    EXPECT_NEAR(AudioFileInfo::decode(output).decodedSeconds(), 1.0, kOneFrame);
}

// A chunk declaring a rate no reader serves is refused by name: it fails the
// merge, or, when skipping, is reported unread (so it is kept) and adds nothing.
TEST_F(AudioChunkMergerTest, AChunkAtAnUnsupportedRateIsRefusedByNameAndNotMerged) {
    for (const std::uint32_t rate : {2'000'000'000u, 16u, 1u}) {
        SCOPED_TRACE(rate);
        const fs::path folder = dir / std::to_string(rate);
        fs::create_directories(folder);
        const std::vector<fs::path> chunks = {folder / "chunk_0.m4a", folder / "chunk_1.m4a", folder / "chunk_2.m4a"};
        recordChunk(chunks[0], 0.5);
        test::writeCraftedWav(chunks[1], rate);
        recordChunk(chunks[2], 0.5);
        const std::string why = "chunk_1.m4a could not be read (its sample rate of " + std::to_string(rate) +
                                " Hz is outside the 1000 to 768000 Hz that can be played and converted)";
        try {
            AudioChunkMerger::merge(chunks, folder / "audio.m4a");
            ADD_FAILURE() << "merged";
        } catch (const AudioMergeError& failure) {
            EXPECT_EQ(failure.reason(), why);
        }
        const auto report = AudioChunkMerger::merge(chunks, folder / "audio.m4a", {.skipUnreadable = true});
        EXPECT_EQ(report.merged, (std::vector<fs::path>{chunks[0], chunks[2]}));
        EXPECT_EQ(report.unreadable, (std::vector<AudioChunkMerger::Unread>{{chunks[1], why}}));
        EXPECT_EQ(AudioChunkMerger::whyUnreadable(chunks[1]), why);
        EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 1.0, joinTolerance(2));
    }
}

TEST_F(AudioChunkMergerTest, NothingToMergeIsAFailure) {
    writeTextOnlyFile(dir / "chunk_0.m4a");
    EXPECT_THROW(AudioChunkMerger::merge({}, output), AudioMergeError);
    EXPECT_THROW(AudioChunkMerger::merge({dir / "chunk_0.m4a"}, output), AudioMergeError);
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace tandro
