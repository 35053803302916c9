/*
 * Maps a failure case and HTTP status to the fixed text that the exception's constructor hands to
 * std::runtime_error.
 */
#include "pipeline/summarization_error.h"

namespace tandro {

std::string SummarizationError::description(Case errorCase, int statusCode) {
    switch (errorCase) {
        case Case::http:
            // Only 401 is reworded; 403 gives "API error 403".
            if (statusCode == 401) return "Invalid API key (401)";
            return "API error " + std::to_string(statusCode);
        case Case::badURL:
            return "Invalid API URL";
        case Case::network:
            return "Network error";
        case Case::parse:
            return "Unexpected response format";
    }
    return "Unexpected response format";
}

}  // namespace tandro
