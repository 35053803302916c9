/*
 * Tests the playback rate table, the segmented speed selector and the file row. The rate cases
 * need no widgets. The other two send clicks to real widgets and read the effect back from a
 * binding or from vectors filled by callbacks, so pressing the reveal button only records a path.
 */
#include "views/file_row.h"
#include "views/playback_rate.h"
#include "views/speed_selector.h"

#include "core/design/design_text.h"
#include "core/design/symbol_view.h"
#include "tests/views/view_test_support.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(PlaybackRateTest, LabelsFactorsAndExactLookup) {
    const struct {
        PlaybackRate rate;
        const char16_t* label;
        float factor;
    } cases[] = {
        {PlaybackRate::slow, u"0.75\u00D7", 0.75f}, {PlaybackRate::normal, u"1\u00D7", 1.0f},
        {PlaybackRate::fast1, u"1.25\u00D7", 1.25f}, {PlaybackRate::fast2, u"1.5\u00D7", 1.5f},
        {PlaybackRate::fast3, u"2\u00D7", 2.0f},
    };
    // The index also pins the order of kAllPlaybackRates: slow must come first and fast3 fifth.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(kAllPlaybackRates[i], c.rate);
        EXPECT_EQ(playbackRateLabel(c.rate), QString::fromUtf16(c.label));
        // Exact comparison works because 0.75, 1, 1.25, 1.5 and 2 are all exactly representable as
        // floats.
        EXPECT_EQ(playbackRateFactor(c.rate), c.factor);
        EXPECT_EQ(playbackRateFromLabel(QString::fromUtf16(c.label)), c.rate);
    }
    EXPECT_EQ(playbackRateFromLabel("1.5x"), std::nullopt);  // the letter x is not the sign
    // A leading space is not trimmed before the lookup.
    EXPECT_EQ(playbackRateFromLabel(" 1\u00D7"), std::nullopt);
}

TEST(SpeedSelectorTest, PressingASegmentSetsTheRateThenCallsTheHandlerEveryTime) {
    test::qtApp();
    // The test and the selector work on the same stored value, so a click can be read back through
    // selected.
    auto selected = Binding<PlaybackRate>::shared(PlaybackRate::normal);
    std::vector<PlaybackRate> changes;
    SpeedSelector selector(selected, [&](PlaybackRate rate) {
        EXPECT_EQ(selected.get(), rate);  // already stored when the handler runs
        changes.push_back(rate);
    });
    selector.show();
    QTest::mouseClick(selector.segment(PlaybackRate::fast2), Qt::LeftButton);
    // Pressing the segment that is already selected must still call the handler, hence two fast2
    // entries in changes.
    QTest::mouseClick(selector.segment(PlaybackRate::fast2), Qt::LeftButton);
    EXPECT_EQ(selected.get(), PlaybackRate::fast2);
    EXPECT_EQ(changes, (std::vector<PlaybackRate>{PlaybackRate::fast2, PlaybackRate::fast2}));
    test::render(&selector, "speed-selector");
}

TEST(FileRowTest, PresentFileOffersRevealOfExactlyItsPathMissingFileDoesNot) {
    test::qtApp();
    std::vector<std::filesystem::path> revealed;
    // Both rows get this callback, so revealed collects the presses of either.
    auto revealer = [&](const std::filesystem::path& file) { revealed.push_back(file); };

    FileRow present("audio.m4a", true, "/meetings/a/audio.m4a", nullptr, revealer);
    EXPECT_EQ(present.symbolView()->symbol(), "doc.fill");
    ASSERT_NE(present.revealButton(), nullptr);
    EXPECT_EQ(present.revealButton()->text(), "Show in Files");
    EXPECT_EQ(present.missingText(), nullptr);
    present.resize(420, present.sizeHint().height());
    present.show();
    QTest::mouseClick(present.revealButton(), Qt::LeftButton);
    EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{"/meetings/a/audio.m4a"}));
    test::render(&present, "file-row-present");

    FileRow missing("summary.md", false, "/meetings/a/summary.md", nullptr, revealer);
    EXPECT_EQ(missing.symbolView()->symbol(), "doc");
    EXPECT_EQ(missing.revealButton(), nullptr);
    ASSERT_NE(missing.missingText(), nullptr);
    EXPECT_EQ(missing.missingText()->text(), "Not yet");
    EXPECT_NE(missing.nameText()->color().lightHex(), present.nameText()->color().lightHex());  // dimmed
    // Still the one path from the first row's click; building the missing row reveals nothing.
    EXPECT_EQ(revealed.size(), 1u);
}

}  // namespace
}  // namespace tandro
