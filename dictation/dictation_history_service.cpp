/*
 * Keeps the list of dictations in memory and writes it out whole after each change made here.
 * Announcements add an entry or mark one as not inserted, and both paths first make sure that the
 * list belongs to the current storage root, then change it, emit entriesChanged and save. Loading
 * never moves or writes anything: it only remembers a file it could not read, and the next save
 * has to move that file aside before it may write.
 */
#include "dictation/dictation_history_service.h"

#include "core/file_storage_service.h"
#include "dictation/dictation_notifications.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_json.h"
#include "platform/files/unreadable_file.h"

#include <QUuid>

#include <system_error>

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "DictationHistory";

// The file's bytes, or nothing when it cannot be read. A file longer than the
// history may be gives one byte more, which its decoding refuses.
std::optional<std::string> readFile(const fs::path& file) {
    try {
        return readFileUpTo(file, kMaxDictationHistoryBytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

DictationHistoryService& DictationHistoryService::shared() {
    // Allocated once and never deleted, so the service does not take part in the destruction of
    // statics at exit.
    static DictationHistoryService* service = new DictationHistoryService(
        FileStorageService::shared(), UserDefaults::standard(), DictationNotifications::shared());
    return *service;
}

DictationHistoryService::DictationHistoryService(FileStorageService& storage, UserDefaults& defaults,
                                                 DictationNotifications& notifications, QObject* parent)
    : QObject(parent), storage_(storage), clock_([] { return std::chrono::system_clock::now(); }) {
    // The list is loaded before the connections are made, so a handler finds loadedRoot_ already
    // set.
    load();
    connect(&notifications, &DictationNotifications::committed, this, &DictationHistoryService::handleCommit);
    connect(&notifications, &DictationNotifications::notInserted, this, &DictationHistoryService::markNotInserted);
    // The chosen storage folder lives in the user defaults: a new choice means
    // another history file.
    connect(&defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(FileStorageService::kMasterFolderBookmarkKey)) followRoot();
    });
}

fs::path DictationHistoryService::historyFile() const {
    return storage_.rootURL() / kFileName;
}

void DictationHistoryService::load() {
    loadedRoot_ = storage_.rootURL();
    const fs::path file = loadedRoot_ / kFileName;
    // The old list goes first, so both early returns below leave an empty history and not the one
    // of the former root.
    entries_.clear();
    unreadableFile_.reset();

    std::error_code error;
    // symlink_status looks at the link itself: a link whose target is gone counts as existing,
    // fails to read and is kept aside, where following it would report no file.
    const bool exists = fs::exists(fs::symlink_status(file, error));
    if (!exists) return;
    const std::optional<std::string> bytes = readFile(file);
    std::optional<std::vector<DictationEntry>> decoded;
    if (bytes) decoded = decodeDictationHistory(*bytes);
    if (!decoded) {
        unreadableFile_ = file;
        consoleLog(kTag, "could not read " + file.string() + "; it will be kept aside");
        return;
    }
    entries_ = std::move(*decoded);
}

bool DictationHistoryService::followRoot() {
    if (storage_.rootURL() == loadedRoot_) return false;
    // The new list is in place before the signal, since listeners read entries() from their
    // handlers.
    load();
    emit entriesChanged();
    return true;
}

void DictationHistoryService::setEntries(std::vector<DictationEntry> entries) {
    entries_ = std::move(entries);
    emit entriesChanged();
}

void DictationHistoryService::handleCommit(const QString& text) {
    addEntry(text);
}

void DictationHistoryService::addEntry(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    // This has to come before the insertion. If the root change were first noticed in save, the
    // new root's list would replace this one and the new entry would be lost.
    followRoot();
    DictationEntry entry;
    entry.id = QUuid::createUuid();
    entry.text = trimmed;
    entry.date = DictationEntry::referenceSeconds(clock_());
    // The id is recorded before the entry is moved into the list.
    addedHere_.insert(entry.id);
    entries_.insert(entries_.begin(), std::move(entry));
    emit entriesChanged();
    save();
}

void DictationHistoryService::markNotInserted(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    followRoot();
    for (DictationEntry& entry : entries_) {
        // The list is newest first, so the first match is the newest. With two equal texts added
        // here, a first announcement marks the newer one and a second skips it and marks the
        // older.
        if (!entry.inserted || entry.text != trimmed || !addedHere_.contains(entry.id)) continue;
        entry.inserted = false;
        emit entriesChanged();
        save();
        // Returning right after the signal and the save matters, because either may have replaced
        // the vector being iterated.
        return;
    }
}

bool DictationHistoryService::moveUnreadableFileAside() {
    if (!unreadableFile_) return true;
    std::optional<fs::path> aside;
    try {
        // "dictation-history.json.unreadable", then "...unreadable-2", ...: an
        // earlier kept file is never replaced.
        aside = keepUnreadableFileAside(*unreadableFile_);
    } catch (const std::system_error& error) {
        consoleLog(kTag, "could not keep " + unreadableFile_->string() + " aside: " + error.what());
        return false;
    }
    // No path in the answer still counts as success: the file is forgotten and the save goes on.
    if (aside) {
        consoleLog(kTag, "kept unreadable " + unreadableFile_->filename().string() + " as " + aside->string());
        setAsideFile_ = aside;
    }
    unreadableFile_.reset();
    return true;
}

void DictationHistoryService::save() {
    // A list read from another folder never replaces this folder's history.
    if (followRoot()) return;
    storage_.ensureRootExists();
    // Never replace a file that could not be read: it may hold the history.
    if (!moveUnreadableFileAside()) return;
    try {
        // Encoding and writing share the catch. After a failure the list stays in memory, and the
        // next save writes all of it again.
        writeFileAtomically(loadedRoot_ / kFileName, encodeDictationHistory(entries_));
    } catch (const std::exception& error) {
        consoleLog(kTag, std::string("could not save the history: ") + error.what());
    }
}

}  // namespace tandro
