#pragma once

#include "dictation/dictation_entry.h"

#include <QObject>
#include <QSet>
#include <QUuid>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tandro {

class DictationNotifications;
class FileStorageService;
class UserDefaults;

// Every committed dictation, newest first, kept in "dictation-history.json" in
// the storage root. Commits arrive only through the in-process announcement of
// a committed dictation; the announcement that a committed text went nowhere
// (kept at a quit, or no window took it) marks its entry as not inserted. When the storage root changes, the history of the new
// root is read, so one folder's history never overwrites another's. A history
// file that cannot be read is kept aside under its own name ("...unreadable",
// "...unreadable-2", ...) before the first new file is written, and nothing is
// written while that fails. File problems are otherwise silent. Main thread only.
class DictationHistoryService : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kFileName = "dictation-history.json";

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The application's history: the shared storage service, the standard user
    // defaults and the process-wide announcement; created on first use.
    static DictationHistoryService& shared();

    DictationHistoryService(FileStorageService& storage, UserDefaults& defaults,
                            DictationNotifications& notifications, QObject* parent = nullptr);

    // Newest first.
    const std::vector<DictationEntry>& entries() const { return entries_; }
    // Replaces the list (the history view's deletions); call `save` afterwards.
    void setEntries(std::vector<DictationEntry> entries);

    // Writes the list to the history file of the current storage root. When the
    // root changed since the list was read, the new root's history is read
    // instead and nothing is written.
    void save();

    // Records one committed text (the announcement's handler).
    void handleCommit(const QString& text);
    // Adds the text, trimmed, as the newest entry and saves; white space alone
    // is ignored.
    void addEntry(const QString& text);
    // A committed text went nowhere: the newest entry added by this process with that text,
    // still marked inserted, is marked not inserted and the list saved. The announcement follows
    // its commit, so that entry is the text's own (only two equal texts committed at once can
    // be told apart no better, and they read the same).
    void markNotInserted(const QString& text);

    // The history file of the current storage root.
    std::filesystem::path historyFile() const;
    // Where a history file that could not be read was kept, if one was.
    const std::optional<std::filesystem::path>& setAsideFile() const { return setAsideFile_; }

    // The clock that dates new entries (tests set a fixed one).
    void setClock(Clock clock) { clock_ = std::move(clock); }

signals:
    // After every change of `entries`.
    void entriesChanged();

private:
    void load();
    // Reads the history of the current root when it is not the one loaded.
    // Answers whether it did.
    bool followRoot();
    bool moveUnreadableFileAside();

    FileStorageService& storage_;
    Clock clock_;
    std::vector<DictationEntry> entries_;
    // The root whose history `entries_` holds.
    std::filesystem::path loadedRoot_;
    // A history file that exists but could not be read or decoded; it is kept
    // aside before the first write.
    std::optional<std::filesystem::path> unreadableFile_;
    std::optional<std::filesystem::path> setAsideFile_;
    // The entries this process added: only these can be the subject of a not-inserted
    // announcement (an equal text of an earlier launch is not).
    QSet<QUuid> addedHere_;
};

}  // namespace tandro
