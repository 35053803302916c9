#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/calendar_context.h"
#include "core/meeting.h"

namespace tandro {

class UserDefaults;

// The on-disk layout: the storage root (a folder the user chose, else
// Documents/Tandro), one folder per meeting directly inside it, each meeting's
// "metadata.json", and the serialised appends to a meeting's "transcript.md".
// Keeps no state but a lock: every call works on the file system and the user
// defaults afresh. Safe to call from any thread.
class FileStorageService {
public:
    // User-defaults key of the bookmark of the folder the user chose as root.
    static constexpr char kMasterFolderBookmarkKey[] = "masterFolderBookmark";

    // The service of this user: standard user defaults, the user's Documents folder.
    static FileStorageService& shared();

    // The user's Documents folder (XDG_DOCUMENTS_DIR, else ~/Documents).
    static std::filesystem::path userDocumentsFolder();

    FileStorageService(UserDefaults& defaults, std::filesystem::path documentsFolder,
                       CalendarContext calendar = CalendarContext::system());
    FileStorageService(const FileStorageService&) = delete;
    FileStorageService& operator=(const FileStorageService&) = delete;

    // The folder the stored bookmark resolves to, else Documents/Tandro (not
    // created here). A bookmark whose folder was replaced at the same path is
    // renewed for that folder; one that no longer resolves stays stored.
    std::filesystem::path rootURL() const;

    // Creates the root with missing parents, private to the user (0700, or
    // stricter by the umask); folders that exist keep their mode. Failures are
    // ignored.
    void ensureRootExists() const;

    // Makes `folder` the root from the next `rootURL` on. Nothing changes when
    // the folder cannot be bookmarked (for example, it does not exist).
    void setMasterFolder(const std::filesystem::path& folder) const;

    // Creates a new, empty folder directly in the root named "<yyyy-MM-dd> — <title>"
    // ("/" and ":" in the title become "-", blanks around it are dropped). When
    // that name is taken, " (2)", " (3)", ... is added; a title too long for a
    // file name is cut at a character boundary. Creates a missing root. The
    // folder, like a root made here, is private to the user.
    // Throws std::filesystem::filesystem_error when no folder can be created.
    std::filesystem::path createMeetingFolder(const QString& title) const;

    // The root's visible sub-folders, newest creation first (folders whose
    // creation time cannot be read last). A meeting folder's creation time is
    // the start stored in its "metadata.json", else the folder's birth time,
    // else its modification time. Empty when the root cannot be listed.
    std::vector<std::filesystem::path> listMeetingFolders() const;
    // The same for only the folders `keep` accepts; `keep` is asked before
    // any file of a folder is read, so the others cost no read.
    std::vector<std::filesystem::path> listMeetingFolders(
        const std::function<bool(const std::filesystem::path&)>& keep) const;

    // A meeting folder of the listing with the meeting its "metadata.json" holds.
    struct ListedFolder {
        std::filesystem::path path;
        // Decoded with the listing's calendar, its status left to the caller;
        // nothing when the file is missing, unreadable or no JSON object.
        std::optional<Meeting> stored;
    };
    // The folders of `listMeetingFolders`, in the same order, each with its
    // stored meeting decoded with `calendar`: every "metadata.json" is read
    // and parsed once, for the order and the meeting alike.
    std::vector<ListedFolder> listStoredMeetings(const CalendarContext& calendar) const;

    // Adds `text` to the folder's "transcript.md", after a blank line when the
    // file already has content; atomic and exclusive under `liveTranscriptLock`.
    // Content that cannot be read as UTF-8 is kept byte for byte; when the file
    // exists but cannot be read at all, nothing is written. Reports nothing.
    void appendTranscript(const QString& text, const std::filesystem::path& folder);

    // Writes the meeting's "metadata.json" atomically into its existing folder.
    // A file already there is updated, not replaced: keys this version does not
    // know stay, and so does a field stored in a form the loader cannot read
    // unless the meeting changed it since `before` (since the file's own
    // content when `before` is not given). A file that is no JSON object is
    // kept aside as "metadata.json.unreadable" ("-2", ...) first. Throws
    // std::system_error (or std::filesystem::filesystem_error) on failure,
    // also when a file that exists cannot be read or kept aside; nothing is
    // written then.
    void writeMetadata(const Meeting& meeting, const std::optional<Meeting>& before = std::nullopt) const;

    // Serialises the read-modify-write of live transcript appends.
    std::mutex liveTranscriptLock;

private:
    // The listing behind the public ones: decodes the stored meetings when
    // `calendar` is given, else reads only their start.
    std::vector<ListedFolder> listFolders(const std::function<bool(const std::filesystem::path&)>& keep,
                                          const CalendarContext* calendar) const;

    UserDefaults& defaults_;
    std::filesystem::path documentsFolder_;
    CalendarContext calendar_;
};

// The cleaned title part of a meeting folder's name: "/", ":" (and NUL) become
// "-" and blanks and line breaks at both ends are removed.
QString cleanedFolderTitle(const QString& title);

// `name` cut to at most `maxBytes` bytes of UTF-8 without splitting a character
// (a user-perceived character, so accents stay with their letters).
QString truncatedToUtf8Bytes(const QString& name, std::size_t maxBytes);

}  // namespace tandro
