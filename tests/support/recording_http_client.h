#pragma once

#include "platform/http/http_client.h"

#include <mutex>
#include <vector>

namespace tandro::test {

// The real client that also keeps every request it was handed, on the caller's
// thread, so tests see what a service asked for (timeouts included) and can tell
// that nothing was sent.
class RecordingHttpClient : public HttpClient {
public:
    HttpResponse send(const HttpRequest& request) override {
        remember(request);
        return HttpClient::send(request);
    }

    HttpResponse streamLines(const HttpRequest& request, const HeadHandler& onHead, const LineHandler& onLine) override {
        remember(request);
        return HttpClient::streamLines(request, onHead, onLine);
    }

    void post(HttpRequest request, std::function<void(const Result&)> done = {}) override {
        remember(request);
        HttpClient::post(std::move(request), std::move(done));
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void remember(const HttpRequest& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

}  // namespace tandro::test
