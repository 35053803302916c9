/*
 * Passes sample arrays between threads through a State shared by the stream and its continuation.
 * Yielding queues an array and wakes the reader, which blocks in next until there is an array or
 * the end. Finishing, cancelling and destroying the stream all lead to State::end, where only the
 * first call has an effect.
 */
#include "engine/audio/audio_sample_stream.h"

namespace murmelo {

void AudioSampleStream::Continuation::State::end(std::exception_ptr failure) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex);
        if (ended) return;
        ended = true;
        error = failure;
        // Moved out to run after the lock is released, so the handler may use the stream itself
        // without deadlock.
        handler = std::move(onTermination);
        onTermination = nullptr;
    }
    changed.notify_all();
    if (handler) handler();
}

void AudioSampleStream::Continuation::yield(std::vector<float> samples) const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return;
        state_->queue.push_back(std::move(samples));
    }
    state_->changed.notify_all();
}

void AudioSampleStream::Continuation::finish(std::exception_ptr error) const {
    if (state_) state_->end(error);
}

std::pair<AudioSampleStream, AudioSampleStream::Continuation> AudioSampleStream::make() {
    auto state = std::make_shared<Continuation::State>();
    return {AudioSampleStream(state), Continuation(state)};
}

AudioSampleStream& AudioSampleStream::operator=(AudioSampleStream&& other) noexcept {
    if (this != &other) {
        // The stream being replaced is ended first, so its producer's termination handler still
        // runs.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

AudioSampleStream::~AudioSampleStream() { cancel(); }

void AudioSampleStream::setOnTermination(std::function<void()> handler) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (!state_->ended) state_->onTermination = std::move(handler);
}

std::optional<std::vector<float>> AudioSampleStream::next() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->ended; });
    // The queue is looked at before the error, so arrays yielded before the end are still
    // delivered.
    if (!state_->queue.empty()) {
        auto samples = std::move(state_->queue.front());
        state_->queue.pop_front();
        return samples;
    }
    if (state_->error) std::rethrow_exception(state_->error);
    return std::nullopt;
}

void AudioSampleStream::cancel() {
    if (!state_) return;
    state_->end(nullptr);
    // Cleared after ending, when yield can no longer add anything.
    std::lock_guard lock(state_->mutex);
    state_->queue.clear();
}

}  // namespace murmelo
