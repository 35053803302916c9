#include "core/meeting_library.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/file_storage_service.h"
#include "core/meeting_file_problem.h"
#include "core/metadata_payload.h"
#include "core/recording_stop_reason.h"
#include "core/utf8_text.h"
#include "platform/console/console_log.h"
#include "platform/files/atomic_file.h"
#include "platform/files/unreadable_file.h"
#include "platform/main_actor/thread_hand_off.h"

namespace tandro {

namespace fs = std::filesystem;

namespace {

bool fileExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Why the files of `folder` cannot be reached (the folder cannot be entered);
// no error when they can, or when the folder is gone.
std::error_code entryError(const fs::path& folder) {
    struct stat info {};
    if (::stat((folder / "metadata.json").c_str(), &info) == 0) return {};
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {};
    return std::error_code(error, std::generic_category());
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
                transcriptsAnswered_ = true;
                heldRows_.clear();
                emit searchResultsChanged();
            });
    saveQueue_.setMaxThreadCount(1);
    saveQueue_.setExpiryTimeout(-1);
}

MeetingLibrary::~MeetingLibrary() {
    waitForPool(saveQueue_);
}

// The list is shared with the sidebar's model and the transcript search:
// outside const functions it is read through const access only, since any
// other access would first copy every meeting (copy on write).
void MeetingLibrary::setMeetings(QList<Meeting> meetings) {
    // The rows listed so far stay listed while the search runs again over the new list.
    QSet<QUuid> listed;
    if (!searchText_.isEmpty()) forEachMatch([&](qsizetype i) { listed.insert(meetings_[i].id); });
    meetings_ = std::move(meetings);
    searchIndex_.reset();
    if (!searchText_.isEmpty()) {
        heldRows_.assign(static_cast<std::size_t>(meetings_.size()), false);
        for (qsizetype i = 0; i < meetings_.size(); ++i) {
            heldRows_[static_cast<std::size_t>(i)] = listed.contains(meetings_[i].id);
        }
        startTranscriptSearch();
    }
    emit meetingsChanged();
}

void MeetingLibrary::setSelectedMeeting(std::optional<Meeting> meeting) {
    selectedMeeting_ = std::move(meeting);
    emit selectedMeetingChanged();
}

void MeetingLibrary::setSearchText(const QString& text) {
    if (text.isEmpty()) {
        heldRows_.clear();
        searchText_ = text;
        transcriptSearch_->cancel();
        emit searchTextChanged();
        return;
    }
    // A text that only adds to the one before or only takes from it keeps
    // every row listed now until its own search has answered: typed on, a row
    // may still match and leaves only once the search says it does not;
    // taken from, every row listed matches the shorter text too. An unrelated
    // text (typed over, pasted) tells nothing about them.
    const QByteArray before = TranscriptSearch::fold(searchText_);
    const QByteArray after = TranscriptSearch::fold(text);
    std::vector<bool> listed(static_cast<std::size_t>(meetings_.size()), false);
    if (after.contains(before) || before.contains(after)) {
        forEachMatch([&](qsizetype i) { listed[static_cast<std::size_t>(i)] = true; });
    }
    heldRows_ = std::move(listed);
    searchText_ = text;
    startTranscriptSearch();
    emit searchTextChanged();
}

void MeetingLibrary::startTranscriptSearch() {
    if (!searchIndex_) searchIndex_.emplace(meetings_);
    transcriptsAnswered_ = false;
    transcriptMatches_.clear();
    const QByteArray query = TranscriptSearch::fold(searchText_);
    const auto count = static_cast<std::size_t>(meetings_.size());
    std::vector<std::uint32_t> candidates;
    metadataMatches_.assign(count, false);
    metadataMatchesQuery_ = searchText_;
    for (std::size_t i = 0; i < count; ++i) {
        if (searchIndex_->matchesMetadata(i, query)) {
            metadataMatches_[i] = true;
        } else {
            candidates.push_back(static_cast<std::uint32_t>(i));
        }
    }
    transcriptSearch_->search(searchText_, meetings_, std::move(candidates));
}

bool MeetingLibrary::isSearchingTranscripts() const { return transcriptSearch_->isSearching(); }

void MeetingLibrary::loadMeetings() {
    // One time zone and locale for the whole library: asking the system for
    // them per folder costs more than reading the folder.
    const CalendarContext calendar = calendar_.snapshot();
    // The listing reads each metadata file for the order anyway: its meeting
    // comes from that one read.
    std::vector<FileStorageService::ListedFolder> folders = storage_.listStoredMeetings(calendar);
    QList<Meeting> loaded;
    loaded.reserve(static_cast<qsizetype>(folders.size()));
    for (FileStorageService::ListedFolder& folder : folders) {
        if (auto meeting = loadMeeting(folder.path, calendar, std::move(folder.stored), /*metadataRead=*/true)) {
            loaded.append(std::move(*meeting));
        }
    }
    setMeetings(std::move(loaded));
    if (!selectedMeeting_ && !meetings_.isEmpty()) setSelectedMeeting(meetings_.constFirst());
}

