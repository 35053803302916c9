#pragma once

#include <chrono>

namespace tandro {

class RecordingEngine;
class TranscriptionService;
class UnfinishedMeetingService;

// The end of the process once the application's event loop has returned from a quit (Ctrl+Q,
// the menu, a signal). Threads of the background work may still be inside the speech engine
// then, with the compute pool's workers multiplying the model's weights, and the process's
// exit frees what they read (static objects, the maths library's buffers). So the quit first
// ends that work: transcriptions stop at their next decoding step, and the chunk, finalising
// and unfinished-meeting tasks, the compute pool and the closing of the microphone's device are
// waited for, within `kBound`. Work that does not end in time (a merge of a long meeting, a
// notes request, a device that does not close) keeps running until the process ends without
// its exit teardown; what the quit saved is on disk by then, and the next launch takes up the
// rest.
class QuitTeardown {
public:
    struct Work {
        TranscriptionService* transcription = nullptr;
        RecordingEngine* recording = nullptr;
        UnfinishedMeetingService* unfinished = nullptr;
    };

    // How long the quit may wait, from its beginning, for the work still running to end.
    static constexpr std::chrono::seconds kBound{3};

    // The moment the quit is to be over: kBound after the quit was asked for (QuitDeadline::shared).
    // Every part of the quit that waits (dictations still being recognised, the sound still on its
    // way, then the background work) waits until then at most, so the whole quit keeps the one bound.
    static std::chrono::steady_clock::time_point deadline();

    // Ends the work and waits for it until `deadline`; true when none of it runs any more (the
    // shared worker pool and the compute pool included). Main thread, after the event loop.
    static bool endBackgroundWork(const Work& work, std::chrono::steady_clock::time_point deadline);

    // Answers `status` for main to return when the work ended; otherwise flushes the standard
    // streams and ends the process here with `status`, running none of the exit teardown.
    static int finish(bool workEnded, int status);
};

}  // namespace tandro
