// A checkpoint's "config.json" and "generation_config.json" as the model converter checks them:
// the input up to its first NUL byte is config.json, the rest (when there is a NUL) is
// generation_config.json. Each input is refused with the converter's own error, or accepted, and
// then the decoder's model description is computed from the accepted numbers, as a conversion
// does (products of widths and layers, the alignment-head list), so undefined behaviour there is
// caught by the sanitizers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/model_repository/checkpoint_config_error.h"
#include "platform/model_repository/whisper_checkpoint_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view config = input.substr(0, split);
    std::optional<std::string_view> generation;
    if (split != std::string_view::npos) generation = input.substr(split + 1);
    try {
        const auto parsed = tandro::WhisperCheckpointConfig::parse(config, generation);
        tandro::WhisperDimensions encoder = parsed.dimensions;
        encoder.ffnWidth = parsed.encoderFfnWidth;
        tandro::WhisperDimensions decoder = parsed.dimensions;
        decoder.ffnWidth = parsed.decoderFfnWidth;
        // Every declared feature's element count, in 64 bits: the shapes themselves are ints.
        std::uint64_t elements = 0;
        for (const auto& manifest : {parsed.dimensions.melSpectrogramManifest(), encoder.audioEncoderManifest(),
                                     decoder.textDecoderManifest()}) {
            for (const auto* features : {&manifest.inputs, &manifest.outputs}) {
                for (const auto& feature : *features) {
                    std::uint64_t count = 1;
                    for (const int d : feature.multiArrayConstraint->shape) count *= static_cast<std::uint64_t>(d);
                    elements += count;
                }
            }
        }
        if (elements == 0) __builtin_trap();
    } catch (const tandro::CheckpointConfigError&) {
    }
    return 0;
}
