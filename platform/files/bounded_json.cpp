#include "platform/files/bounded_json.h"

#include "platform/files/json_excerpt.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace tandro {

namespace {

// The longest part of the failing token an error text quotes, and the longest
// error text as a whole: whatever a damaged file holds, a dialog or a log line
// that carries the text stays a few lines long.
constexpr std::size_t kMaxQuotedTokenChars = 40;
constexpr std::size_t kMaxErrorChars = 300;

// How deep `text` nests its objects and arrays, counting the brackets outside
// strings in one pass; throws as soon as a container opens deeper than
// `maxDepth`. For valid JSON this is the nesting depth of the document; for any
// text, every container the parser opens before it meets an error is counted
// here, so no partial document it builds is deeper either. Checking before the
// parse, rather than in the parser's callback, keeps the parse linear: the
// callback makes the library look through the parent container after every
// value it ends.
void checkNestingDepth(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char c = *at++;
        if (inString) {
            if (c == '\\') {
                if (at < end) ++at;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxDepth) {
                    throw BoundedJsonError("it is nested more than " + std::to_string(maxDepth) + " levels deep");
                }
                break;
            case ']':
            case '}':
                // A stray closing bracket makes the text invalid; the parse says so.
                if (depth > 0) --depth;
                break;
            case '\0':
                // The parser takes a zero byte outside a string as the end of the text.
                return;
            default:
                break;
        }
    }
}

// The library's message with the token it quotes (between the first and the
// last single quote: "last read: '...'", "number overflow parsing '...'") cut
// short: it quotes the token whole, and one unterminated string or overlong
// number can be the rest of the file.
std::string shortParseMessage(const std::string& message) {
    std::string shortened = message;
    const std::size_t open = message.find('\'');
    const std::size_t close = message.rfind('\'');
    if (open != std::string::npos && close > open) {
        const std::string token = message.substr(open + 1, close - open - 1);
        shortened = message.substr(0, open + 1) + textExcerpt(token, kMaxQuotedTokenChars) + message.substr(close);
    }
    return textExcerpt(shortened, kMaxErrorChars);
}

}  // namespace

nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxBytes, int maxDepth) {
    if (text.size() > maxBytes) {
        throw BoundedJsonError("it is " + std::to_string(text.size()) + " bytes long, more than the " +
                               std::to_string(maxBytes) + " allowed");
    }
    checkNestingDepth(text, maxDepth);
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw BoundedJsonError("it is not valid JSON (" + shortParseMessage(error.what()) + ")");
    }
}

nlohmann::json parseBoundedJsonOrDiscarded(std::string_view text, std::size_t maxBytes, int maxDepth) {
    try {
        return parseBoundedJson(text, maxBytes, maxDepth);
    } catch (const BoundedJsonError&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

std::string readFileUpTo(const std::filesystem::path& file, std::size_t maxBytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot open " + file.string());
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    const std::size_t wanted = sizeError ? maxBytes + 1 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, maxBytes) + 1);
    std::string text(wanted, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read " + file.string());
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

nlohmann::json readBoundedJsonFile(const std::filesystem::path& file, std::size_t maxBytes, int maxDepth) {
    return parseBoundedJson(readFileUpTo(file, maxBytes), maxBytes, maxDepth);
}

}  // namespace tandro
