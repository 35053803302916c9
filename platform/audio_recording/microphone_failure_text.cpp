/*
 * Builds the sentences shown to the user from an input's or output's name and a cause. System
 * error numbers are first reduced to a Cause, which openFailure then puts into words.
 */
#include "platform/audio_recording/microphone_failure_text.h"

#include <cerrno>

namespace tandro {

namespace {

// " “Name”", or nothing for an input without a name.
std::string quoted(const std::string& input) {
    // The leading space belongs to the name, so that a sentence without one has no double space.
    return input.empty() ? std::string() : " \u201C" + input + "\u201D";
}

}  // namespace

// For an input "USB" and Cause::busy this gives: Could not open the microphone “USB”: another
// program is using it.
std::string MicrophoneFailureText::openFailure(const std::string& input, Cause cause) {
    std::string why;
    switch (cause) {
    case Cause::noSuchInput:
        why = "the sound server has no input of that name";
        break;
    case Cause::busy:
        why = "another program is using it";
        break;
    case Cause::denied:
        why = "access to it was denied";
        break;
    case Cause::gone:
        why = "it is unplugged or switched off";
        break;
    case Cause::unsupportedFormat:
        why = "it cannot record mono sound at 48 kHz";
        break;
    case Cause::unknown:
        why = "the sound system could not open it";
        break;
    }
    return "Could not open the microphone" + quoted(input) + ": " + why + ".";
}

MicrophoneFailureText::Cause MicrophoneFailureText::causeOfSystemError(int error) {
    // Lets one switch serve both signs: -EBUSY and EBUSY both come out as busy.
    if (error < 0) error = -error;  // sound systems report them negated
    switch (error) {
    case EBUSY:
    case EAGAIN:
        return Cause::busy;
    case EACCES:
    case EPERM:
        return Cause::denied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return Cause::gone;
    case EINVAL:
        return Cause::unsupportedFormat;
    default:
        return Cause::unknown;
    }
}

// Unlike the input names, the output's name is quoted even when empty, so callers should have one.
std::string MicrophoneFailureText::noMicrophone(const std::string& output) {
    return "No microphone was found: the sound server's default input is what the output \u201C" + output +
           "\u201D plays, which is recorded once, as the other side of calls.";
}

// An empty name is fine here: the sentence then begins "The microphone is gone".
std::string MicrophoneFailureText::gone(const std::string& input) {
    return "The microphone" + quoted(input) +
           " is gone: the recording goes on with silence in its place until a microphone is back.";
}

}  // namespace tandro
