#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandro {

// The user's preferences: a typed key-value store kept in one JSON file.
//
// Each typed read answers nothing both when the key is absent and when it holds a
// value of another type, so callers can tell "never set" from "set"; `contains`
// and `typeOf` tell the two apart where that matters. Every write replaces the
// file atomically and emits `changed` with the key, also when the value is equal.
// Safe to use from any thread; `changed` is emitted on the writing thread.
//
// A file that exists but cannot be read (damaged JSON, not an object, no read
// access) gives empty defaults and is never overwritten: before the first write
// it is kept beside itself as "<name>.unreadable" ("-2", "-3", ... when that is
// taken), and while that is impossible nothing is written at all. A file longer
// than kMaxFileBytes or nested deeper than kMaxJsonDepth counts as damaged.
class UserDefaults : public QObject {
    Q_OBJECT

public:
    using Date = std::chrono::system_clock::time_point;
    using Data = std::vector<std::uint8_t>;

    enum class Type { absent, boolean, integer, real, string, data, date, other };

    // The settings are a few short values; a longer file is not read.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

    // The store of this user, in standardFile().
    static UserDefaults& standard();

    // "tandro/defaults.json" in the user's config folder (userFolder: usually
    // $XDG_CONFIG_HOME or ~/.config); TANDRO_DEFAULTS_FILE overrides the path.
    // Empty when the user has no folder at all: the settings then stay in memory.
    static std::filesystem::path standardFile();

    explicit UserDefaults(std::filesystem::path file, QObject* parent = nullptr);

    const std::filesystem::path& file() const { return file_; }

    // Why the file that existed at construction could not be read (damaged,
    // too long, no access), for telling the user once; nothing when it was read
    // or did not exist.
    const std::optional<std::string>& loadFailure() const { return loadFailure_; }
    // Where that file was kept aside, once a save has moved it out of the way.
    std::optional<std::filesystem::path> keptAside() const;

    bool contains(const std::string& key) const;
    Type typeOf(const std::string& key) const;

    std::optional<bool> boolValue(const std::string& key) const;
    // Integers only; a real number is the wrong type.
    std::optional<std::int64_t> intValue(const std::string& key) const;
    // Any number.
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<Data> dataValue(const std::string& key) const;
    // Nothing also for a stored number of seconds outside what the clock holds.
    std::optional<Date> dateValue(const std::string& key) const;

    void setBool(const std::string& key, bool value);
    void setInt(const std::string& key, std::int64_t value);
    void setDouble(const std::string& key, double value);
    void setString(const std::string& key, const std::string& value);
    void setData(const std::string& key, const Data& value);
    void setDate(const std::string& key, Date value);
    void remove(const std::string& key);

signals:
    // Emitted after every write or removal of `key`.
    void changed(const QString& key);

private:
    std::optional<nlohmann::json> rawValue(const std::string& key) const;
    void store(const std::string& key, std::optional<nlohmann::json> value);
    void load();
    void save();  // caller holds mutex_

    std::filesystem::path file_;
    // The file exists but could not be read: it is kept aside before the first
    // write, and nothing is written while that fails.
    bool unreadable_ = false;
    std::optional<std::string> loadFailure_;
    std::optional<std::filesystem::path> keptAside_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace tandro
