#include "platform/http/certificate_failure.h"

#include "platform/http/http_error.h"

namespace tandro {

bool isCertificateFailure(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& error) {
        return error.kind() == HttpError::Kind::certificate;
    } catch (...) {
    }
    return false;
}

std::string certificateFailureText(std::string_view service) {
    return std::string(service) + "'s certificate could not be verified; check the computer's date and time and the network";
}

}  // namespace tandro
