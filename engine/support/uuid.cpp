/*
 * Builds identifiers from two 64-bit generator outputs, then overwrites the version and variant
 * bits, and prints the bytes as hexadecimal text.
 */
#include "engine/support/uuid.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace murmelo {

Uuid Uuid::random() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    Uuid uuid;
    {
        // All callers share one generator, whose state changes with each draw, so drawing needs
        // the lock; the bit changes below touch only the local value.
        std::lock_guard guard(mutex);
        for (std::size_t i = 0; i < 16; i += 8) {
            std::uint64_t word = generator();
            for (std::size_t k = 0; k < 8; ++k) uuid.bytes_[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);  // version 4
    uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::string Uuid::toString() const {
    std::string text;
    text.reserve(36);
    // Two digits plus the terminating null that snprintf writes.
    char hex[3];
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(hex, sizeof hex, "%02X", bytes_[i]);
        text += hex;
    }
    return text;
}

}  // namespace murmelo
