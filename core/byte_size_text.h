#pragma once

#include <QString>

#include <cstdint>

namespace tandro {

// A byte count as a person reads it, in decimal units as file managers and
// model hubs write them: "980 bytes", "12 KB", "484 MB", "1.53 GB", "2.40 TB".
// Below a gigabyte whole units; from a gigabyte on two decimals.
QString byteSizeText(std::uint64_t bytes);

}  // namespace tandro
