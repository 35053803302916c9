#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/hub/model_support.h"
#include "engine/json_coding.h"

namespace murmelo {

// A group of devices, told by hardware model identifier prefixes, and what they support.
// `chips` is informational only.
struct DeviceSupport {
    std::optional<std::string> chips;
    std::vector<std::string> identifiers;
    ModelSupport models;

    friend bool operator==(const DeviceSupport&, const DeviceSupport&) = default;
};

MURMELO_JSON_CODING(DeviceSupport)

}  // namespace murmelo