std::optional<Meeting> MeetingLibrary::loadMeeting(const fs::path& folder) const {
    return loadMeeting(folder, calendar_, std::nullopt, /*metadataRead=*/false);
}

std::optional<Meeting> MeetingLibrary::loadMeeting(const fs::path& folder, const CalendarContext& calendar,
                                                   std::optional<Meeting> stored, bool metadataRead) const {
    // An old meeting's files may never be written again: copies that writers
    // killed mid-write left behind go when the meeting is listed, the notes
    // streamed so far too. The same listing tells which of the meeting's files
    // are there; a folder that may be entered but not listed is asked file by
    // file.
    const std::optional<FolderEntries> entries = listFolderRemovingLeftovers(
        folder, {"metadata.json", "transcript.md", "summary.md", "waveform.json", ".summary.md.partial"});
    if (!entries) {
        // Neither listed nor entered: none of its files can be told, and the
        // folder is listed so that it does not vanish unseen.
        if (const std::error_code error = entryError(folder)) {
            consoleLog("Library", "cannot open the meeting folder " + folder.string() + ": " + error.message());
            Meeting meeting = withoutMetadata(folder, calendar);
            meeting.status = MeetingStatus::failed;
            meeting.fileProblem = meeting_file_problem::folderUnopened(error);
            return meeting;
        }
    }
    const auto has = [&](const char* name) { return entries ? entries->contains(name) : fileExists(folder / name); };
    if (!has("audio.m4a") && !has("metadata.json")) return std::nullopt;

    // Files kept aside since they could not be read stay named in the notice
    // until the user has dealt with them.
    QString keptFiles;
    for (const auto& [name, what] : {std::pair{"metadata.json", "details"}, std::pair{"transcript.md", "transcript"}}) {
        // The latest copy kept is the one the notice names: the earlier ones
        // were named when they were kept.
        // A kept copy of a link to nothing (a dangling transcript.md) is a dangling link itself.
        const int latest = entries ? std::max(latestUnreadableFileNumber(name, entries->names),
                                              latestUnreadableFileNumber(name, entries->danglingLinks))
                                   : latestUnreadableFileNumber(folder / name);
        if (latest > 0) {
            const std::string kept = unreadableFileName(name, latest).filename().string();
            keptFiles = meeting_file_problem::added(
                keptFiles, meeting_file_problem::keptAside(QString::fromLatin1(what), QString::fromStdString(kept)));
        }
    }

    // So do chunks of the recording kept aside because their audio could not be merged.
    if (entries) {
        std::vector<std::string> keptChunks;
        for (const std::string& name : entries->names) {
            const std::size_t end = name.find(".m4a.unreadable");
            if (name.rfind("chunk_", 0) != 0 || end == std::string::npos) continue;
            if (unreadableFileNumber(name.substr(0, end + 4), name)) keptChunks.push_back(name);
        }
        std::sort(keptChunks.begin(), keptChunks.end());
        for (const std::string& kept : keptChunks) {
            const QString chunk = QString::fromStdString(kept.substr(0, kept.find(".m4a.unreadable") + 4));
            keptFiles = meeting_file_problem::added(
                keptFiles, meeting_file_problem::recordingChunkKeptAside(chunk + QStringLiteral(" could not be read"),
                                                                         QString::fromStdString(kept)));
        }
    }

    // The listing at launch has read the metadata already.
    std::error_code readError;
    const auto bytes = !metadataRead && has("metadata.json")
                           ? readWholeFile(folder / "metadata.json", readError, MetadataPayload::kMaxFileBytes)
                           : std::nullopt;
    if (bytes || stored) {
        if (auto meeting = bytes ? MetadataPayload::decodeMeeting(*bytes, folder, calendar) : std::move(stored)) {
            meeting->status = statusOf(has);
            // A meeting whose transcription failed has no transcript either: the stored reason
            // tells it apart from one still waiting for its transcript (a recording that only
            // ended early still waits for it).
            if (meeting->status == MeetingStatus::transcribing && !meeting->failureReason.isEmpty() &&
                !isRecordingStopReason(meeting->failureReason)) {
                meeting->status = MeetingStatus::failed;
            }
            // Details of the wrong type were named by the decoding.
            meeting->fileProblem = meeting_file_problem::added(meeting->fileProblem, keptFiles);
            return meeting;
        }
    }

    // No usable metadata: the folder still holds a recording worth listing.
    Meeting meeting = withoutMetadata(folder, calendar);
    meeting.status = statusOf(has);
    if (has("metadata.json")) {
        consoleLog("Library",
                   "the metadata of " + folder.string() + " could not be read; listed under its folder's name");
        meeting.fileProblem = meeting_file_problem::metadataDamaged();
    }
    meeting.fileProblem = meeting_file_problem::added(meeting.fileProblem, keptFiles);
    return meeting;
}

