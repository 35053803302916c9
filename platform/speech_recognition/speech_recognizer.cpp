/*
 * Answers authorisation queries with denied and availability with false, without prompting or
 * keeping state, through one shared instance built on first use.
 */
#include "platform/speech_recognition/speech_recognizer.h"

namespace tandro {

SpeechRecognizer& SpeechRecognizer::shared() {
    static SpeechRecognizer recognizer;
    return recognizer;
}

SpeechRecognizer::AuthorizationStatus SpeechRecognizer::authorizationStatus() const {
    return AuthorizationStatus::denied;
}

SpeechRecognizer::AuthorizationStatus SpeechRecognizer::requestAuthorization() {
    return AuthorizationStatus::denied;
}

bool SpeechRecognizer::isAvailable() const {
    return false;
}

}  // namespace tandro
