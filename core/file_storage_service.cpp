#include "core/file_storage_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "core/metadata_payload.h"
#include "core/stored_date_format.h"
#include "core/utf8_text.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/files/atomic_file.h"
#include "platform/files/folder_bookmark.h"
#include "platform/files/unreadable_file.h"
#include "platform/files/user_folders.h"

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultRootName[] = "Tandro";
constexpr char kTranscriptFileName[] = "transcript.md";
constexpr char kMetadataFileName[] = "metadata.json";
// Separator between date and title in a meeting folder's name: blank, em dash, blank.
const QString kNameSeparator = QStringLiteral(" \u2014 ");
// Longest file name (in bytes) that Linux file systems accept.
constexpr std::size_t kMaxNameBytes = 255;
// Names tried for one folder before giving up: the plain name and the suffixed ones.
constexpr int kMaxNameAttempts = 10000;

struct FileTimes {
    std::optional<std::int64_t> created;   // nanoseconds since 1970
    std::optional<std::int64_t> modified;  // nanoseconds since 1970
};

// The birth time where the file system records it, else the last modification.
FileTimes fileTimes(const fs::path& path) {
    FileTimes times;
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &info) != 0) {
        return times;
    }
    const auto nanoseconds = [](const struct statx_timestamp& stamp) {
        return static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
    };
    if (info.stx_mask & STATX_MTIME) times.modified = nanoseconds(info.stx_mtime);
    times.created = (info.stx_mask & STATX_BTIME) ? std::optional(nanoseconds(info.stx_btime)) : times.modified;
    return times;
}

// When a meeting folder was created, for the order of the listing. A copy, a
// restore from backup or a move to another disk gives every folder a new birth
// time; the meeting's start stored in its metadata survives them, so it counts
// first. With `calendar` the stored meeting is decoded into `stored` from the
// same read and parse.
FileTimes creationTimes(const fs::path& folder, const QTimeZone& zone, const CalendarContext* calendar,
                        std::optional<Meeting>& stored) {
    FileTimes times = fileTimes(folder);
    std::error_code ignored;
    if (const auto bytes = readWholeFile(folder / kMetadataFileName, ignored, MetadataPayload::kMaxFileBytes)) {
        std::optional<Meeting::Date> start;
        if (calendar) {
            stored = MetadataPayload::decodeMeeting(*bytes, folder, *calendar, &start);
        } else {
            start = MetadataPayload::storedStart(*bytes, zone);
        }
        if (start) {
            times.created = std::chrono::duration_cast<std::chrono::nanoseconds>(start->time_since_epoch()).count();
        }
    }
    return times;
}

QString withSuffix(const QString& base, int attempt) {
    return attempt == 1 ? base : base + QStringLiteral(" (%1)").arg(attempt);
}

}  // namespace

QString cleanedFolderTitle(const QString& title) {
    QString cleaned = title;
    cleaned.replace(u'/', u'-');
    cleaned.replace(u':', u'-');
    // A file name cannot hold a NUL character; the name would silently end there.
    cleaned.replace(QChar(u'\0'), u'-');
    return cleaned.trimmed();
}

QString truncatedToUtf8Bytes(const QString& name, std::size_t maxBytes) {
    if (static_cast<std::size_t>(name.toUtf8().size()) <= maxBytes) return name;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, name);
    qsizetype cut = 0;
    std::size_t bytes = 0;
    for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
        const auto added = static_cast<std::size_t>(QStringView(name).mid(cut, next - cut).toUtf8().size());
        if (bytes + added > maxBytes) break;
        bytes += added;
        cut = next;
    }
    return name.left(cut);
}

FileStorageService& FileStorageService::shared() {
    static FileStorageService service(UserDefaults::standard(), userDocumentsFolder());
    return service;
}

fs::path FileStorageService::userDocumentsFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) documents = QDir::homePath() + QStringLiteral("/Documents");
    return fs::path(documents.toStdString());
}

FileStorageService::FileStorageService(UserDefaults& defaults, fs::path documentsFolder, CalendarContext calendar)
    : defaults_(defaults), documentsFolder_(std::move(documentsFolder)), calendar_(std::move(calendar)) {}

fs::path FileStorageService::rootURL() const {
    if (const auto data = defaults_.dataValue(kMasterFolderBookmarkKey)) {
        if (const auto bookmark = FolderBookmark::fromData(*data)) {
            if (const auto resolution = bookmark->resolve()) {
                if (resolution->stale) {
                    // The path now names another folder (recreated, or its volume
                    // mounted anew): keep following the path the user chose.
                    if (const auto renewed = FolderBookmark::create(resolution->folder)) {
                        defaults_.setData(kMasterFolderBookmarkKey, renewed->data());
                    }
                }
                return resolution->folder;
            }
        }
    }
    return documentsFolder_ / kDefaultRootName;
}

void FileStorageService::ensureRootExists() const {
    // Meeting titles are private: a root made here is the user's alone. A
    // folder the user chose and that exists keeps its mode.
    createPrivateFolders(rootURL());
}

void FileStorageService::setMasterFolder(const fs::path& folder) const {
    const auto bookmark = FolderBookmark::create(folder);
    if (!bookmark) return;
    defaults_.setData(kMasterFolderBookmarkKey, bookmark->data());
}

