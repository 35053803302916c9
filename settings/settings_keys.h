#pragma once

#include <string>
#include <variant>
#include <vector>

namespace tandro {

class UserDefaults;

// The user-defaults keys the settings panes show, with what each yields while
// it is absent (or holds a value of another type).
struct SettingsKey {
    std::string key;
    std::variant<bool, std::string> fallback;
};

class SettingsKeys {
public:
    SettingsKeys() = delete;

    // Every key bound by a settings pane, in the order the panes show them.
    static const std::vector<SettingsKey>& all();

    // The stored Boolean under `key`, or the key's default from the table
    // (false for a key the table does not hold).
    static bool boolValue(const UserDefaults& defaults, const std::string& key);
    // The stored text under `key`, or the key's default from the table.
    static std::string stringValue(const UserDefaults& defaults, const std::string& key);
};

}  // namespace tandro
