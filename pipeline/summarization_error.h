#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tandro {

// Why a source of meeting notes gave none. `what()` is the user-facing text,
// which the local notes quote when the vendor call failed.
class SummarizationError : public std::runtime_error {
public:
    enum class Case {
        http,    // the server answered with a status other than 200
        badURL,  // the service's address cannot be parsed
        network, // the answer was not an HTTP response
        parse,   // the answer did not have the expected form, or reported an error
    };

    static SummarizationError http(int statusCode) { return SummarizationError(Case::http, statusCode); }
    static SummarizationError badURL() { return SummarizationError(Case::badURL); }
    static SummarizationError network() { return SummarizationError(Case::network); }
    static SummarizationError parse() { return SummarizationError(Case::parse); }
    // The parse case with what exactly was wrong with the answer, for the log and the local
    // notes; `what()` stays the case's description.
    static SummarizationError parse(std::string detail) {
        SummarizationError error(Case::parse);
        error.detail_ = std::move(detail);
        return error;
    }

    Case errorCase() const { return case_; }
    // The HTTP status of the http case; 0 for the others.
    int statusCode() const { return statusCode_; }
    // What was wrong with the answer, when the thrower said; empty otherwise.
    const std::string& detail() const { return detail_; }

    // "Invalid API key (401)", "API error <code>", "Invalid API URL", "Network error"
    // or "Unexpected response format".
    static std::string description(Case errorCase, int statusCode = 0);

private:
    explicit SummarizationError(Case errorCase, int statusCode = 0)
        : std::runtime_error(description(errorCase, statusCode)), case_(errorCase), statusCode_(statusCode) {}

    Case case_;
    int statusCode_;
    std::string detail_;
};

}  // namespace tandro
