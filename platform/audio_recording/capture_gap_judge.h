#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tandro {

// Tells, read by read, whether an input lost samples, from evidence a late
// reader cannot fake: whether the samples of a stretch that looks missing
// arrive after all.
//
// After each read a steady clock says how many frames should have come by
// now; less those taken (read, or counted lost) that is the input's lateness.
// While nothing is missing it stays at its usual level (the least seen lately,
// allowed to rise slowly with the drift between the clock and the device). A
// reader held up (a busy machine, a stopped process) or a device or sound
// server that pauses makes it jump; the frames ready to be read then count as
// come. Until it is known whether the missing frames arrive, the samples read
// are held back: when the following reads bring the input back to its usual
// lateness (what was held up came, faster than real time) they are handed on
// as they are, with no gap; when it stays behind, no longer catching up, for
// `kSettle` while its reads lately left less than a read's worth of frames
// waiting (the reader has reached what the input delivers now), what it stayed
// behind at least never came (an overflow, a stalled or suspended device) and
// is answered as a gap, to go before the held samples. A reader that is itself
// slow, catching up on a backlog the sound server keeps for it however slowly,
// is not judged.
// Not thread-safe: used by one reading thread.
class CaptureGapJudge {
public:
    // Later than its usual lateness by more than this, the input may have lost samples.
    static constexpr double kBehind = 0.1;
    // Behind, and catching up by less than kProgress in this long: what is missing is lost.
    static constexpr double kSettle = 1.0;
    static constexpr double kProgress = 0.02;
    // Most seconds of samples held back while it is not yet known; then judged at once.
    static constexpr double kMostHeld = 30.0;

    explicit CaptureGapJudge(double rate) : rate_(rate) {}

    // Takes the `count` samples of one read, made when the clock said `now`
    // seconds; `waiting` answers the frames ready to be read (negative when
    // unknown; asked only while the input looks behind). Replaces `ready`
    // with the samples that can be handed on now, in order, and answers the
    // frames lost before them (a gap, to be kept as silence of that length).
    std::int64_t take(const float* samples, std::size_t count, double now, const std::function<long()>& waiting,
                      std::vector<float>& ready);

    // Replaces `ready` with the samples held back, as they are, with no gap
    // before them: the input stops, so no read will tell any more whether what
    // looked missing comes.
    void release(std::vector<float>& ready);

    // Samples held back now, waiting for the judgement.
    std::size_t held() const { return held_.size(); }

private:
    double rate_;
    std::int64_t taken_ = 0;   // frames read, and those counted lost
    bool paceSet_ = false;
    double pace_ = 0.0;        // usual lateness, in frames
    double lastNow_ = 0.0;
    bool behind_ = false;      // holding samples back
    double least_ = 0.0;       // least lateness beyond the pace while behind, in frames
    double mark_ = 0.0;        // lateness beyond the pace when it last caught up by kProgress
    double markedAt_ = 0.0;
    double caughtUpAt_ = 0.0;  // when a read last left less than a read's worth ready, while behind
    std::vector<float> held_;
};

}  // namespace tandro
