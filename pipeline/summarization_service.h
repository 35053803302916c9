#pragma once

#include "core/calendar_context.h"
#include "core/meeting.h"
#include "core/meeting_status.h"
#include "pipeline/notes_source_bounds.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tandro {

class AnalyticsService;
class HttpClient;
class MeetingLibrary;
class UserDefaults;

// Turns the transcript of a finished recording into Markdown meeting notes in
// the meeting folder's "summary.md" and moves the meeting from summarizing to
// ready (or failed when the notes cannot be written).
//
// Three sources are tried in order, the first that yields text wins: the
// product backend's streamed notes (written into "summary.md" as they grow),
// the language-model vendor called with the user's own key (only when one is
// stored), and notes built locally from the meeting's metadata, which cannot
// fail. Every write of "summary.md" replaces the whole file atomically.
//
// Notes that exist are never replaced by worse ones: while a meeting has a
// "summary.md", a stream leaves it alone until it completes, and notes built
// locally after the other sources failed do not replace it at all.
//
// "summary.md" only ever holds finished notes: a stream grows its text in
// ".summary.md.partial", which becomes "summary.md" only when the stream says
// it is complete. A process killed mid-stream leaves a meeting without
// "summary.md", which the library lists as still summarizing and which gets
// its notes again at the next launch.
//
// With "autoSummarize" turned off nothing is sent anywhere: the meeting gets
// the notes built locally.
//
// The service keeps no state: all its operations are type-level functions and
// all per-call state lives in the running call. The network and file work runs
// on the calling thread, which must not be the main thread; only the status
// updates of the meeting library are handed to the main thread.
class SummarizationService {
public:
    // When the backend's notes stream is given up. A slow model on a long meeting streams its
    // notes for many minutes, each event about a hundred bytes (a healthy but slow one brings
    // 20 bytes per second or more): the stream is bounded by silence (2 minutes without a byte,
    // which also covers the wait before the first words) and by a floor of 4 bytes per second
    // over every 5 minutes (a connection kept alive without notes), and only a stream that never
    // ends by the 30-minute cap.
    static constexpr NotesSourceBounds kBackendStreamBounds{std::chrono::minutes(2), 4, std::chrono::minutes(5),
                                                            std::chrono::minutes(30)};
    // The vendor's notes come whole once they are written (at most 1500 tokens), so its silence
    // lasts as long as it writes: 3 minutes, several times what the longest notes take even
    // from a slow model; the same floor and cap as the stream's.
    static constexpr NotesSourceBounds kVendorCallBounds{std::chrono::minutes(3), 4, std::chrono::minutes(5),
                                                         std::chrono::minutes(30)};

    // What the operations work with. `standard()` is the application's.
    struct Environment {
        HttpClient* http = nullptr;
        UserDefaults* defaults = nullptr;
        // Receives the usage event of a successful backend run; none when null.
        AnalyticsService* analytics = nullptr;
        // The library that learns of status changes; the shared one when null
        // (resolved on the main thread).
        MeetingLibrary* library = nullptr;
        // The product backend and the vendor: scheme and host, no trailing slash.
        std::string backendRoot;
        std::string vendorRoot;
        // When each source is given up (tests shorten them).
        NotesSourceBounds backendBounds = kBackendStreamBounds;
        NotesSourceBounds vendorBounds = kVendorCallBounds;
        // The locale and time zone of the dates in requests and local notes.
        CalendarContext calendar = CalendarContext::system();
        // Paces the rewrites of "summary.md" while notes stream in; the steady
        // clock when empty.
        std::function<std::chrono::steady_clock::time_point()> clock;

        // The process's HTTP client, user defaults and analytics service, the
        // shared library, the configured backend and vendor roots.
        static Environment standard();
    };

    // The model used when "claudeModel" holds no string.
    static constexpr char kDefaultModel[] = "claude-haiku-4-5-20251001";
    // The name of the notes file inside the meeting folder.
    static constexpr char kSummaryFileName[] = "summary.md";
    // The notes of a stream still running (or cut off by a crash): never read
    // as the meeting's notes.
    static constexpr char kPartialSummaryFileName[] = ".summary.md.partial";
    // User-defaults switch: off keeps transcripts on this computer (local notes only).
    static constexpr char kAutoSummarizeKey[] = "autoSummarize";

    // Why a meeting got the notes built on this computer.
    enum class LocalNotesCause {
        aiUnavailable,     // the notes service gave none, nor the vendor when a key is stored
        autoSummarizeOff,  // the user chose not to send the transcript
    };

    SummarizationService() = delete;

