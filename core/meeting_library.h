#pragma once

#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/calendar_context.h"
#include "core/meeting.h"
#include "core/meeting_search_index.h"
#include "core/meeting_status.h"
#include "core/transcript_search.h"

namespace tandro {

class FileStorageService;

// Meetings that fall on the same kind of day: "Today", "Yesterday", "This Week", "Earlier".
struct DayGroup {
    QString name;
    QList<Meeting> meetings;
};

// The same as positions in the library's list, so that a large list is
// grouped without copying a meeting.
struct DayGroupPositions {
    QString name;
    std::vector<qsizetype> positions;
};

// The in-memory list of all meetings that the windows observe. Filled once at
// launch from the meeting folders; afterwards it changes only through its own
// operations. Lives on the main thread; only metadata saves run elsewhere.
class MeetingLibrary : public QObject {
    Q_OBJECT

public:
    // The library of the application, on the shared storage service.
    static MeetingLibrary& shared();

    explicit MeetingLibrary(FileStorageService& storage, CalendarContext calendar = CalendarContext::system(),
                            QObject* parent = nullptr);
    ~MeetingLibrary() override;

    // Newest first after loading; a new meeting goes to the front; never re-sorted.
    const QList<Meeting>& meetings() const { return meetings_; }
    // A copy of the meeting shown in the detail pane, kept in step by add, update and delete.
    const std::optional<Meeting>& selectedMeeting() const { return selectedMeeting_; }
    const QString& searchText() const { return searchText_; }

    void setSelectedMeeting(std::optional<Meeting> meeting);
    void setSearchText(const QString& text);

    // Rebuilds the list from the meeting folders and selects the first meeting
    // when nothing is selected.
    void loadMeetings();
    // The meeting of one folder, or nothing when it holds neither "audio.m4a" nor "metadata.json".
    // Its status is inferred from the files; failed instead of transcribing when its metadata
    // keeps a failure reason. A folder that cannot be opened is a failed meeting under the
    // folder's name; it, damaged metadata and files kept aside as unreadable are named in
    // the meeting's `fileProblem`.
    std::optional<Meeting> loadMeeting(const std::filesystem::path& folder) const;
    // transcribing without "transcript.md", summarizing with it, ready with "summary.md" too.
    static MeetingStatus inferStatus(const std::filesystem::path& folder);

    // The meetings whose title, attendees, tags or transcript contain the search
    // text, ignoring case; all meetings for an empty search text. In list order.
    // Title, attendee and tag matches are there at once; transcript matches
    // join once the background search for this text has delivered them
    // (`searchResultsChanged`). Meanwhile the rows listed for the text before
    // stay listed when this text only adds to it or takes from it: a letter
    // typed removes a row only once this text's search says it no longer
    // matches, and a letter deleted only adds rows. The same holds while the
    // search runs again after the list changed. Reads no file.
    QList<Meeting> filteredMeetings() const;
    // Whether transcript matches for the current search text are still coming.
    bool isSearchingTranscripts() const;
    // The background transcript search (tests and benchmarks wait on it).
    TranscriptSearch& transcriptSearch() { return *transcriptSearch_; }
    // The filtered meetings by day, in the order "Today", "Yesterday", "This Week",
    // "Earlier", leaving out empty groups.
    QList<DayGroup> groupedMeetings() const;
    // The same groups as positions in `meetings()`.
    QList<DayGroupPositions> groupedPositions() const;

    // Puts `meeting` first and selects it.
    void addMeeting(const Meeting& meeting);
    // Replaces the first entry and the selection with the same id, and saves the
    // meeting's metadata in the background. Saves run one after another in call
    // order, so the file always ends with the latest update.
    void updateMeeting(const Meeting& meeting);
    // Applies `change` to the library's current entry with the meeting's id (or
    // to `meeting` itself when the list has none) and hands the result to
    // `updateMeeting`. For background work that changes a few fields, such as
    // the status, without reverting edits made to the entry in the meantime.
    void changeMeeting(const Meeting& meeting, const std::function<void(Meeting&)>& change);
    // Removes the meeting's folder from disk and every entry with its id, and
    // moves a selection of it to the first remaining meeting.
    void deleteMeeting(const Meeting& meeting);

    // Blocks until the metadata saves started so far are done (quitting, tests).
    void waitForPendingSaves();

signals:
    void meetingsChanged();
    void selectedMeetingChanged();
    void searchTextChanged();
    // Transcript matches for the current search text arrived.
    void searchResultsChanged();

private:
    void setMeetings(QList<Meeting> meetings);
    // `stored` is the folder's stored meeting when `metadataRead` says the
    // caller has read its metadata already; else the file is read here.
    std::optional<Meeting> loadMeeting(const std::filesystem::path& folder, const CalendarContext& calendar,
                                       std::optional<Meeting> stored, bool metadataRead) const;
    // The meeting of a folder whose metadata cannot be used: the folder's name,
    // the load time, the default labels.
    static Meeting withoutMetadata(const std::filesystem::path& folder, const CalendarContext& calendar);
    // The status `inferStatus` infers, `has` telling whether a file of the folder is there.
    static MeetingStatus statusOf(const std::function<bool(const char*)>& has);
    // Calls `visit` with the position of each meeting `filteredMeetings`
    // holds, in list order.
    void forEachMatch(const std::function<void(qsizetype)>& visit) const;
    qsizetype matchCount() const;
    // Works out the metadata matches of the current text and starts the
    // transcript search over the meetings that do not match by metadata.
    void startTranscriptSearch();

    FileStorageService& storage_;
    CalendarContext calendar_;
    QList<Meeting> meetings_;
    std::optional<Meeting> selectedMeeting_;
    QString searchText_;
    std::unique_ptr<TranscriptSearch> transcriptSearch_;
    // The transcript matches of `searchText_`, once its search has answered
    // over the current list (`transcriptsAnswered_`).
    QSet<QUuid> transcriptMatches_;
    bool transcriptsAnswered_ = false;
    // Until then: the rows listed when the text or the list last changed,
    // by position in `meetings_`.
    std::vector<bool> heldRows_;
    // The folded metadata and transcript locations of `meetings_`, made at the
    // first search after the list changed.
    std::optional<MeetingSearchIndex> searchIndex_;
    // Which entries of `meetings_` match `metadataMatchesQuery_` by title,
    // attendees or tags (worked out once per text or list change).
    std::vector<bool> metadataMatches_;
    std::optional<QString> metadataMatchesQuery_;
    // One worker, first in first out: metadata saves finish in the order they were asked for.
    QThreadPool saveQueue_;
};

}  // namespace tandro
