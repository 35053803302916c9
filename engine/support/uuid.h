#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace murmelo {

// A random (version 4) universally unique identifier, used to tell decoding windows apart.
class Uuid {
public:
    // The all-zero identifier.
    Uuid() = default;
    static Uuid random();

    // Upper-case canonical form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string toString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace murmelo

template <>
struct std::hash<murmelo::Uuid> {
    std::size_t operator()(const murmelo::Uuid& uuid) const noexcept {
        std::size_t h = 0;
        for (auto b : uuid.bytes()) h = h * 131 + b;
        return h;
    }
};
