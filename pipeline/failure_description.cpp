/*
 * Rethrows a stored exception to find its type; `failure` must not be null, as
 * std::rethrow_exception requires.
 */
#include "pipeline/failure_description.h"

namespace tandro {

std::string failureDescription(const std::exception_ptr& failure, std::string_view unknown) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return std::string(unknown);
    }
}

}  // namespace tandro
