#pragma once

namespace tandro {

// What the recording engine is doing.
enum class RecordingState { idle, recording, paused };

}  // namespace tandro