    // Produces the notes of `meeting` from `transcript`, writes "summary.md" and
    // leaves the library holding the meeting as ready (or failed when the final
    // write failed). Never fails. Blocks the calling thread until done; call it
    // off the main thread.
    static void summarize(const Meeting& meeting, const QString& transcript,
                          const Environment& environment = Environment::standard());

    // Hands a copy of `meeting` with `status` to the library's updateMeeting on
    // the main thread and waits until it has been applied.
    static void setStatus(const Meeting& meeting, MeetingStatus status, const Environment& environment);

    // How often at most "summary.md" is replaced while notes stream in.
    static constexpr std::chrono::seconds kStreamRewriteInterval{1};

    // The most the notes stream may bring: one event (its line) and the whole stream. Notes of
    // the longest answer asked for take a few hundred kilobytes with their events, so a stream
    // past either is no notes stream and fails as the notes service's failure.
    static constexpr std::size_t kMaxStreamEventBytes = std::size_t(256) << 10;
    static constexpr std::size_t kMaxStreamBytes = std::size_t(4) << 20;
    // The most of the vendor's reply that is read (notes of at most 1500 tokens).
    static constexpr std::size_t kMaxVendorReplyBytes = std::size_t(2) << 20;

    // The notes streamed by the backend. When the meeting has no "summary.md"
    // yet, the text so far grows in ".summary.md.partial": replaced at the
    // first fragment, then at most once per `kStreamRewriteInterval`; when the
    // stream completes that file, holding the whole text, becomes
    // "summary.md". A stream that fails removes it. An existing "summary.md"
    // is not touched while the stream runs. Throws SummarizationError (a status other than 200, an in-band
    // error event, a stream without text, a body that ends before "[DONE]" or
    // "message_stop") or HttpError (transport, a bound of `backendBounds`, an event or stream past
    // its cap).
    static QString streamSummaryFromBackend(const QString& transcript, const Meeting& meeting,
                                            const Environment& environment);

    // The notes from the vendor's messages service, called with `key`. Writes no
    // file. Throws SummarizationError or HttpError (also for a reply past
    // kMaxVendorReplyBytes, or one given up by a bound of `vendorBounds`).
    static QString summarizeWithUserKey(const std::string& key, const QString& transcript, const Meeting& meeting,
                                        const Environment& environment);

    // The request text that carries the meeting to the vendor.
    static QString buildUserPrompt(const QString& transcript, const Meeting& meeting,
                                   const CalendarContext& calendar = CalendarContext::system());

    // The local notes: the six sections with placeholders, the meeting's date,
    // length and word count, and a closing line (`localNotesHint`) that says why
    // these are basic notes.
    static QString basicSummary(const QString& transcript, const Meeting& meeting, std::exception_ptr error = nullptr,
                                const CalendarContext& calendar = CalendarContext::system(),
                                LocalNotesCause cause = LocalNotesCause::aiUnavailable,
                                std::exception_ptr backendError = nullptr);

    // The closing line of the local notes, plain text: that they were made on
    // this computer and why. With `backendError` it says how the notes service
    // was given up ("did not finish in time (...)", "failed: ..."); with `error`
    // (the vendor call's failure) the kind of that failure: the key refused, the
    // vendor overloaded, no connection, an answer too slow or too large. A
    // certificate that could not be verified is named as such for either service
    // (once, when both failed so), with where to look: the date and time, the network.
    static QString localNotesHint(std::exception_ptr error, LocalNotesCause cause = LocalNotesCause::aiUnavailable,
                                  std::exception_ptr backendError = nullptr);

    // How the notes service was given up, after "The notes service" in the
    // local notes and after "Backend stream" in the log: "did not finish in
    // time (...)" when a bound of the stream ended it, else "failed: ...".
    static QString backendFailure(std::exception_ptr error);

    // The instructions that ask the vendor for the six-section notes format.
    static const std::string& systemPrompt();

    // The number of words of a transcript: pieces between runs of white space,
    // not counting the "[mm:ss]" time tags that open its blocks.
    static std::int64_t wordCount(const QString& transcript);

    // A date as the notes and requests show it: the locale's medium date and
    // short time, in the calendar's time zone ("Mar 4, 2026, 9:15 AM").
    static QString formatMeetingDate(Meeting::Date date, const CalendarContext& calendar);

    // Whole seconds as "%02d:%02d" minutes and seconds, minutes not wrapped into
    // hours (3725 gives "62:05").
    static QString formatTimestamp(std::int64_t seconds);

    // "claudeModel" from the user defaults, else the default model.
    static std::string modelId(const UserDefaults& defaults);

    // The stored vendor key when there is one to use: absent when missing or
    // empty, and refused when it holds a line break or NUL, which would end the
    // header it travels in.
    static std::optional<std::string> storedApiKey(const UserDefaults& defaults);
};

}  // namespace tandro
