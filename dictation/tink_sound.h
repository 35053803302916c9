#pragma once

#include <filesystem>
#include <optional>

namespace tandro {

// Plays the short gesture sound "Tink" once, without waiting for it. Does
// nothing when there is no audio output.
void playTink();

// The player reads files, and the sound is compiled in: it is written once to
// "tandro/Tink.wav" in `runtimeFolder` (the user's own, for the session: never
// the shared /tmp), in a folder only the user may enter. Answers the file, or
// nothing when it could not be written.
std::optional<std::filesystem::path> writeTinkSoundFile(const std::filesystem::path& runtimeFolder);

}  // namespace tandro
