/*
 * Parses a safetensors JSON header as a stream of events and hands each tensor's entry to a
 * callback as soon as its object closes. read() checks the length, then lets the JSON parser drive
 * a reader whose stack of open containers tells what each value belongs to. A malformed dtype,
 * shape or offsets field is left unset for the callback to judge. Faults of structure, syntax
 * errors and the callback's own refusal end the parse and come out as a HeaderError.
 */
#include "platform/ml/safetensors_header.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace murmelo {

// Multiplies up from 1: [2, 3] gives 6, an empty shape (a single value) gives 1, and a dimension
// of 0 gives 0. Callers must rule out negative dimensions and products too large for std::size_t,
// which wrap round here.
std::size_t SafetensorsTensor::elementCount() const {
    std::size_t count = 1;
    for (auto d : shape) count *= static_cast<std::size_t>(d);
    return count;
}

namespace {

using json = nlohmann::json;

// Follows the header's events with a small stack of what each open container is, keeping only
// what the tensors need. Returning false ends the parse; `refusal` then says why.
class HeaderReader {
public:
    explicit HeaderReader(const SafetensorsHeader::EntryHandler& onEntry) : onEntry_(onEntry) {}

    std::map<std::string, std::string> metadata;
    std::string refusal;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(json::number_integer_t value) { return number(value, value >= 0); }
    // The unsigned value goes along too, because one above INT64_MAX turns negative when signed:
    // offsets keep it in full, a shape rejects it.
    bool number_unsigned(json::number_unsigned_t value) { return number(static_cast<std::int64_t>(value), true, value); }
    bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
    // Takes a string only directly inside a tensor's entry or the metadata object. Once the
    // metadata is full, a repeated key no longer replaces its value either. scalar() still has to
    // judge the place: a string inside a shape spoils the list.
    bool string(json::string_t& value) {
        if (open_.size() == 2 && open_.back() == Kind::entry && field_ == Field::dtype) {
            entry_.dtype = value;
        } else if (open_.size() == 2 && open_.back() == Kind::metadata && metadata.size() < SafetensorsHeader::kMaxMetadataEntries) {
            metadata[key_] = value;
        }
        return scalar();
    }
    bool binary(json::binary_t&) { return scalar(); }

    bool start_object(std::size_t) {
        if (!enter()) return false;
        if (open_.empty()) {
            open_.push_back(Kind::top);
        } else if (open_.size() == 1) {
            if (key_ == "__metadata__") {
                open_.push_back(Kind::metadata);
            } else {
                entry_ = {};
                open_.push_back(Kind::entry);
            }
        } else {
            open_.push_back(Kind::skipped);
        }
        field_ = Field::other;
        return true;
    }
    // name_ follows top-level keys only, so it still holds the tensor's name when end_object()
    // reports the entry, while key_ moves on to the inner keys.
    bool key(json::string_t& value) {
        if (open_.size() == 1) {
            name_ = value;
            key_ = value;
        } else if (open_.size() == 2) {
            key_ = value;
            field_ = open_.back() != Kind::entry ? Field::other
                     : value == "dtype"          ? Field::dtype
                     : value == "shape"          ? Field::shape
                     : value == "data_offsets"   ? Field::offsets
                                                 : Field::other;
            // Cleared at the key rather than at the value: a shape of [2] followed by a second
            // shape of null ends as no shape, not as [2].
            if (open_.back() == Kind::entry) {
                // A field given twice counts as written last.
                if (field_ == Field::dtype) entry_.dtype.reset();
                if (field_ == Field::shape) entry_.shape.reset();
                if (field_ == Field::offsets) entry_.dataOffsets.reset();
            }
        }
        return true;
    }
    // The handler runs at the closing brace, when the fields have been read in whatever order they
    // came. Two entries of the same name both reach it.
    bool end_object() {
        const Kind kind = open_.back();
        open_.pop_back();
        if (kind == Kind::entry) {
            if (!onEntry_(name_, entry_, refusal)) return false;
            entry_ = {};
        }
        field_ = Field::other;
        return true;
    }
    bool start_array(std::size_t) {
        if (!enter()) return false;
        if (open_.empty()) return refuse("header is not a JSON object");
        if (open_.size() == 1) return refuse("tensor '" + name_.substr(0, 100) + "' has a malformed entry");
        if (open_.size() == 2 && open_.back() == Kind::entry && field_ == Field::shape) {
            open_.push_back(Kind::shape);
            shape_.clear();
            listValid_ = true;
        } else if (open_.size() == 2 && open_.back() == Kind::entry && field_ == Field::offsets) {
            open_.push_back(Kind::offsets);
            offsets_.clear();
            listValid_ = true;
        } else {
            open_.push_back(Kind::skipped);
        }
        return true;
    }
    bool end_array() {
        const Kind kind = open_.back();
        open_.pop_back();
        // An empty list is a valid shape, but offsets need exactly two numbers. A spoiled list
        // leaves its field unset, so [2, "x"] gives no shape rather than [2].
        if (kind == Kind::shape && listValid_) entry_.shape = shape_;
        if (kind == Kind::offsets && listValid_ && offsets_.size() == 2) entry_.dataOffsets = std::pair{offsets_[0], offsets_[1]};
        return true;
    }
    // The parser calls this on a syntax error. Only the position is reported, which keeps the
    // header's text out of the message.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        if (refusal.empty()) refusal = "header is not valid JSON (at byte " + std::to_string(position) + ")";
        return false;
    }

private:
    enum class Kind { top, entry, metadata, shape, offsets, skipped };
    enum class Field { dtype, shape, offsets, other };

