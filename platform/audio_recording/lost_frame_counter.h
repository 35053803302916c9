#pragma once

#include <cstdint>

namespace tandro {

// Works out how many frames an input lost in an overflow, from a steady clock
// read after each read (the reader's, or the stream's own). After each read,
// the frames the clock says have come (its time times the rate) less those
// read or waiting to be read stays steady while nothing is lost (it moves by a
// device period at most, and with the drift between the clock and the device,
// which the reads between overflows follow); an overflow makes it jump by what
// was lost.
class LostFrameCounter {
public:
    explicit LostFrameCounter(double rate) : rate_(rate) {}

    // After a read of `frames`: `streamTime` is that clock now in seconds (0
    // or less when there is none), `waiting` the frames ready to be read
    // (negative when unknown), `mayHaveLost` whether input may have been lost
    // (the read said it overflowed, or it blocked while the device delivered
    // nothing). Answers the frames lost before this read's samples.
    std::int64_t afterRead(unsigned long frames, double streamTime, long waiting, bool mayHaveLost);

private:
    double rate_;
    std::int64_t taken_ = 0;  // frames read, and lost ones counted
    bool settled_ = false;
    double shortfall_ = 0.0;  // at the last read: the clock's frames less those taken or waiting
};

}  // namespace tandro
