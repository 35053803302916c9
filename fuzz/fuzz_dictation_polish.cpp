// The backend's reply to a polish request: any body answers a non-empty text,
// the polished one or the original.
#include "dictation/dictation_polish.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Answers every request with the fuzzed body, without a network.
class CannedHttpClient : public tandro::HttpClient {
public:
    tandro::HttpResponse send(const tandro::HttpRequest&) override { return response; }
    tandro::HttpResponse response;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CannedHttpClient http;
    http.response.status = 200;
    http.response.body.assign(reinterpret_cast<const char*>(data), size);
    const std::string original = "so we meet on friday";
    if (tandro::polish(original, http, "http://127.0.0.1/api/dictation/polish").empty()) std::abort();
    return 0;
}
