/*
 * Folds the title, attendees and tags of each meeting once in the constructor, so that a query is
 * afterwards compared with stored bytes alone.
 */
#include "core/meeting_search_index.h"

namespace tandro {

MeetingSearchIndex::MeetingSearchIndex(const QList<Meeting>& meetings) {
    fields_.reserve(static_cast<std::size_t>(meetings.size()));
    for (const Meeting& meeting : meetings) {
        fields_.push_back({TranscriptSearch::fold(meeting.title), TranscriptSearch::fold(meeting.attendees.join(u' ')),
                           TranscriptSearch::fold(meeting.tags.join(u' '))});
    }
}

// `position` is not range-checked: it must be below size() and belong to the list the index was
// made from.
bool MeetingSearchIndex::matchesMetadata(std::size_t position, const QByteArray& foldedQuery) const {
    const Fields& fields = fields_[position];
    return TranscriptSearch::containsFolded(fields.title, foldedQuery) ||
           TranscriptSearch::containsFolded(fields.attendees, foldedQuery) ||
           TranscriptSearch::containsFolded(fields.tags, foldedQuery);
}

}  // namespace tandro
