/*
 * Shared building blocks for reading and writing JSON records, written as templates so that one
 * body serves both nlohmann document types. Readers fetch a value with member or optionalMember
 * and pass it to an as... function, which checks the JSON type before converting and reports a
 * mismatch through typeMismatch under the key's name. Writers use number, numbers and tokenMap to
 * keep floats in short decimal form. The macros at the end declare and define the four conversion
 * functions that nlohmann finds by argument lookup.
 */
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Helpers for the engine's JSON forms. Every record reads and writes both nlohmann::json and
// nlohmann::ordered_json; the ordered form keeps the keys in field order when written.
namespace murmelo::json_coding {

// A single-precision value as the JSON number of its shortest decimal form (0.2f is written
// 0.2, not 0.20000000298023224).
inline double number(float value) {
    // Infinities and NaN have no decimal digits to shorten, so they skip the text round trip.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char text[32];
    // to_chars without a precision picks the shortest text that reads back as the same float. It
    // writes no terminator, so one byte is held back for the zero that strtod needs.
    auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return std::strtod(text, nullptr);
}

inline std::vector<double> numbers(const std::vector<float>& values) {
    std::vector<double> result;
    result.reserve(values.size());
    for (float v : values) result.push_back(number(v));
    return result;
}

// Throws the library's own type_error, with the id it uses for wrong types, so a caller can catch
// these checks and nlohmann's conversions alike.
template <typename Json>
[[noreturn]] void typeMismatch(const Json& value, const std::string& what) {
    throw nlohmann::json::type_error::create(302, what, &value);
}

template <typename Json>
const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) typeMismatch(object, std::string("expected an object holding \"") + key + "\"");
    // A missing key throws the library's out_of_range here, which is a different class from the
    // type_error of a wrong type.
    return object.at(key);
}

// An absent key and an explicit null both give nullptr. The returned pointer refers into `object`
// and must not outlive it.
template <typename Json>
const Json* optionalMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

template <typename Json>
bool asBool(const Json& value, const char* key) {
    if (!value.is_boolean()) typeMismatch(value, std::string("type must be boolean for \"") + key + "\"");
    return value.template get<bool>();
}

template <typename Json>
std::string asString(const Json& value, const char* key) {
    if (!value.is_string()) typeMismatch(value, std::string("type must be string for \"") + key + "\"");
    return value.template get<std::string>();
}

template <typename Json>
int asInt(const Json& value, const char* key) {
    // A number written as 3.0 is stored as floating point and is refused, although its value is
    // whole.
    if (!value.is_number_integer()) typeMismatch(value, std::string("type must be an integer for \"") + key + "\"");
    return value.template get<int>();
}

template <typename Json>
float asFloat(const Json& value, const char* key) {
    // Integers pass as well, so 1 and 1.0 read the same.
    if (!value.is_number()) typeMismatch(value, std::string("type must be number for \"") + key + "\"");
    return value.template get<float>();
}

template <typename Json>
double asDouble(const Json& value, const char* key) {
    if (!value.is_number()) typeMismatch(value, std::string("type must be number for \"") + key + "\"");
    return value.template get<double>();
}

template <typename Json>
std::vector<int> asInts(const Json& value, const char* key) {
    if (!value.is_array()) typeMismatch(value, std::string("type must be array for \"") + key + "\"");
    std::vector<int> result;
    for (const auto& element : value) result.push_back(asInt(element, key));
    return result;
}

template <typename Json>
std::vector<float> asFloats(const Json& value, const char* key) {
    if (!value.is_array()) typeMismatch(value, std::string("type must be array for \"") + key + "\"");
    std::vector<float> result;
    for (const auto& element : value) result.push_back(asFloat(element, key));
    return result;
}

template <typename Json>
std::vector<std::string> asStrings(const Json& value, const char* key) {
    if (!value.is_array()) typeMismatch(value, std::string("type must be array for \"") + key + "\"");
    std::vector<std::string> result;
    // One element of the wrong type fails the whole list, and the error names the list's key
    // rather than the element's index. An empty array gives an empty vector.
    for (const auto& element : value) result.push_back(asString(element, key));
    return result;
}

// A map from token id to a value: an object whose keys are the ids in decimal.
template <typename Json>
Json tokenMap(const std::map<int, float>& values) {
    // Makes an empty map come out as {} instead of null, which asTokenMap would reject.
    Json object = Json::object();
    // The map yields ids in numeric order and ordered_json keeps it, while nlohmann::json sorts
    // keys as text and puts "10" before "9".
    for (const auto& [id, value] : values) object[std::to_string(id)] = number(value);
    return object;
}

template <typename Json>
std::map<int, float> asTokenMap(const Json& value, const char* key) {
    if (!value.is_object()) typeMismatch(value, std::string("type must be object for \"") + key + "\"");
    std::map<int, float> result;
    for (auto it = value.begin(); it != value.end(); ++it) {
        int id = 0;
        const std::string& text = it.key();
        auto parsed = std::from_chars(text.data(), text.data() + text.size(), id);
        // The whole key must be consumed: "12a" parses as 12 but stops at the "a" and is rejected,
        // as are an empty key and an id too large for int.
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
            typeMismatch(value, "token id \"" + text + "\" is not an integer");
        }
        // Keys that differ as text can name the same id, such as "7" and "07"; the one visited
        // last wins.
        result[id] = asFloat(*it, key);
    }
    return result;
}

}  // namespace murmelo::json_coding

// Declares to_json/from_json of a record for both JSON document types.
#define MURMELO_JSON_CODING(Type)                                 \
    void to_json(nlohmann::json& json, const Type& value);         \
    void to_json(nlohmann::ordered_json& json, const Type& value); \
    void from_json(const nlohmann::json& json, Type& value);       \
    void from_json(const nlohmann::ordered_json& json, Type& value);

// Defines them over templates `writeJson(Json&, const Type&)` and `readJson(const Json&, Type&)`.
#define MURMELO_JSON_CODING_DEFINE(Type)                                                             \
    void to_json(nlohmann::json& json, const Type& value) { writeJson(json, value); }                 \
    void to_json(nlohmann::ordered_json& json, const Type& value) { writeJson(json, value); }         \
    void from_json(const nlohmann::json& json, Type& value) { readJson(json, value); }               \
    void from_json(const nlohmann::ordered_json& json, Type& value) { readJson(json, value); }
