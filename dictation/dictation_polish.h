#pragma once

#include "platform/http/http_client.h"

#include <QFuture>

#include <chrono>
#include <cstddef>
#include <string>

namespace tandro {

// The backend's rewrite of a cleaned dictation: "/api/dictation/polish" under
// the backend root, built once on first use.
const std::string& polishURL();

// How long the polish request may take in all, from sending it to the last byte of the answer
// (not only between two bytes): the user waits for the dictation meanwhile.
inline constexpr std::chrono::milliseconds polishTimeout{8000};

// The most of the polish answer that is read: a rewrite of one dictation is a few kilobytes, so
// a longer answer is no rewrite and fails as any other failure of the request does.
inline constexpr std::size_t kMaxPolishAnswerBytes = std::size_t(1) << 20;

// Asks the backend to polish `text` and answers the polished text, or `text`
// itself when anything goes wrong (transport failure, no complete answer within
// `deadline`, a status other than 200, an answer past kMaxPolishAnswerBytes, an
// unusable body). Blocks: call it from a worker thread. Never throws.
std::string polish(const std::string& text, HttpClient& http = HttpClient::shared(),
                   const std::string& url = polishURL(), std::chrono::milliseconds deadline = polishTimeout);

// polish on the network pool (runNetworkRequest), so a backend that answers slowly holds none of
// the threads transcription needs. `http` must outlive the request.
QFuture<std::string> polishInBackground(std::string text, HttpClient& http = HttpClient::shared(),
                                        std::string url = polishURL(),
                                        std::chrono::milliseconds deadline = polishTimeout);

}  // namespace tandro