    bool refuse(std::string reason) {
        refusal = std::move(reason);
        return false;
    }
    // A container opens: refused past the depth limit. (Containers inside skipped ones are
    // followed only by their depth.)
    bool enter() {
        // The container being opened is not on the stack yet: with a limit of 16, the 16th is let
        // in and the 17th refused.
        if (open_.size() >= static_cast<std::size_t>(SafetensorsHeader::kMaxDepth)) {
            return refuse("header is nested more than " + std::to_string(SafetensorsHeader::kMaxDepth) + " levels deep");
        }
        // Without this, [[2, 3]] would pass as an empty shape, since the inner list's numbers are
        // skipped.
        if (!open_.empty() && (open_.back() == Kind::shape || open_.back() == Kind::offsets)) listValid_ = false;
        return true;
    }
    // A value that is not a container. At the top level it makes the header no object; as a
    // tensor's entry it is no entry; inside a shape or offsets list it spoils the list.
    bool scalar() {
        if (open_.empty()) return refuse("header is not a JSON object");
        // A scalar as "__metadata__" is let through and simply gives no metadata.
        if (open_.size() == 1 && key_ != "__metadata__") return refuse("tensor '" + name_.substr(0, 100) + "' has a malformed entry");
        if (open_.back() == Kind::shape || open_.back() == Kind::offsets) listValid_ = false;
        return true;
    }
    bool number(std::int64_t value, bool notNegative, std::uint64_t unsignedValue = 0) {
        if (open_.empty() || open_.size() == 1) return scalar();
        if (open_.back() == Kind::shape) {
            // One dimension past kMaxRank voids the whole list instead of cutting it short.
            // Negative dimensions are kept for the handler to judge.
            if (shape_.size() >= SafetensorsHeader::kMaxRank || (notNegative && unsignedValue > static_cast<std::uint64_t>(INT64_MAX))) {
                listValid_ = false;
            } else {
                shape_.push_back(value);
            }
        } else if (open_.back() == Kind::offsets) {
            if (!notNegative || offsets_.size() >= 2) {
                listValid_ = false;
            } else {
                // unsignedValue is 0 for a real 0 and also when the caller passed none; value is
                // then the number to use.
                offsets_.push_back(unsignedValue ? unsignedValue : static_cast<std::uint64_t>(value));
            }
        }
        return true;
    }

    const SafetensorsHeader::EntryHandler& onEntry_;
    std::vector<Kind> open_;
    Field field_ = Field::other;
    std::string name_;
    std::string key_;
    SafetensorsHeader::Entry entry_;
    std::vector<std::int64_t> shape_;
    std::vector<std::uint64_t> offsets_;
    bool listValid_ = true;
};

}  // namespace

std::map<std::string, std::string> SafetensorsHeader::read(std::string_view text, const EntryHandler& onEntry) {
    if (text.size() > kMaxBytes) {
        throw HeaderError("header is " + std::to_string(text.size()) + " bytes long, more than the " +
                          std::to_string(kMaxBytes) + " allowed");
    }
    HeaderReader reader(onEntry);
    // Spaces after the closing brace are accepted, other trailing text is a syntax error.
    if (!json::sax_parse(text.begin(), text.end(), &reader)) {
        throw HeaderError(reader.refusal.empty() ? std::string("header is not valid JSON") : reader.refusal);
    }
    return std::move(reader.metadata);
}

}  // namespace murmelo
