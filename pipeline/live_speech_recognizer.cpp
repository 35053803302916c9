/*
 * Holds the injected dependencies and starts a separate task for each recognition, which gets its
 * own copies of the engine provider and options.
 */
#include "pipeline/live_speech_recognizer.h"

#include <QLocale>

namespace tandro {

LiveSpeechRecognizer::LiveSpeechRecognizer(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    // Resolved once here, so a later change of the system locale is not picked up.
    if (dependencies_.localeIdentifier.empty()) dependencies_.localeIdentifier = QLocale::system().name().toStdString();
}

bool LiveSpeechRecognizer::isAvailable() const {
    // Calling an empty std::function throws, so isModelOnDisk is tested before its call; without
    // an engine provider the answer is false even with the model on disk.
    return dependencies_.isModelOnDisk && dependencies_.engine && dependencies_.isModelOnDisk();
}

std::shared_ptr<LiveRecognitionTask> LiveSpeechRecognizer::recognitionTask(std::shared_ptr<LiveRecognitionRequest> request,
                                                                           LiveRecognitionTask::ResultHandler handler) const {
    return LiveRecognitionTask::start(std::move(request), dependencies_.engine, dependencies_.options, std::move(handler));
}

}  // namespace tandro
