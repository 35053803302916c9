#pragma once

#include <string>
#include <vector>

#include "engine/json_coding.h"

namespace murmelo {

// The model folders one group of devices can run. `defaultModel` is the recommended one (the
// JSON key "default"); `disabled` is computed by ModelSupportConfig and never stored in JSON.
struct ModelSupport {
    std::string defaultModel;
    std::vector<std::string> supported;
    std::vector<std::string> disabled;

    friend bool operator==(const ModelSupport&, const ModelSupport&) = default;
};

MURMELO_JSON_CODING(ModelSupport)

}  // namespace murmelo
