#include "platform/port_audio/port_audio_library.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace tandro {

namespace {

std::mutex& messageLogLock() {
    static std::mutex lock;
    return lock;
}

// Shared, so a message being written keeps the log it started with. Never
// destroyed: a sound library may still write while the process exits.
std::shared_ptr<const PortAudioLibrary::MessageLog>& messageLogSlot() {
    static auto* log = new std::shared_ptr<const PortAudioLibrary::MessageLog>();
    return *log;
}

// The log when one is set and wants messages now.
std::shared_ptr<const PortAudioLibrary::MessageLog> wantingLog() {
    std::shared_ptr<const PortAudioLibrary::MessageLog> log;
    {
        std::lock_guard lock(messageLogLock());
        log = messageLogSlot();
    }
    if (!log || !log->write || (log->wanted && !log->wanted())) return nullptr;
    return log;
}

// ALSA's error handler: the message formatted, when the log wants it.
void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    const auto log = wantingLog();
    if (!log) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format ? format : "", arguments);
    va_end(arguments);
    std::string message = std::string("ALSA ") + (file ? file : "?") + ":" + std::to_string(line) + " (" +
                          (function ? function : "?") + ") " + text;
    if (error != 0) message += std::string(": ") + snd_strerror(error);
    log->write(message);
}

void jackMessage(const char* message) {
    if (const auto log = wantingLog()) log->write(std::string("JACK ") + (message ? message : ""));
}

}  // namespace

void PortAudioLibrary::setMessageLog(MessageLog log) {
    auto shared = std::make_shared<const MessageLog>(std::move(log));
    std::lock_guard lock(messageLogLock());
    messageLogSlot() = std::move(shared);
}

void PortAudioLibrary::quietProbing() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A probe must never start a JACK server; a user who runs one keeps it.
        setenv("JACK_NO_START_SERVER", "1", 0);
        snd_lib_error_set_handler(&alsaMessage);
        jack_set_error_function(&jackMessage);
        jack_set_info_function(&jackMessage);
    });
}

int PortAudioLibrary::initialize() {
    quietProbing();
    return Pa_Initialize();
}

void PortAudioLibrary::terminate() { Pa_Terminate(); }

}  // namespace tandro
