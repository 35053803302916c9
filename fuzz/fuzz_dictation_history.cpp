// "dictation-history.json".
#include "dictation/dictation_entry.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = tandro::decodeDictationHistory(std::string_view(reinterpret_cast<const char*>(data), size));
    if (entries) {
        // Each decoded entry must also yield its date and encode again without a crash; the
        // results are dropped, as only surviving counts.
        for (const auto& entry : *entries) entry.dateTime();
        tandro::encodeDictationHistory(*entries);
    }
    return 0;
}
