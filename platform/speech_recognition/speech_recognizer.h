#pragma once

namespace tandro {

// The desktop's speech recogniser for audio files. Linux offers none, so this
// stand-in is never authorised and never available: callers fall back to the
// on-device engine, and nothing the user says leaves the machine.
class SpeechRecognizer {
public:
    // The usual authorisation states; the numbers are the stable raw values.
    enum class AuthorizationStatus { notDetermined = 0, denied = 1, restricted = 2, authorized = 3 };

    virtual ~SpeechRecognizer() = default;

    // The recogniser of this machine.
    static SpeechRecognizer& shared();

    virtual AuthorizationStatus authorizationStatus() const;
    // Asks the user when not yet decided and answers the outcome; here at once.
    virtual AuthorizationStatus requestAuthorization();
    // Whether a recogniser for the user's language exists and can run now.
    virtual bool isAvailable() const;
};

}  // namespace tandro
