#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <vector>

#include "core/meeting.h"
#include "core/transcript_search.h"

namespace tandro {

// What a search compares of each meeting of one list, worked out once per
// list instead of once per keystroke: the case-folded title, attendees and
// tags (TranscriptSearch::fold). Positions are those of the list it was made
// from.
class MeetingSearchIndex {
public:
    explicit MeetingSearchIndex(const QList<Meeting>& meetings);

    std::size_t size() const { return fields_.size(); }

    // Whether the title, the attendees or the tags of the meeting at
    // `position` hold `foldedQuery`, a text folded with TranscriptSearch::fold.
    // The attendees (and the tags) are one blank-separated text, so a query
    // with a blank may span two names; one without a blank lies in one name.
    bool matchesMetadata(std::size_t position, const QByteArray& foldedQuery) const;

private:
    struct Fields {
        QByteArray title;
        QByteArray attendees;
        QByteArray tags;
    };

    std::vector<Fields> fields_;
};

}  // namespace tandro
