#include "dictation/dictation_polish.h"

#include "account/backend_root.h"
#include "platform/console/console_log.h"
#include "platform/files/bounded_json.h"
#include "platform/main_actor/main_actor.h"

#include <nlohmann/json.hpp>

namespace tandro {

const std::string& polishURL() {
    static const std::string url = backendUrl("/api/dictation/polish");
    return url;
}

std::string polish(const std::string& text, HttpClient& http, const std::string& url,
                   std::chrono::milliseconds deadline) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = polishTimeout;
    // An answer that keeps trickling in never trips the time-out between bytes; this ends it.
    request.deadline = deadline;
    request.headers = {{"content-type", "application/json"}};
    request.maxBodyBytes = kMaxPolishAnswerBytes;
    HttpResponse response;
    try {
        request.body = nlohmann::json{{"text", text}}.dump();
        response = http.send(request);
    } catch (const std::exception& error) {
        consoleLog("Dictation", std::string("polish failed, using filler-cleaned text: ") + error.what());
        return text;
    }
    if (response.status != 200) {
        consoleLog("Dictation", "polish HTTP error");
        return text;
    }
    // Within the nesting limit: every level of an unlimited parse costs memory, tens of bytes
    // for each byte of an answer that only opens arrays.
    const auto body = parseBoundedJsonOrDiscarded(response.body, kMaxPolishAnswerBytes);
    if (body.is_object()) {
        const auto polished = body.find("polished");
        if (polished != body.end() && polished->is_string() && !polished->get<std::string>().empty()) {
            return polished->get<std::string>();
        }
    }
    return text;
}

QFuture<std::string> polishInBackground(std::string text, HttpClient& http, std::string url,
                                        std::chrono::milliseconds deadline) {
    return runNetworkRequest([text = std::move(text), &http, url = std::move(url), deadline] {
        return polish(text, http, url, deadline);
    });
}

}  // namespace tandro
