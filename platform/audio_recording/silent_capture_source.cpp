/*
 * Produces zero samples on a worker thread, counting them by the clock and not by the number of
 * wakes. `start` hands the start time to `run`, which sleeps until the next tick and passes the
 * slot whatever has fallen due; `stop` sets the flag, wakes the thread and joins it.
 */
#include "platform/audio_recording/silent_capture_source.h"

#include "platform/audio_recording/steady_seconds.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tandro {

SilentCaptureSource::SilentCaptureSource(double sampleRate, Clock clock)
    : sampleRate_(sampleRate), clock_(clock ? std::move(clock) : Clock(&steadySeconds)) {}

SilentCaptureSource::~SilentCaptureSource() {
    stop();
}

bool SilentCaptureSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void SilentCaptureSource::start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        running_ = true;
    }
    thread_ = std::thread(&SilentCaptureSource::run, this, clock_());
}

void SilentCaptureSource::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        running_ = false;
    }
    wake_.notify_all();
    // Joined with the mutex released, because `run` must take it to see the flag.
    if (thread_.joinable()) thread_.join();
    slot_.clearAll();
}

void SilentCaptureSource::run(double startedAt) {
    const std::vector<float> silence(std::size_t(std::ceil(sampleRate_ * 0.1)), 0.0f);
    std::int64_t delivered = 0;
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        next += kPiece;
        wake_.wait_until(lock, next, [this] { return stopping_; });
        if (stopping_) break;
        // Released while sinks run, so that `isRunning` and `stop` can take the mutex meanwhile.
        lock.unlock();
        // Everything up to now, however long the thread slept: the samples keep the clock's time.
        const auto due = std::int64_t(std::floor((clock_() - startedAt) * sampleRate_));
        // At 48 kHz a wake 250 ms behind owes 12000 samples: they go out as 4800, 4800 and 2400,
        // stamped 0.1 s apart.
        while (delivered < due) {
            const auto count = std::size_t(std::min<std::int64_t>(due - delivered, std::int64_t(silence.size())));
            slot_.deliver(silence.data(), count, startedAt + double(delivered) / sampleRate_);
            delivered += std::int64_t(count);
        }
        // A thread that woke far too late does not try to make up the ticks it missed.
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        lock.lock();
    }
}

}  // namespace tandro
