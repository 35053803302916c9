/*
 * Keeps the speaker list in memory and moves it between there and a JSON file. load() fills the
 * list and notes in keepAside_ whether the file held something it could not take in; save() acts
 * on that note before it replaces the file, so a load has to come before the first save or damaged
 * content goes unnoticed. setProfiles() and removeProfile() leave the file alone and their caller
 * saves; rename() saves by itself.
 */
#include "settings/voice_profile_store.h"

#include "platform/console/console_log.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_json.h"
#include "platform/files/unreadable_file.h"
#include "platform/files/user_folders.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace tandro {

namespace fs = std::filesystem;

VoiceProfileStore& VoiceProfileStore::shared() {
    // The static is set up once and the store is never deleted, so it still exists while other
    // statics are destroyed at exit. load() runs before anyone can connect, so its signal reaches
    // no one.
    static VoiceProfileStore* store = [] {
        auto* created = new VoiceProfileStore(defaultFolder());
        created->load();
        return created;
    }();
    return *store;
}

fs::path VoiceProfileStore::defaultFolder() {
    if (const auto data = userFolder(UserFolderKind::data)) return *data / "tandro";
    // No folder of this user at all: the profiles are not saved rather than
    // saved in a shared place.
    return fs::path("/nonexistent") / "tandro";
}

VoiceProfileStore::VoiceProfileStore(fs::path folder, QObject* parent)
    : QObject(parent), file_(std::move(folder) / kFileName) {}

void VoiceProfileStore::setProfiles(QList<VoiceProfile> profiles) {
    profiles_ = std::move(profiles);
    emit profilesChanged();
}

void VoiceProfileStore::removeProfile(const QUuid& id) {
    profiles_.removeIf([&](const VoiceProfile& profile) { return profile.id == id; });
    // Sent even when no profile had the id.
    emit profilesChanged();
}

void VoiceProfileStore::load() {
    QList<VoiceProfile> loaded;
    keepAside_ = false;
    bool readable = false;
    std::optional<std::string> bytes;
    try {
        bytes = readFileUpTo(file_, kMaxFileBytes);
    } catch (const std::system_error&) {
    }
    if (bytes) {
        // A file too long or nested too deeply counts as damaged.
        const nlohmann::json array = parseBoundedJsonOrDiscarded(*bytes, kMaxFileBytes);
        if (array.is_array()) {
            readable = true;
            for (const auto& entry : array) {
                if (auto profile = VoiceProfile::fromJson(entry)) {
                    loaded.push_back(*profile);
                } else {
                    keepAside_ = true;
                    consoleLog("VoiceProfileStore", "skipped an unreadable profile entry");
                }
            }
        } else {
            keepAside_ = true;
        }
    } else {
        // symlink_status() does not follow a link, so a dangling one still counts as there.
        std::error_code error;
        // There but not readable (no access): as precious as a damaged file.
        keepAside_ = fs::exists(fs::symlink_status(file_, error));
    }
    if (keepAside_) consoleLog("VoiceProfileStore", "the profiles file is damaged; it is kept aside before the next save");
    setProfiles(std::move(loaded));
    if (readable) consoleLog("VoiceProfileStore", "loaded " + std::to_string(profiles_.size()) + " profile(s)");
}

void VoiceProfileStore::save() {
    // Folder, keep-aside and write share one try block: a failure in an earlier step skips the
    // later ones, and the file is not replaced.
    try {
        if (const auto error = createPrivateFolders(file_.parent_path())) {
            throw std::system_error(error, "cannot create " + file_.parent_path().string());
        }
        if (keepAside_) {
            // Throws when the file cannot be kept: it is then not replaced either.
            if (const auto kept = keepUnreadableFileAside(file_)) {
                consoleLog("VoiceProfileStore", "kept the unreadable profiles file as " + kept->string());
            }
            // Cleared after the file was kept; if keeping it throws, the flag stays and the next
            // save tries again.
            keepAside_ = false;
        }
        // An explicit array makes an empty list write "[]"; a default json value would write
        // "null", which load() takes for damage.
        nlohmann::json array = nlohmann::json::array();
        for (const VoiceProfile& profile : profiles_) array.push_back(profile.toJson());
        writeFileAtomically(file_, array.dump());
    } catch (const std::exception& error) {
        consoleLog("VoiceProfileStore", std::string("save failed: ") + error.what());
    }
}

void VoiceProfileStore::rename(const QUuid& id, const QString& name) {
    for (VoiceProfile& profile : profiles_) {
        if (profile.id != id) continue;
        const QString trimmed = name.trimmed();
        profile.userName = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        // Nothing may use `profile` after this signal, and the loop must not go on: a slot may
        // have replaced profiles_, and the element with it.
        emit profilesChanged();
        save();
        return;
    }
}

}  // namespace tandro
