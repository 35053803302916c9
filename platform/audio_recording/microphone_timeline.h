#pragma once

#include <cstddef>
#include <cstdint>

namespace tandro {

// Where the microphone's pieces go in a recording that keeps the meeting's
// time, judged by the capture time of each piece's first sample; how long the
// pieces took to arrive does not matter.
//
// The timeline is where the microphone's time stands: the capture time up to
// which its samples, or silence in their place, are in the recording. A piece
// that begins there (within kInOrder, the stamps' own unevenness) goes on in
// order. One that begins later followed samples that never came: silence of
// the jump's length goes in first (a gap, lost). While the microphone delivers
// nothing and the other side's audio runs more than `maxBehind` past it (a
// stalled device, or one held up longer than the other side's audio can
// wait), its time goes on as silence (filled, a stall); should its samples of
// that time come after all, they are left out (dropped), as far as they fall
// in time filled so. A gap counts once, when the microphone is back (or when
// the recording stops without it), with all the silence it took.
// A timeline begun at a moment (`begin`, the recording's start) stands there
// before the microphone's first piece: a first piece that comes later begins
// with a gap, and a microphone that never delivers has its time filled as a
// stall. Otherwise it starts with the first piece, and fills nothing before it.
// Counts are in samples at `rate`. Not thread-safe.
class MicrophoneTimeline {
public:
    // Stamps this close to where the timeline stands are in order.
    static constexpr double kInOrder = 0.02;

    struct Placement {
        std::int64_t gap = 0;   // silence to go in ahead of the piece, for samples that never came
        std::size_t skip = 0;   // the piece's first samples whose time is filled already: left out
    };

    MicrophoneTimeline(double rate, double maxBehind) : rate_(rate), maxBehind_(maxBehind) {}

    // The microphone's time starts at capture time `at`, whether or not it delivers from there.
    // Does nothing once started.
    void begin(double at);
    // Places a piece of `count` samples whose first was captured at `capturedAt`.
    Placement place(double capturedAt, std::size_t count);
    // The other side's audio has come up to capture time `otherEnd`: the silence to fill now for the
    // microphone (none before its first piece), already counted as in the recording.
    std::int64_t stallFill(double otherEnd);
    // `count` samples of silence go in for the microphone now (its stall, or a stop while it is away).
    void fill(std::int64_t count);
    // The recording stops: the silence since the microphone's last piece (it did not come back)
    // counts as a gap.
    void close() { endGap(); }
    // The microphone will deliver nothing more (it could not be opened): its time follows the
    // other side's audio at once, as silence, instead of waiting for it.
    void giveUp() { maxBehind_ = 0.0; }

    bool started() const { return started_; }
    // The capture time up to which the microphone's time is in the recording.
    double end() const { return end_; }
    // Filling silence since the microphone's last piece, for a stall.
    bool stalled() const { return stalled_; }

    std::int64_t lost() const { return lost_; }
    std::int64_t filled() const { return filled_; }
    std::int64_t dropped() const { return dropped_; }
    std::int64_t stalls() const { return stalls_; }
    std::int64_t gaps() const { return gaps_; }
    std::int64_t lastGap() const { return lastGap_; }

private:
    // The microphone is back: the silence that went in since its last piece is one gap.
    void endGap();

    double rate_;
    double maxBehind_;
    bool started_ = false;
    double end_ = 0.0;
    bool stalled_ = false;
    std::int64_t owed_ = 0;     // filled since the microphone's last piece: its samples may still come
    std::int64_t gapSoFar_ = 0;
    std::int64_t lost_ = 0;
    std::int64_t filled_ = 0;
    std::int64_t dropped_ = 0;
    std::int64_t stalls_ = 0;
    std::int64_t gaps_ = 0;
    std::int64_t lastGap_ = 0;
};

}  // namespace tandro
