#include "core/meeting_library.h"


#include <array>
#include <system_error>

#include "core/file_storage_service.h"
#include "core/metadata_payload.h"
#include "core/utf8_text.h"
#include "platform/console/console_log.h"

namespace tandro {

namespace fs = std::filesystem;

namespace {

bool fileExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Compares with Unicode case folding, without making a lower-cased copy of a
// long transcript.
bool containsIgnoringCase(const QString& haystack, const QString& needle) {
    return haystack.contains(needle, Qt::CaseInsensitive);
}

}  // namespace

MeetingLibrary& MeetingLibrary::shared() {
    static auto* library = new MeetingLibrary(FileStorageService::shared());  // lives as long as the process
    return *library;
}

MeetingLibrary::MeetingLibrary(FileStorageService& storage, CalendarContext calendar, QObject* parent)
    : QObject(parent), storage_(storage), calendar_(std::move(calendar)) {
    saveQueue_.setMaxThreadCount(1);
    saveQueue_.setExpiryTimeout(-1);
}

MeetingLibrary::~MeetingLibrary() {
    saveQueue_.waitForDone();
}

void MeetingLibrary::setMeetings(QList<Meeting> meetings) {
    meetings_ = std::move(meetings);
    emit meetingsChanged();
}

void MeetingLibrary::setSelectedMeeting(std::optional<Meeting> meeting) {
    selectedMeeting_ = std::move(meeting);
    emit selectedMeetingChanged();
}

void MeetingLibrary::setSearchText(const QString& text) {
    searchText_ = text;
    emit searchTextChanged();
}

void MeetingLibrary::loadMeetings() {
    QList<Meeting> loaded;
    for (const fs::path& folder : storage_.listMeetingFolders()) {
        if (auto meeting = loadMeeting(folder)) loaded.append(std::move(*meeting));
    }
    setMeetings(std::move(loaded));
    if (!selectedMeeting_ && !meetings_.isEmpty()) setSelectedMeeting(meetings_.first());
}

std::optional<Meeting> MeetingLibrary::loadMeeting(const fs::path& folder) const {
    const fs::path metadataFile = folder / "metadata.json";
    if (!fileExists(folder / "audio.m4a") && !fileExists(metadataFile)) return std::nullopt;

    std::error_code readError;
    if (const auto bytes = readWholeFile(metadataFile, readError)) {
        if (auto meeting = MetadataPayload::decodeMeeting(*bytes, folder, calendar_)) {
            meeting->status = inferStatus(folder);
            // A meeting whose transcription failed has no transcript either: the stored reason
            // tells it apart from one still waiting for its transcript.
            if (meeting->status == MeetingStatus::transcribing && !meeting->failureReason.isEmpty()) {
                meeting->status = MeetingStatus::failed;
            }
            return meeting;
        }
    }

    // No usable metadata: the folder still holds a recording worth listing.
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = QString::fromStdString(folder.filename().string());
    meeting.date = calendar_.now();
    meeting.durationSeconds = 0;
    meeting.folderURL = folder;
    meeting.status = inferStatus(folder);
    meeting.transcriptionModel = QString::fromLatin1(kDefaultTranscriptionModel);
    meeting.llmModel = QString::fromLatin1(kDefaultLLMModel);
    return meeting;
}

MeetingStatus MeetingLibrary::inferStatus(const fs::path& folder) {
    if (!fileExists(folder / "transcript.md")) return MeetingStatus::transcribing;
    if (!fileExists(folder / "summary.md")) return MeetingStatus::summarizing;
    return MeetingStatus::ready;
}

QList<Meeting> MeetingLibrary::filteredMeetings() const {
    if (searchText_.isEmpty()) return meetings_;
    const QString& query = searchText_;
    QList<Meeting> matches;
    for (const Meeting& meeting : meetings_) {
        bool found = containsIgnoringCase(meeting.title, query) ||
                     containsIgnoringCase(meeting.attendees.join(u' '), query) ||
                     containsIgnoringCase(meeting.tags.join(u' '), query);
        if (!found) {
            const auto transcript = readUtf8TextFile(meeting.folderURL / "transcript.md");
            found = transcript && containsIgnoringCase(*transcript, query);
        }
        if (found) matches.append(meeting);
    }
    return matches;
}

QList<DayGroup> MeetingLibrary::groupedMeetings() const {
    std::array<DayGroup, 4> groups = {{{QStringLiteral("Today"), {}},
                                       {QStringLiteral("Yesterday"), {}},
                                       {QStringLiteral("This Week"), {}},
                                       {QStringLiteral("Earlier"), {}}}};
    const CalendarContext calendar = calendar_.snapshot();
    const auto now = calendar.now();
    const QDate today = calendar.day(now);
    for (const Meeting& meeting : filteredMeetings()) {
        const QDate day = calendar.day(meeting.date);
        std::size_t group = 3;
        if (day == today) {
            group = 0;
        } else if (day == today.addDays(-1)) {
            group = 1;
        } else if (calendar.wholeDaysBetween(meeting.date, now) <= 6) {
            group = 2;
        }
        groups[group].meetings.append(meeting);
    }
    QList<DayGroup> result;
    for (DayGroup& group : groups) {
        if (!group.meetings.isEmpty()) result.append(std::move(group));
    }
    return result;
}

void MeetingLibrary::addMeeting(const Meeting& meeting) {
    QList<Meeting> updated = meetings_;
    updated.prepend(meeting);
    setMeetings(std::move(updated));
    setSelectedMeeting(meeting);
}

void MeetingLibrary::updateMeeting(const Meeting& meeting) {
    const qsizetype index = meetings_.indexOf(meeting);  // the first entry with the same id
    if (index >= 0) {
        QList<Meeting> updated = meetings_;
        updated[index] = meeting;
        setMeetings(std::move(updated));
    }
    if (selectedMeeting_ && *selectedMeeting_ == meeting) setSelectedMeeting(meeting);

    FileStorageService* storage = &storage_;
    saveQueue_.start([storage, copy = meeting] {
        try {
            storage->writeMetadata(copy);
        } catch (const std::exception& failure) {
            consoleLog("Storage", std::string("metadata not saved: ") + failure.what());
        }
    });
}

void MeetingLibrary::changeMeeting(const Meeting& meeting, const std::function<void(Meeting&)>& change) {
    Meeting updated = meeting;
    for (const Meeting& listed : meetings_) {
        if (listed == meeting) {
            updated = listed;
            break;
        }
    }
    change(updated);
    updateMeeting(updated);
}

void MeetingLibrary::deleteMeeting(const Meeting& meeting) {
    if (!meeting.folderURL.empty()) {
        std::error_code ignored;
        fs::remove_all(meeting.folderURL, ignored);
    }
    QList<Meeting> remaining = meetings_;
    remaining.removeAll(meeting);  // every entry with the same id
    setMeetings(std::move(remaining));
    if (selectedMeeting_ && *selectedMeeting_ == meeting) {
        setSelectedMeeting(meetings_.isEmpty() ? std::nullopt : std::optional<Meeting>(meetings_.first()));
    }
}

void MeetingLibrary::waitForPendingSaves() {
    saveQueue_.waitForDone();
}

}  // namespace tandro
