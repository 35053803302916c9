#pragma once

#include <string>
#include <vector>

#include "engine/json_coding.h"

namespace murmelo {

// One word with its tokens and its time span in seconds.
struct WordTiming {
    std::string word;
    std::vector<int> tokens;
    float start = 0.0f;
    float end = 0.0f;
    float probability = 0.0f;

    friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

MURMELO_JSON_CODING(WordTiming)

}  // namespace murmelo
