#include "platform/audio_recording/paused_spans.h"

#include <algorithm>
#include <cmath>

namespace tandro {

namespace {

// A moment this close to a sample's capture time (in samples) is taken as that sample's: the
// stamps are sums of doubles, and a pause begun at a sample's time must leave that sample out.
constexpr double kSampleSlack = 1e-3;

}  // namespace

std::size_t PausedSpans::firstFrom(double at, double start, std::size_t count, double rate) {
    const double index = std::ceil((at - start) * rate - kSampleSlack);
    if (index <= 0.0) return 0;
    if (index >= double(count)) return count;
    return static_cast<std::size_t>(index);
}

void PausedSpans::pause(double at) {
    if (paused()) return;
    if (!spans_.empty()) at = std::max(at, spans_.back().to);
    spans_.push_back(Span{at, kOpen});
}

void PausedSpans::resume(double at) {
    if (!paused()) return;
    Span& open = spans_.back();
    open.to = std::max(at, open.from);
}

double PausedSpans::keptBetween(double from, double to) const {
    if (to <= from) return 0.0;
    double kept = to - from;
    for (const Span& span : spans_) {
        const double overlap = std::min(to, span.to) - std::max(from, span.from);
        if (overlap > 0.0) kept -= overlap;
    }
    return std::max(0.0, kept);
}

}  // namespace tandro
