#pragma once

#include <string>

namespace tandro {

// What dictation is doing now; observed by the bubble panel and other views.
struct DictationState {
    enum class Case { error, idle, listening, processing, polishing };

    Case kind = Case::idle;
    // The failure's description; only for `error`.
    std::string message;

    static DictationState idle() { return {Case::idle, {}}; }
    static DictationState listening() { return {Case::listening, {}}; }
    static DictationState processing() { return {Case::processing, {}}; }
    static DictationState polishing() { return {Case::polishing, {}}; }
    static DictationState error(std::string message) { return {Case::error, std::move(message)}; }

    bool is(Case c) const { return kind == c; }
    // Same case and, for `error`, the same message.
    friend bool operator==(const DictationState& a, const DictationState& b) {
        return a.kind == b.kind && (a.kind != Case::error || a.message == b.message);
    }
};

// "idle", "listening", ... and "error: <message>", for logs and test output.
std::string toString(const DictationState& state);

}  // namespace tandro
