#include "app/quit_teardown.h"

#include "app/quit_deadline.h"

#include "pipeline/recording_engine.h"
#include "pipeline/transcription_service.h"
#include "pipeline/unfinished_meeting_service.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "platform/console/console_log.h"
#include "platform/main_actor/main_actor.h"
#include "platform/ml/compute_pool.h"

#include <cstdio>
#include <cstdlib>

namespace tandro {

std::chrono::steady_clock::time_point QuitTeardown::deadline() { return QuitDeadline::shared().deadline(); }

bool QuitTeardown::endBackgroundWork(const Work& work, std::chrono::steady_clock::time_point deadline) {
    // Every step runs even when an earlier one ran out of time: each stops what it can.
    bool ended = true;
    // First, so that the tasks below find the engine refusing work and return soon.
    if (work.transcription) ended = work.transcription->endWork(deadline) && ended;
    ended = waitForPool(workerPool(), deadline) && ended;
    // Requests to the backend end by their own deadlines; one still running keeps the teardown off.
    ended = waitForPool(networkPool(), deadline) && ended;
    if (work.recording) ended = work.recording->waitForFinalizing(deadline) && ended;
    // The microphone's device closes on a thread of its own, inside the sound libraries the exit unloads.
    ended = PortAudioCaptureSource::waitForDevicesClosed(deadline) && ended;
    if (work.unfinished) ended = work.unfinished->waitUntilIdle(deadline) && ended;
    ended = murmelo::ComputePool::shared().waitUntilIdle(deadline) && ended;
    if (!ended) consoleLog("Quit", "Background work still running; ending without the exit teardown");
    return ended;
}

int QuitTeardown::finish(bool workEnded, int status) {
    if (workEnded) return status;
    std::fflush(nullptr);
    // Runs no static destructors and no library teardown, so the threads still working read
    // nothing freed until the process is gone.
    std::quick_exit(status);
}

}  // namespace tandro
