#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwrContext;

namespace tandro {

// Turns decoded audio frames of any sample format, channel layout and sample
// rate into one channel of float samples at a fixed rate: the channels are
// averaged and the rate converted with libswresample. A frame whose format,
// layout or rate differs from the one before it ends the conversion of the
// earlier frames (their filter tail is let out) and starts a new one, so a file
// whose channel count or rate changes part-way comes out as one continuous
// stream. Each run of frames of one kind gives exactly its length at the output
// rate (rounded to the nearest sample).
class MonoFrameConverter {
public:
    // `rate`: the output rate; 0 takes the rate of the first frame.
    explicit MonoFrameConverter(int rate);
    ~MonoFrameConverter();
    MonoFrameConverter(const MonoFrameConverter&) = delete;
    MonoFrameConverter& operator=(const MonoFrameConverter&) = delete;

    int rate() const { return rate_; }

    // Converts `count` samples of `frame` starting at sample `first` and
    // appends them to `out`. Throws AudioFileError naming what cannot be
    // converted (no channels, no rate, more channels than can be mixed), and
    // UnsupportedSampleRateError for a rate outside the supported range.
    void convert(const AVFrame& frame, int first, int count, std::vector<float>& out);
    // Lets out what the rate conversion still holds. Further frames start afresh.
    void finish(std::vector<float>& out);

private:
    struct Kind {
        int format = -1;
        int rate = 0;
        int channels = 0;
        std::uint64_t mask = 0;  // the layout's channels, when it names them
        int order = 0;
        friend bool operator==(const Kind&, const Kind&) = default;
    };
    void start(const AVFrame& frame, const Kind& kind);
    // Averages `frames` frames of the planes in `planes_` into `out`, up to the
    // run's length at the output rate.
    void mix(int frames, std::vector<float>& out);

    int rate_;
    SwrContext* resampler_ = nullptr;
    Kind kind_;
    std::vector<std::vector<float>> planes_;
    std::int64_t runInput_ = 0;   // input samples of the current run
    std::int64_t runOutput_ = 0;  // output samples of the current run
};

}  // namespace tandro
