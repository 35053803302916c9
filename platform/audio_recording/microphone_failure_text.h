#pragma once

#include <string>

namespace tandro {

// What the user is told when the microphone cannot be used: which input, and
// why, in plain words (never the sound library's own error texts).
class MicrophoneFailureText {
public:
    enum class Cause {
        noSuchInput,        // the sound server has no input of that name
        busy,               // another program holds it
        denied,             // access to it was refused
        gone,               // unplugged, or it went away
        unsupportedFormat,  // it cannot give mono sound at the recording's rate
        unknown,
    };

    // "Could not open the microphone “Name”: why." (without the name when `input` is empty).
    static std::string openFailure(const std::string& input, Cause cause);
    // The cause behind an error number of the system (errno), as a sound system reports it.
    static Cause causeOfSystemError(int error);
    // The only input is what an output plays (its monitor, `output` being that output's name).
    static std::string noMicrophone(const std::string& output);
    // The microphone being recorded (`input`, its name) went away mid-meeting.
    static std::string gone(const std::string& input);
};

}  // namespace tandro
