#include "platform/port_audio/port_audio_library.h"

#include "engine/support/logging.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tandro {

namespace {

// ALSA's error handler: the message formatted, at debug level.
void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    if (!murmelo::Logging::shouldWrite(murmelo::Logging::LogType::debug)) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format ? format : "", arguments);
    va_end(arguments);
    std::string message = std::string("ALSA ") + (file ? file : "?") + ":" + std::to_string(line) + " (" +
                          (function ? function : "?") + ") " + text;
    if (error != 0) message += std::string(": ") + snd_strerror(error);
    murmelo::Logging::debug(message);
}

void jackMessage(const char* message) { murmelo::Logging::debug(std::string("JACK ") + (message ? message : "")); }

}  // namespace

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
