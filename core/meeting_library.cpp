#include "core/meeting_library.h"


#include <array>
#include <system_error>

#include "core/file_storage_service.h"
#include "core/metadata_payload.h"
#include "core/utf8_text.h"
#include "platform/console/console_log.h"
#include "platform/files/atomic_file.h"
#include "platform/main_actor/thread_hand_off.h"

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
    : QObject(parent), storage_(storage), calendar_(std::move(calendar)),
      transcriptSearch_(std::make_unique<TranscriptSearch>()) {
    connect(transcriptSearch_.get(), &TranscriptSearch::finished, this,
            [this](const QString& query, const QSet<QUuid>& matches) {
                if (query != searchText_) return;
                transcriptMatches_ = matches;
                transcriptMatchesQuery_ = query;
                emit searchResultsChanged();
            });
    saveQueue_.setMaxThreadCount(1);
    saveQueue_.setExpiryTimeout(-1);
}

MeetingLibrary::~MeetingLibrary() {
    waitForPool(saveQueue_);
}

void MeetingLibrary::setMeetings(QList<Meeting> meetings) {
    meetings_ = std::move(meetings);
    // Matches found so far stay shown while the search runs again over the new list.
    if (!searchText_.isEmpty()) startTranscriptSearch();
    emit meetingsChanged();
}

void MeetingLibrary::setSelectedMeeting(std::optional<Meeting> meeting) {
    selectedMeeting_ = std::move(meeting);
    emit selectedMeetingChanged();
}

void MeetingLibrary::setSearchText(const QString& text) {
    searchText_ = text;
    if (searchText_.isEmpty()) {
        transcriptSearch_->cancel();
    } else {
        startTranscriptSearch();
    }
    emit searchTextChanged();
}

bool MeetingLibrary::matchesMetadata(const Meeting& meeting) const {
    if (containsIgnoringCase(meeting.title, searchText_)) return true;
    // The names are searched as one blank-separated text; only a text with a
    // blank can span two names, so the joined copy is made only then.
    const bool spansNames = searchText_.contains(u' ');
    const auto inList = [&](const QStringList& names) {
        if (names.isEmpty()) return false;
        if (spansNames) return containsIgnoringCase(names.join(u' '), searchText_);
        for (const QString& name : names) {
            if (containsIgnoringCase(name, searchText_)) return true;
        }
        return false;
    };
    return inList(meeting.attendees) || inList(meeting.tags);
}

void MeetingLibrary::startTranscriptSearch() {
    std::vector<TranscriptSearch::Candidate> candidates;
    candidates.reserve(static_cast<std::size_t>(meetings_.size()));
    metadataMatches_.assign(static_cast<std::size_t>(meetings_.size()), false);
    metadataMatchesQuery_ = searchText_;
    for (qsizetype i = 0; i < meetings_.size(); ++i) {
        const Meeting& meeting = meetings_[i];
        if (matchesMetadata(meeting)) {
            metadataMatches_[static_cast<std::size_t>(i)] = true;
        } else {
            candidates.push_back({meeting.id, meeting.folderURL});
        }
    }
    transcriptSearch_->search(searchText_, std::move(candidates));
}

bool MeetingLibrary::isSearchingTranscripts() const { return transcriptSearch_->isSearching(); }

void MeetingLibrary::loadMeetings() {
    const std::vector<fs::path> folders = storage_.listMeetingFolders();
    QList<Meeting> loaded;
    loaded.reserve(static_cast<qsizetype>(folders.size()));
    for (const fs::path& folder : folders) {
        if (auto meeting = loadMeeting(folder)) loaded.append(std::move(*meeting));
    }
    setMeetings(std::move(loaded));
    if (!selectedMeeting_ && !meetings_.isEmpty()) setSelectedMeeting(meetings_.first());
}

std::optional<Meeting> MeetingLibrary::loadMeeting(const fs::path& folder) const {
    // An old meeting's files may never be written again: copies that writers
    // killed mid-write left behind go when the meeting is listed.
    removeAtomicWriteLeftovers(folder, {"metadata.json", "transcript.md", "summary.md", "waveform.json"});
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
    QList<Meeting> matches;
    matches.reserve(matchCount());
    forEachMatch([&](const Meeting& meeting) { matches.append(meeting); });
    return matches;
}

qsizetype MeetingLibrary::matchCount() const {
    qsizetype count = 0;
    forEachMatch([&count](const Meeting&) { ++count; });
    return count;
}

void MeetingLibrary::forEachMatch(const std::function<void(const Meeting&)>& visit) const {
    if (searchText_.isEmpty()) {
        for (const Meeting& meeting : meetings_) visit(meeting);
        return;
    }
    // Transcript matches count only when they were found for this very text.
    const bool transcripts = transcriptMatchesQuery_ == searchText_;
    // The metadata matches worked out when the text or the list last changed.
    const bool known = metadataMatchesQuery_ == searchText_ &&
                       metadataMatches_.size() == static_cast<std::size_t>(meetings_.size());
    for (qsizetype i = 0; i < meetings_.size(); ++i) {
        const Meeting& meeting = meetings_[i];
        const bool metadata = known ? metadataMatches_[static_cast<std::size_t>(i)] : matchesMetadata(meeting);
        if (metadata || (transcripts && transcriptMatches_.contains(meeting.id))) visit(meeting);
    }
}

QList<DayGroup> MeetingLibrary::groupedMeetings() const {
    std::array<DayGroup, 4> groups = {{{QStringLiteral("Today"), {}},
                                       {QStringLiteral("Yesterday"), {}},
                                       {QStringLiteral("This Week"), {}},
                                       {QStringLiteral("Earlier"), {}}}};
    const CalendarContext calendar = calendar_.snapshot();
    const auto now = calendar.now();
    const QDate today = calendar.day(now);
    // The matches go straight into their groups: one copy of each, however
    // large the library. A meeting is no cheap value to move, so the list
    // that takes most of them is made large enough at once.
    groups[3].meetings.reserve(matchCount());
    forEachMatch([&](const Meeting& meeting) {
        // More than eight days back is "Earlier" in every time zone (a day
        // lasts at most 25 hours), without the costly conversion to a
        // calendar date; that is most of a large library.
        if (meeting.date < now - std::chrono::hours(8 * 25)) {
            groups[3].meetings.append(meeting);
            return;
        }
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
    });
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

void MeetingLibrary::updateMeeting(const Meeting& given) {
    // `given` may be an entry of `meetings_` or the selection, both replaced
    // below: work on a copy.
    const Meeting meeting = given;
    std::optional<Meeting> before;
    const qsizetype index = meetings_.indexOf(meeting);  // the first entry with the same id
    if (index >= 0) {
        before = meetings_[index];
        QList<Meeting> updated = meetings_;
        updated[index] = meeting;
        setMeetings(std::move(updated));
    }
    if (selectedMeeting_ && *selectedMeeting_ == meeting) setSelectedMeeting(meeting);

    FileStorageService* storage = &storage_;
    startInPool(saveQueue_, [storage, copy = meeting, before = std::move(before)] {
        try {
            storage->writeMetadata(copy, before);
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

void MeetingLibrary::deleteMeeting(const Meeting& given) {
    // `given` may live in the list or the selection replaced below.
    const Meeting meeting = given;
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
    waitForPool(saveQueue_);
}

}  // namespace tandro
