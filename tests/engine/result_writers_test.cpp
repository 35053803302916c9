/*
 * Pins down how a transcription result is written as SRT, VTT and JSON files, down to the exact
 * bytes for the two subtitle formats. One shared sample result goes through each writer into the
 * test's own temporary folder, and the files are read back from there. Time formatting is tested
 * by itself first, with the comma that SRT shows and the dot that VTT shows. A writer is expected
 * to report a failed write through the outcome it returns, not by throwing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/results/write_json.h"
#include "engine/results/write_srt.h"
#include "engine/results/write_vtt.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

TEST(ResultWritersTest, FormatTimeRoundsToWholeMilliseconds) {
    struct Case {
        float seconds;
        // When set, hours are printed even if they are zero. Otherwise they appear once the time
        // reaches an hour: 65.25 s gives 01:05.250, but 3600 s gives 01:00:00.000.
        bool hours;
        const char* marker;
        const char* expected;
    };
    // The last case rounds up to 60.000 s, which has to carry into the minutes and not print as
    // 00:60.000.
    const Case cases[] = {
        {3725.5f, true, ",", "01:02:05,500"},
        {65.25f, false, ".", "01:05.250"},
        {0.0f, true, ",", "00:00:00,000"},
        {3600.0f, false, ".", "01:00:00.000"},
        // Exact milliseconds whose single-precision value lies just below them.
        {1.001f, false, ".", "00:01.001"},
        {12.345f, true, ",", "00:00:12,345"},
        {59.9996f, false, ".", "01:00.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResultWriting::formatTime(c.seconds, c.hours, c.marker), c.expected) << c.seconds;
    // Every exact millisecond of the first ten seconds prints as itself.
    int wrong = 0;
    // The expected text comes from integer division and remainder, so 1001 gives 00:01.001 without
    // any rounding. Mismatches are counted, so a broken formatter gives one failure instead of
    // thousands.
    for (int ms = 0; ms < 10000; ++ms) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "00:%02d.%03d", ms / 1000, ms % 1000);
        if (ResultWriting::formatTime(static_cast<float>(ms) / 1000.0f, false, ".") != expected) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// The three segments differ in their word timings: a filled list, none at all, and an empty list.
// The first yields one cue per word, the other two fall back to one cue per segment, five cues in
// all.
TranscriptionResult sampleResult() {
    TranscriptionSegment first;
    first.start = 0.0f;
    first.end = 3.5f;
    first.text = " Hello there world";
    first.words = std::vector<WordTiming>{{" Hello", {}, 0.0f, 1.0f, 1.0f}, {" there", {}, 1.0f, 2.25f, 1.0f},
                                          {" world", {}, 2.25f, 3.5f, 1.0f}};
    TranscriptionSegment second;
    second.start = 3723.5f;
    second.end = 3725.0f;
    second.text = " Later.";
    TranscriptionSegment third;
    third.start = 3725.0f;
    third.end = 3726.0f;
    third.text = " Empty words.";
    third.words = std::vector<WordTiming>{};
    return TranscriptionResult(" Hello there world Later.", {first, second, third}, "en");
}

TEST(ResultWritersTest, SubtitleFilesAreByteExact) {
    tandro::test::TempDir dir;
    const auto result = sampleResult();

    const auto srt = WriteSRT(dir.path().string()).write(result, "talk");
    ASSERT_TRUE(srt.ok()) << srt.errorDescription();
    EXPECT_EQ(srt.url, "file://" + (dir / "talk.srt").string());
    // Cue numbers run on across segments, and the leading space of each text is kept.
    EXPECT_EQ(tandro::test::readFile(dir / "talk.srt"),
              "1\n00:00:00,000 --> 00:00:01,000\n Hello\n\n"
              "2\n00:00:01,000 --> 00:00:02,250\n there\n\n"
              "3\n00:00:02,250 --> 00:00:03,500\n world\n\n"
              "4\n01:02:03,500 --> 01:02:05,000\n Later.\n\n"
              "5\n01:02:05,000 --> 01:02:06,000\n Empty words.\n\n");

    const auto vtt = WriteVTT(dir.path().string()).write(result, "talk");
    ASSERT_TRUE(vtt.ok());
    EXPECT_EQ(tandro::test::readFile(dir / "talk.vtt"),
              "WEBVTT\n\n"
              "00:00.000 --> 00:01.000\n Hello\n\n"
              "00:01.000 --> 00:02.250\n there\n\n"
              "00:02.250 --> 00:03.500\n world\n\n"
              "01:02:03.500 --> 01:02:05.000\n Later.\n\n"
              "01:02:05.000 --> 01:02:06.000\n Empty words.\n\n");

    // Without segments the SRT file has no content, while the VTT file still carries its header.
    const TranscriptionResult empty;
    ASSERT_TRUE(WriteSRT(dir.path().string()).write(empty, "empty").ok());
    ASSERT_TRUE(WriteVTT(dir.path().string()).write(empty, "empty").ok());
    EXPECT_EQ(tandro::test::readFile(dir / "empty.srt"), "");
    EXPECT_EQ(tandro::test::readFile(dir / "empty.vtt"), "WEBVTT\n\n");
}

TEST(ResultWritersTest, JsonIsWholeAndFailuresComeBackAsOutcomes) {
    tandro::test::TempDir dir;
    const auto result = sampleResult();
    // A file of the same name has to be replaced. If the old text survived, the parse below would
    // throw.
    tandro::test::writeFile(dir / "talk.json", "old content");
    const auto json = WriteJSON(dir.path().string()).write(result, "talk");
    ASSERT_TRUE(json.ok()) << json.errorDescription();
    const auto read = TranscriptionResult::fromJson(nlohmann::json::parse(tandro::test::readFile(dir / "talk.json")));
    EXPECT_EQ(read->segments(), result.segments());
    EXPECT_EQ(read->text(), result.text());
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    const std::string missing = (dir / "no-such-folder").string();
    for (const ResultWriting* writer : std::initializer_list<const ResultWriting*>{
             new WriteJSON(missing), new WriteSRT(missing), new WriteVTT(missing)}) {
        // The checks in this loop are EXPECT, because a failed ASSERT would return from the test
        // before the delete.
        const auto outcome = writer->write(result, "talk");
        EXPECT_FALSE(outcome.ok());
        EXPECT_FALSE(outcome.errorDescription().empty());
        // Deleting through the base pointer relies on ResultWriting having a virtual destructor.
        delete writer;
    }
}

}  // namespace
}  // namespace murmelo