fs::path FileStorageService::createMeetingFolder(const QString& title) const {
    const fs::path root = rootURL();
    createPrivateFolders(root);  // a failure shows in the folder's own creation

    const QString prefix = stored_date_format::dateText(calendar_.now(), calendar_.timeZone()) + kNameSeparator;
    const QString cleaned = cleanedFolderTitle(title);
    const auto prefixBytes = static_cast<std::size_t>(prefix.toUtf8().size());

    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const auto suffixBytes = static_cast<std::size_t>(withSuffix(QString(), attempt).toUtf8().size());
        const QString name =
            withSuffix(prefix + truncatedToUtf8Bytes(cleaned, kMaxNameBytes - prefixBytes - suffixBytes), attempt);
        const fs::path folder = root / name.toStdString();
        // mkdir fails on an existing entry, so an earlier meeting's folder is never reused.
        // The folder holds the recording, transcript and notes: the user's alone.
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) {
            throw fs::filesystem_error("cannot create meeting folder", folder,
                                       std::error_code(errno, std::generic_category()));
        }
    }
    throw fs::filesystem_error("no free name for meeting folder", root / (prefix + cleaned).toStdString(),
                               std::make_error_code(std::errc::file_exists));
}

std::vector<fs::path> FileStorageService::listMeetingFolders() const {
    return listMeetingFolders([](const fs::path&) { return true; });
}

std::vector<fs::path> FileStorageService::listMeetingFolders(const std::function<bool(const fs::path&)>& keep) const {
    std::vector<ListedFolder> listed = listFolders(keep, nullptr);
    std::vector<fs::path> folders;
    folders.reserve(listed.size());
    for (ListedFolder& folder : listed) folders.push_back(std::move(folder.path));
    return folders;
}

std::vector<FileStorageService::ListedFolder> FileStorageService::listStoredMeetings(
    const CalendarContext& calendar) const {
    return listFolders([](const fs::path&) { return true; }, &calendar);
}

std::vector<FileStorageService::ListedFolder> FileStorageService::listFolders(
    const std::function<bool(const fs::path&)>& keep, const CalendarContext* calendar) const {
    struct Entry {
        ListedFolder folder;
        FileTimes times;
    };
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(rootURL(), error);
    if (error) return {};
    // Asking the system for the zone per folder costs more than the folder.
    const QTimeZone zone = calendar ? calendar->timeZone() : calendar_.timeZone();
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code typeError;
        if (!entry.is_directory(typeError) || typeError) continue;
        if (!keep(entry.path())) continue;
        Entry listed{{entry.path(), std::nullopt}, {}};
        listed.times = creationTimes(entry.path(), zone, calendar, listed.folder.stored);
        entries.push_back(std::move(listed));
    }
    // Newest first; an unknown creation time counts as the most distant past.
    // Folders made within the same clock tick share a birth time; their
    // modification times then tell them apart.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.times.created != b.times.created) {
            if (!a.times.created) return false;
            if (!b.times.created) return true;
            return *a.times.created > *b.times.created;
        }
        return a.times.modified.value_or(INT64_MIN) > b.times.modified.value_or(INT64_MIN);
    });
    std::vector<ListedFolder> folders;
    folders.reserve(entries.size());
    for (Entry& entry : entries) folders.push_back(std::move(entry.folder));
    return folders;
}

void FileStorageService::appendTranscript(const QString& text, const fs::path& folder) {
    std::lock_guard lock(liveTranscriptLock);
    const fs::path file = folder / kTranscriptFileName;
    std::error_code readError;
    std::optional<std::string> content = readWholeFile(file, readError);
    if (!content) {
        if (readError != std::errc::no_such_file_or_directory) {
            // Writing now would replace a transcript that is there but unreadable.
            consoleLog("Storage", "transcript not readable, block dropped: " + file.string() + ": " +
                                      readError.message());
            return;
        }
        content.emplace();
    }
    // Content that is not UTF-8 stays as it is; the new block goes after it.
    const QByteArray block = text.toUtf8();
    if (!content->empty()) content->append("\n\n");
    content->append(block.constData(), static_cast<std::size_t>(block.size()));
    try {
        writeFileAtomically(file, *content);
    } catch (const std::exception& failure) {
        consoleLog("Storage", std::string("transcript block not written: ") + failure.what());
    }
}

void FileStorageService::writeMetadata(const Meeting& meeting, const std::optional<Meeting>& before) const {
    const QTimeZone zone = calendar_.timeZone();
    const QString version = QCoreApplication::applicationVersion();
    const fs::path file = meeting.folderURL / kMetadataFileName;

    std::error_code readError;
    std::optional<std::string> stored = readWholeFile(file, readError, MetadataPayload::kMaxFileBytes);
    if (!stored && readError != std::errc::no_such_file_or_directory) {
        throw std::system_error(readError, "cannot read " + file.string());
    }
    if (stored && !MetadataPayload::isStoredObject(*stored)) {
        // Damaged (cut short, not JSON, too long or nested too deeply): the
        // loader could use none of it, but the user may still recover it by
        // hand. Throws, writing nothing, when it cannot be kept.
        if (const auto kept = keepUnreadableFileAside(file)) {
            consoleLog("Storage", "kept unreadable metadata as " + kept->string());
        }
        stored.reset();
    }
    if (!stored) {
        writeFileAtomically(file, MetadataPayload::fromMeeting(meeting, zone, version).encoded());
        return;
    }
    // The fields as the caller last had them: what the update left alone is
    // what may stay as stored.
    const std::optional<Meeting> baseline =
        before ? before : MetadataPayload::decodeMeeting(*stored, meeting.folderURL, calendar_);
    const MetadataPayload payload = MetadataPayload::fromMeeting(meeting, zone, version);
    const MetadataPayload previous = MetadataPayload::fromMeeting(baseline ? *baseline : meeting, zone, version);
    writeFileAtomically(file, payload.encodedOver(*stored, previous, zone));
}

}  // namespace tandro
