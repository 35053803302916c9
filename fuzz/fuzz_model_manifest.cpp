// A model folder's "model.json": refused with the runtime's own error or parsed.
#include "platform/ml/ml_error.h"
#include "platform/ml/model_manifest.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        murmelo::ModelManifest::parse(std::string(reinterpret_cast<const char*>(data), size), "model.json")
            .toJson()
            .dump();
    } catch (const murmelo::MLError&) {
    }
    return 0;
}