Meeting MeetingLibrary::withoutMetadata(const fs::path& folder, const CalendarContext& calendar) {
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = QString::fromStdString(folder.filename().string());
    meeting.date = calendar.now();
    meeting.durationSeconds = 0;
    meeting.folderURL = folder;
    meeting.status = MeetingStatus::transcribing;
    meeting.transcriptionModel = QString::fromLatin1(kDefaultTranscriptionModel);
    meeting.llmModel = QString::fromLatin1(kDefaultLLMModel);
    return meeting;
}

MeetingStatus MeetingLibrary::inferStatus(const fs::path& folder) {
    return statusOf([&](const char* name) { return fileExists(folder / name); });
}

MeetingStatus MeetingLibrary::statusOf(const std::function<bool(const char*)>& has) {
    if (!has("transcript.md")) return MeetingStatus::transcribing;
    if (!has("summary.md")) return MeetingStatus::summarizing;
    return MeetingStatus::ready;
}

QList<Meeting> MeetingLibrary::filteredMeetings() const {
    if (searchText_.isEmpty()) return meetings_;
    QList<Meeting> matches;
    matches.reserve(matchCount());
    forEachMatch([&](qsizetype i) { matches.append(meetings_[i]); });
    return matches;
}

qsizetype MeetingLibrary::matchCount() const {
    qsizetype count = 0;
    forEachMatch([&count](qsizetype) { ++count; });
    return count;
}

void MeetingLibrary::forEachMatch(const std::function<void(qsizetype)>& visit) const {
    if (searchText_.isEmpty()) {
        for (qsizetype i = 0; i < meetings_.size(); ++i) visit(i);
        return;
    }
    // Until the transcript search for this text has answered, the rows held
    // from the text before stand in for its transcript matches: typing on
    // only removes rows and deleting only adds them.
    const bool holding = !transcriptsAnswered_ && heldRows_.size() == static_cast<std::size_t>(meetings_.size());
    const bool transcripts = transcriptsAnswered_ && !transcriptMatches_.isEmpty();
    // The metadata matches worked out when the text or the list last changed
    // (both start a search, which works them out).
    const bool known = metadataMatchesQuery_ == searchText_ &&
                       metadataMatches_.size() == static_cast<std::size_t>(meetings_.size());
    for (qsizetype i = 0; i < meetings_.size(); ++i) {
        const bool metadata = known && metadataMatches_[static_cast<std::size_t>(i)];
        const bool other = holding ? heldRows_[static_cast<std::size_t>(i)]
                                   : transcripts && transcriptMatches_.contains(meetings_[i].id);
        if (metadata || other) visit(i);
    }
}

QList<DayGroupPositions> MeetingLibrary::groupedPositions() const {
    std::array<DayGroupPositions, 4> groups = {{{QStringLiteral("Today"), {}},
                                                {QStringLiteral("Yesterday"), {}},
                                                {QStringLiteral("This Week"), {}},
                                                {QStringLiteral("Earlier"), {}}}};
    const CalendarContext calendar = calendar_.snapshot();
    const auto now = calendar.now();
    const QDate today = calendar.day(now);
    forEachMatch([&](qsizetype i) {
        const Meeting& meeting = meetings_[i];
        // More than eight days back is "Earlier" in every time zone (a day
        // lasts at most 25 hours), without the costly conversion to a
        // calendar date; that is most of a large library.
        if (meeting.date < now - std::chrono::hours(8 * 25)) {
            groups[3].positions.push_back(i);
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
        groups[group].positions.push_back(i);
    });
    QList<DayGroupPositions> result;
    for (DayGroupPositions& group : groups) {
        if (!group.positions.empty()) result.append(std::move(group));
    }
    return result;
}

QList<DayGroup> MeetingLibrary::groupedMeetings() const {
    QList<DayGroup> groups;
    for (const DayGroupPositions& group : groupedPositions()) {
        DayGroup copied{group.name, {}};
        copied.meetings.reserve(static_cast<qsizetype>(group.positions.size()));
        for (const qsizetype i : group.positions) copied.meetings.append(meetings_[i]);
        groups.append(std::move(copied));
    }
    return groups;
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
        before = meetings_.at(index);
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
    for (const Meeting& listed : std::as_const(meetings_)) {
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
        setSelectedMeeting(meetings_.isEmpty() ? std::nullopt : std::optional<Meeting>(meetings_.constFirst()));
    }
}

void MeetingLibrary::waitForPendingSaves() {
    waitForPool(saveQueue_);
}

}  // namespace tandro
