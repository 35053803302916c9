/*
 * Shows a byte count in the smallest decimal unit whose rounded figure stays below 1000; terabytes
 * come last and have no upper limit.
 */
#include "core/byte_size_text.h"

#include <cmath>

namespace tandro {

QString byteSizeText(std::uint64_t bytes) {
    constexpr double kilo = 1000.0;
    const double value = static_cast<double>(bytes);
    if (bytes < 1000) return QString::number(bytes) + QStringLiteral(" bytes");
    if (value < kilo * kilo) {
        // 999 600 bytes would round to "1000 KB": such values are shown in the next unit.
        const double kb = std::round(value / kilo);
        if (kb < kilo) return QString::number(kb, 'f', 0) + QStringLiteral(" KB");
    }
    if (value < kilo * kilo * kilo) {
        const double mb = std::round(value / (kilo * kilo));
        if (mb < kilo) return QString::number(mb, 'f', 0) + QStringLiteral(" MB");
    }
    const double tera = kilo * kilo * kilo * kilo;
    if (value < tera) {
        // Scaling by 100 around the rounding keeps two decimals. 999,996,000,000 bytes becomes
        // 1000.00 here, fails the test below and is shown as "1.00 TB".
        const double gb = std::round(value / (kilo * kilo * kilo) * 100.0) / 100.0;
        if (gb < kilo) return QString::number(gb, 'f', 2) + QStringLiteral(" GB");
    }
    return QString::number(std::round(value / tera * 100.0) / 100.0, 'f', 2) + QStringLiteral(" TB");
}

}  // namespace tandro
