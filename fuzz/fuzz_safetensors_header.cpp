// A weights file's header, from the network (a checkpoint's weights, and the free-space estimate
// before they are fetched) or from disk (a model's weights): refused with MLError or read, in
// memory that follows the tensors it names and never the header's nesting.
#include "platform/ml/ml_error.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/safetensors_header.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // As the whole file: the length, the header and the data.
    try {
        const auto file = murmelo::SafetensorsFile::parse(bytes, "fuzz.safetensors");
        for (const auto& [name, tensor] : file.tensors()) (void)file.bytesOf(name);
    } catch (const murmelo::MLError&) {
    }
    // As the header alone, the way the free-space estimate reads it.
    try {
        murmelo::SafetensorsHeader::read(bytes, [](const std::string&, const murmelo::SafetensorsHeader::Entry&, std::string&) {
            return true;
        });
    } catch (const murmelo::SafetensorsHeader::HeaderError&) {
    }
    return 0;
}
