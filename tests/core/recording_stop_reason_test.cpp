/*
 * Checks the sentence built from a write error and a recording position, and the function that
 * recognises such sentences. Each table row goes through both, so a changed wording that is no
 * longer recognised shows up here.
 */
#include "core/recording_stop_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace tandro {
namespace {

TEST(RecordingStopReasonTest, SaysWhatHappenedAndWhereTheRecordingStopped) {
    const struct {
        std::error_code error;
        // Fractions are cut, not rounded: 3725.9 is 3600 + 120 + 5 whole seconds and reads
        // 01:02:05. The shorter times have no hour field.
        double seconds;
        const char* reason;
    } cases[] = {
        {{ENOSPC, std::generic_category()}, 6.5, "The disk is full: recording stopped at 00:06."},
        {{EDQUOT, std::generic_category()}, 61.0, "The disk quota is used up: recording stopped at 01:01."},
        {{EROFS, std::generic_category()}, 0.0, "The disk can no longer be written to: recording stopped at 00:00."},
        {{ENOENT, std::generic_category()}, 3725.9,
         "The meeting's folder is no longer there: recording stopped at 01:02:05."},
        {{EACCES, std::generic_category()}, 12.0,
         "The meeting's folder may no longer be written to: recording stopped at 00:12."},
        {{EIO, std::generic_category()}, 42.0,
         "The recording could not be written (Input/output error): recording stopped at 00:42."},
        {{}, 42.0, "The recording could not be written: recording stopped at 00:42."},
    };
    for (const auto& c : cases) {
        const QString reason = writeFailureStopReason(c.error, c.seconds);
        EXPECT_EQ(reason.toStdString(), c.reason);
        EXPECT_TRUE(isRecordingStopReason(reason)) << c.reason;
    }
    // The last text begins with a complete reason and then goes on, so a check of the beginning
    // alone would wrongly accept it.
    for (const char* other : {"", "Nothing was recognised in the recording.", "The microphone was unplugged.",
                              "Could not merge audio chunks. Check that the recording folder exists.",
                              "The disk is full: recording stopped at 00:06. And more."}) {
        EXPECT_FALSE(isRecordingStopReason(QString::fromUtf8(other))) << other;
    }
}

}  // namespace
}  // namespace tandro
