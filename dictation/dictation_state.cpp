/*
 * Renders a dictation state as short text: an error carries its message after the prefix, and a
 * kind outside the enum falls through to "unknown".
 */
#include "dictation/dictation_state.h"

namespace tandro {

std::string toString(const DictationState& state) {
    switch (state.kind) {
    case DictationState::Case::error: return "error: " + state.message;
    case DictationState::Case::idle: return "idle";
    case DictationState::Case::listening: return "listening";
    case DictationState::Case::processing: return "processing";
    case DictationState::Case::polishing: return "polishing";
    }
    return "unknown";
}

}  // namespace tandro
