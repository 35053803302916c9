#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace murmelo {

// A stream of sample arrays from a producer to one consumer, with unbounded buffering. The
// producer holds the stream's `Continuation` and yields arrays, then finishes the stream,
// optionally with an error. The consumer reads with `next`. When the stream ends (finished,
// cancelled by the consumer, or the consumer's stream object destroyed) the termination handler
// runs once, on the thread that ended it.
class AudioSampleStream {
public:
    class Continuation {
    public:
        Continuation() = default;
        // Queues the samples for the consumer; nothing once the stream has ended.
        void yield(std::vector<float> samples) const;
        // Ends the stream; the consumer sees the queued arrays, then the end or the error.
        void finish(std::exception_ptr error = nullptr) const;

    private:
        friend class AudioSampleStream;
        struct State;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // A new stream and its continuation.
    static std::pair<AudioSampleStream, Continuation> make();

    AudioSampleStream(AudioSampleStream&&) noexcept = default;
    AudioSampleStream& operator=(AudioSampleStream&&) noexcept;
    ~AudioSampleStream();

    // The handler runs once when the stream ends; set it before handing out the continuation.
    void setOnTermination(std::function<void()> handler);

    // The next array, waiting for one; nothing at the end. Throws the error the stream was
    // finished with once the queued arrays are read.
    std::optional<std::vector<float>> next();
    // Ends the stream from the consumer's side.
    void cancel();

private:
    explicit AudioSampleStream(std::shared_ptr<Continuation::State> state) : state_(std::move(state)) {}
    std::shared_ptr<Continuation::State> state_;
};

struct AudioSampleStream::Continuation::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<float>> queue;
    bool ended = false;
    std::exception_ptr error;
    std::function<void()> onTermination;

    // Marks the stream ended and runs the handler (outside the lock) the first time.
    void end(std::exception_ptr failure);
};

}  // namespace murmelo
