#pragma once

#include "settings/voice_profile.h"

#include <QList>
#include <QObject>

#include <cstddef>
#include <filesystem>

namespace tandro {

// The voice profiles of known speakers, kept in memory for the views and
// persisted as one compact JSON array in "voice_profiles.json". Main thread only.
//
// A file entry that cannot be read is skipped; the readable ones still load.
// Before the first save replaces a file that held unreadable content, the
// original is kept beside it as "voice_profiles.json.unreadable" ("-2", "-3",
// ... when that name is taken); when it cannot be kept, nothing is saved. A
// file longer than kMaxFileBytes or nested deeper than kMaxJsonDepth counts as
// unreadable as a whole.
class VoiceProfileStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kFileName = "voice_profiles.json";
    // A profile takes a few hundred bytes; the known speakers fit many times over.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

    // The store of this user in defaultFolder(), loaded on first use.
    static VoiceProfileStore& shared();
    // The folder "tandro" of the user's data folder.
    static std::filesystem::path defaultFolder();

    // A store on `folder`/voice_profiles.json; nothing is read until `load`.
    explicit VoiceProfileStore(std::filesystem::path folder, QObject* parent = nullptr);

    const QList<VoiceProfile>& profiles() const { return profiles_; }
    const std::filesystem::path& storageURL() const { return file_; }

    // Replaces the list (one change notification); does not save.
    void setProfiles(QList<VoiceProfile> profiles);
    // Removes every profile with `id` (one change notification); does not save.
    void removeProfile(const QUuid& id);

    // Reads the file: the readable profiles in file order, or an empty list when
    // the file is missing or not a JSON array. Never writes.
    void load();
    // Writes the list atomically, creating the folder; a failure is logged only.
    void save();
    // Gives the profile with `id` the trimmed name (none when blank) and saves;
    // nothing happens for an unknown id.
    void rename(const QUuid& id, const QString& name);

signals:
    void profilesChanged();

private:
    std::filesystem::path file_;
    QList<VoiceProfile> profiles_;
    bool keepAside_ = false;  // the file held content that the next save would lose
};

}  // namespace tandro
