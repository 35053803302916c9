#pragma once

namespace tandro {

// Plays the short gesture sound "Tink" once, without waiting for it. Does
// nothing when there is no audio output.
void playTink();

}  // namespace tandro
