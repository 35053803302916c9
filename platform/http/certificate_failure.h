#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tandro {

// Whether `failure` is an HttpError of the certificate kind: the server's TLS certificate could
// not be verified. Most often the clock is far off or the network intercepts TLS, so the user is
// pointed there rather than at the connection.
bool isCertificateFailure(const std::exception_ptr& failure);

// "<service>'s certificate could not be verified; check the computer's date and time and the
// network", without a closing full stop, for the texts that name a service's failure.
std::string certificateFailureText(std::string_view service);

}  // namespace tandro
