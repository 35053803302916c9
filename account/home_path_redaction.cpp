#include "account/home_path_redaction.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tandro {

namespace {

// Characters that may continue a folder name: "/home/ann" does not start "/home/anna".
bool continuesName(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the text from `at` continues the name of the folder found just before it, which is then
// a folder beside it ("/home/ann.lima" beside "/home/ann"). A full stop that ends a sentence, or
// starts an ellipsis, continues no name: "... in /home/ann." names the home folder itself.
bool continuesNameAt(const std::string& text, std::size_t at) {
    if (at >= text.size() || !continuesName(text[at])) return false;
    if (text[at] != '.') return true;
    return at + 1 < text.size() && text[at + 1] != '.' && continuesName(text[at + 1]);
}

char closingMark(char opening) {
    switch (opening) {
        case '[': return ']';
        case '(': return ')';
        case '{': return '}';
        case '<': return '>';
        case '"':
        case '\'':
        case '`': return opening;
        default: return '\0';
    }
}

}  // namespace

HomePathRedaction::HomePathRedaction(const std::vector<std::filesystem::path>& homeFolders) {
    for (const std::filesystem::path& folder : homeFolders) {
        std::string text = folder.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        if (text.empty() || text == "/") continue;
        if (std::find(folders_.begin(), folders_.end(), text) == folders_.end()) folders_.push_back(std::move(text));
    }
    std::sort(folders_.begin(), folders_.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
}

std::vector<std::filesystem::path> HomePathRedaction::userHomeFolders() {
    std::filesystem::path home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
        home = variable;
    } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        home = entry->pw_dir;
    }
    if (home.empty()) return {};
    std::vector<std::filesystem::path> folders = {home};
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(home, error);
    if (!error && resolved != home) folders.push_back(resolved);
    return folders;
}

std::string HomePathRedaction::redact(std::string_view text) const {
    std::string result(text);
    for (const std::string& folder : folders_) {
        std::size_t from = 0;
        for (std::size_t at = result.find(folder, from); at != std::string::npos; at = result.find(folder, from)) {
            const std::size_t after = at + folder.size();
            if (continuesNameAt(result, after)) {
                from = after;  // a folder beside the home folder, not inside it
                continue;
            }
            const std::size_t lineEnd = std::min(result.find('\n', after), result.size());
            std::size_t end = lineEnd;
            if (const char mark = at > 0 ? closingMark(result[at - 1]) : '\0'; mark != '\0') {
                // The last such mark of the line: a folder name may hold the mark itself.
                const std::size_t closing = result.rfind(mark, lineEnd - 1);
                if (closing != std::string::npos && closing >= after) end = closing;
            }
            result.replace(at, end - at, kPlaceholder);
            from = at + std::string_view(kPlaceholder).size();
        }
    }
    return result;
}

std::string HomePathRedaction::redactFrame(std::string_view frame) const {
    const std::size_t symbol = frame.find('(');
    if (symbol == std::string_view::npos) return redact(frame);
    const std::string module = redact(frame.substr(0, symbol));
    return module + redact(frame.substr(symbol));
}

}  // namespace tandro
