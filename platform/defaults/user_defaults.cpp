/*
 * Keeps the settings as one JSON object in memory and rewrites the whole file at each change. The
 * constructor loads it once; typed reads go through `rawValue`, which copies a value out under the
 * mutex, and typed setters go through `store`, which changes the object, saves under the same lock
 * and then emits `changed`. A failed load sets a flag that makes the next save move the old file
 * aside first. An error while writing is only logged, so memory can be ahead of the disk.
 */
#include "platform/defaults/user_defaults.h"

#include "platform/files/atomic_file.h"
#include "platform/files/bounded_json.h"
#include "platform/files/unreadable_file.h"
#include "platform/files/user_folders.h"

#include <QByteArray>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

namespace tandro {
namespace {

// Data and dates have no JSON type of their own; they are stored as one-member
// objects so that a read can tell them from strings and numbers.
constexpr const char* kDataTag = "data";
constexpr const char* kDateTag = "date";

// The size check keeps the tags strict: {"date": 5} matches, while an object with a second member
// does not and is typed `other`.
bool isTagged(const nlohmann::json& value, const char* tag) {
    return value.is_object() && value.size() == 1 && value.contains(tag);
}

}  // namespace

std::filesystem::path UserDefaults::standardFile() {
    // A variable that is set but empty counts as unset.
    if (const char* overridden = std::getenv("TANDRO_DEFAULTS_FILE"); overridden && *overridden) {
        return overridden;
    }
    if (const auto config = userFolder(UserFolderKind::config)) return *config / "tandro" / "defaults.json";
    std::cerr << "[Defaults] no folder of this user to keep the settings in; they last until the program ends\n";
    return {};
}

UserDefaults& UserDefaults::standard() {
    // Allocated once and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static UserDefaults* instance = new UserDefaults(standardFile());
    return *instance;
}

UserDefaults::UserDefaults(std::filesystem::path file, QObject* parent)
    : QObject(parent), file_(std::move(file)) {
    load();
}

void UserDefaults::load() {
    // Copies that writers killed mid-write left behind hold the settings (with
    // keys): they go at launch, not only at the next change.
    if (file_.empty()) return;
    // Matches only temporary names made from this file's own, such as ".defaults.json.Ab3xYz".
    removeAtomicWriteLeftovers(file_.parent_path(), {file_.filename().string()});
    std::string text;
    try {
        text = readFileUpTo(file_, kMaxFileBytes);
    } catch (const std::system_error& error) {
        std::error_code ignored;
        // A missing file is the ordinary first launch and is no failure. The status is that of the
        // entry itself, so a link whose target is gone still counts as existing.
        if (std::filesystem::exists(std::filesystem::symlink_status(file_, ignored))) {
            unreadable_ = true;
            loadFailure_ = std::strerror(error.code().value());
            std::cerr << "[Defaults] cannot read " << file_ << " (" << *loadFailure_
                      << "); starting with defaults, the file is kept aside before the next write\n";
        }
        return;
    }
    try {
        nlohmann::json parsed = parseBoundedJson(text, kMaxFileBytes);
        // Caught just below, so valid JSON such as [1] is treated like damaged text and `values_`
        // stays an empty object.
        if (!parsed.is_object()) throw BoundedJsonError("it holds no JSON object");
        values_ = std::move(parsed);
    } catch (const BoundedJsonError& error) {
        unreadable_ = true;
        loadFailure_ = error.what();
        std::cerr << "[Defaults] " << file_ << " is damaged (" << *loadFailure_
                  << "); starting with defaults, the file is kept aside before the next write\n";
    }
}

std::optional<std::filesystem::path> UserDefaults::keptAside() const {
    std::lock_guard lock(mutex_);
    return keptAside_;
}

void UserDefaults::save() {
    if (file_.empty()) return;  // kept in memory only
    // The settings hold keys: the folders made for them are the user's alone.
    createPrivateFolders(file_.parent_path());
    try {
        if (unreadable_) {
            // The damaged file may still hold keys the user needs (an API key):
            // it is kept under another name before the new file replaces it.
            if (const auto kept = keepUnreadableFileAside(file_)) {
                std::cerr << "[Defaults] kept the unreadable settings as " << *kept << "\n";
                keptAside_ = *kept;
            }
            // Reached only when keeping the file aside did not throw. After a throw the flag stays
            // set and the write below is skipped, so the next save tries again.
            unreadable_ = false;
        }
        // Invalid UTF-8 in a string is written as the replacement character; the strict handler
        // would throw, and one bad value would then stop every setting from being saved.
        writeFileAtomically(file_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& error) {
        std::cerr << "[Defaults] settings not saved: " << error.what() << "\n";
    }
}

std::optional<nlohmann::json> UserDefaults::rawValue(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    // A copy, since another thread may change or erase the entry once the lock is released.
    return *found;
}

void UserDefaults::store(const std::string& key, std::optional<nlohmann::json> value) {
    {
        std::lock_guard lock(mutex_);
        if (value) {
            values_[key] = std::move(*value);
        } else {
            values_.erase(key);
        }
        // Saved under the lock, so that files are written in the order of the changes and the last
        // one holds the newest values.
        save();
    }
    // Emitted after the lock is released: a directly connected slot may read the store, and the
    // mutex is not recursive.
    emit changed(QString::fromStdString(key));
}

bool UserDefaults::contains(const std::string& key) const { return rawValue(key).has_value(); }

UserDefaults::Type UserDefaults::typeOf(const std::string& key) const {
    auto value = rawValue(key);
    if (!value) return Type::absent;
    if (value->is_boolean()) return Type::boolean;
    if (value->is_number_integer()) return Type::integer;
    // A double without a fraction is written as 5.0, not 5, so it is still `real` after a reload.
    if (value->is_number_float()) return Type::real;
    if (value->is_string()) return Type::string;
    if (isTagged(*value, kDataTag) && (*value)[kDataTag].is_string()) return Type::data;
    if (isTagged(*value, kDateTag) && (*value)[kDateTag].is_number()) return Type::date;
    return Type::other;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto value = rawValue(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> UserDefaults::intValue(const std::string& key) const {
    auto value = rawValue(key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    auto value = rawValue(key);
    // Accepts integers too: a stored 3 reads as 3.0 here, while `intValue` refuses a stored 3.0.
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto value = rawValue(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<UserDefaults::Data> UserDefaults::dataValue(const std::string& key) const {
    if (typeOf(key) != Type::data) return std::nullopt;
    auto encoded = (*rawValue(key))[kDataTag].get<std::string>();
    // With this option a stray character makes the whole read fail; by default Qt skips such
    // characters and would return altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return Data(decoded.decoded.begin(), decoded.decoded.end());
}

std::optional<UserDefaults::Date> UserDefaults::dateValue(const std::string& key) const {
    if (typeOf(key) != Type::date) return std::nullopt;
    double seconds = (*rawValue(key))[kDateTag].get<double>();
    // The clock counts nanoseconds in 64 bits: about 292 years either side of
    // 1970. A stored number outside that range names no date it can hold.
    constexpr double kLimitSeconds = 9.2e9;
    // The limit is 9.2e18 ns, just under the 64-bit maximum of about 9.22e18, so the cast below
    // cannot overflow.
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimitSeconds) return std::nullopt;
    auto since = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
    return Date(since);
}

void UserDefaults::setBool(const std::string& key, bool value) { store(key, nlohmann::json(value)); }

void UserDefaults::setInt(const std::string& key, std::int64_t value) { store(key, nlohmann::json(value)); }

void UserDefaults::setDouble(const std::string& key, double value) { store(key, nlohmann::json(value)); }

void UserDefaults::setString(const std::string& key, const std::string& value) {
    store(key, nlohmann::json(value));
}

void UserDefaults::setData(const std::string& key, const Data& value) {
    QByteArray bytes(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size()));
    // Base64, because a JSON string must be valid UTF-8 and raw bytes need not be. The nested
    // braces make an object: the bytes 1 and 2 are stored as {"data": "AQI="}.
    store(key, nlohmann::json{{kDataTag, bytes.toBase64().toStdString()}});
}

void UserDefaults::setDate(const std::string& key, Date value) {
    // Near 1.7e9 seconds a double has steps of about 0.24 microseconds, so a date read back can
    // differ slightly from the one set; do not compare them for equality.
    double seconds = std::chrono::duration<double>(value.time_since_epoch()).count();
    store(key, nlohmann::json{{kDateTag, seconds}});
}

// Removing an absent key still saves the file and emits `changed`.
void UserDefaults::remove(const std::string& key) { store(key, std::nullopt); }

}  // namespace tandro
