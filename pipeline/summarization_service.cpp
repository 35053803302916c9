/*
 * Produces the notes of one meeting and stores them in its folder, trying three sources in order:
 * a streamed answer from the notes service, a direct call to Claude with the user's own key, and a
 * local template. A source that fails throws; summarize() catches the exception, moves on, and
 * passes it to the template, which turns it into a sentence for the user. Everything the steps
 * need from outside comes in through the Environment, and what they share on disk is the partial
 * file and the finished one. The meeting's status goes to summarizing first and ends as ready or
 * failed, each change being made in the library on the main thread.
 */
#include "pipeline/summarization_service.h"

#include "account/analytics_service.h"
#include "account/backend_root.h"
#include "core/meeting_library.h"
#include "pipeline/failure_description.h"
#include "pipeline/summarization_error.h"
#include "pipeline/vendor_root.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_json.h"
#include "platform/files/file_operations.h"
#include "platform/http/certificate_failure.h"
#include "platform/http/http_client.h"
#include "platform/http/http_error.h"
#include "platform/main_actor/main_actor.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <optional>
#include <string_view>

namespace tandro {

namespace {

using nlohmann::json;

constexpr std::string_view kLogTag = "Summary";
constexpr char kModelKey[] = "claudeModel";
constexpr char kApiKeyKey[] = "claudeAPIKey";
constexpr char kSonnetModel[] = "claude-sonnet-4-6";
// Both paths are appended as they are to the roots in the environment, so a root with a trailing
// slash would give a double slash.
constexpr char kBackendPath[] = "/api/summarize/stream";
constexpr char kVendorPath[] = "/v1/messages";
constexpr char kVendorVersion[] = "2023-06-01";
constexpr int kVendorMaxTokens = 1500;

// A bare string literal could convert to either overload's type, which is why callers wrap
// literals in std::string.
void log(const QString& message) { consoleLog(kLogTag, message.toStdString()); }
void log(const std::string& message) { consoleLog(kLogTag, message); }

// User-perceived characters, so an emoji or an accented letter counts once.
qsizetype characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at position 0, so each boundary it reports is the end of one character:
    // "ab" gives 1, 2, then -1, a count of 2. Empty text gives -1 at once and counts 0.
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// Sets the status on the library's current entry of the meeting, keeping edits
// made to it since the caller took its copy.
void changeStatusInLibrary(const Meeting& meeting, MeetingStatus status,
                           const SummarizationService::Environment& environment) {
    // Null selects the shared library, which is looked up inside the lambda, so on the main thread
    // as well.
    MeetingLibrary* library = environment.library;
    // The lambda borrows this call's arguments and locals by reference, so the wait is essential:
    // returning before it has run would leave it with dangling references.
    runOnMainAndWait([&] {
        (library != nullptr ? *library : MeetingLibrary::shared())
            .changeMeeting(meeting, [status](Meeting& current) { current.status = status; });
    });
}

// QString converts to valid UTF-8, which json::dump() depends on: it throws on malformed bytes.
std::string jsonText(const QString& text) { return text.toStdString(); }

json stringArray(const QStringList& list) {
    // Created explicitly as an array, so an empty list is sent as [] and not as null.
    json array = json::array();
    for (const QString& entry : list) array.push_back(jsonText(entry));
    return array;
}

// An absolute http(s) address with a host.
bool isUsableUrl(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !url.host().isEmpty();
}

// The body as text for the log, empty when it is not UTF-8.
std::string bodyForLog(const std::string& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Converting to a QString is what runs the decoding; the decoder's call alone returns a lazy
    // proxy, and hasError() would have nothing to report. The text itself is not used.
    QString text = decoder(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
    if (decoder.hasError()) return {};
    return body;
}

// "dddd" (the weekday) and the comma or point that joins it to the rest.
const QRegularExpression& weekdayField() {
    // Takes the separators on both sides along with the weekday, so none is left dangling whether
    // the locale puts the weekday first or last.
    static const QRegularExpression pattern(QStringLiteral(",?\\s*dddd[,.]?\\s*"));
    return pattern;
}

// The locale's long date without its weekday and with the abbreviated month:
// "MMM d, yyyy" in American English.
QString mediumDatePattern(const QLocale& locale) {
    // In American English "dddd, MMMM d, yyyy" first loses "dddd, " and then has its month
    // shortened. Trimming covers locales where removing the weekday leaves a space at an end.
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    pattern.remove(weekdayField());
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern.trimmed();
}

json backendBody(const QString& transcript, const Meeting& meeting, const SummarizationService::Environment& environment) {
    // An explicit array again: a meeting without quick notes sends [].
    json quickNotes = json::array();
    for (const QuickNote& note : meeting.quickNotes) {
        quickNotes.push_back({{"timestamp", jsonText(SummarizationService::formatTimestamp(note.timestampSeconds))},
                              {"text", jsonText(note.text)}});
    }
    // The service is told one of two short names. Only the exact Sonnet id becomes "sonnet"; any
    // other stored id, known or not, goes out as "haiku".
    const std::string model = SummarizationService::modelId(*environment.defaults);
    // An empty transcript is replaced by a fixed phrase here, whereas buildUserPrompt() leaves the
    // space after its transcript heading empty.
    return {
        {"transcript", transcript.isEmpty() ? std::string("(no transcript available)") : jsonText(transcript)},
        {"meetingTitle", jsonText(meeting.title)},
        {"meetingDate", jsonText(SummarizationService::formatMeetingDate(meeting.date, environment.calendar))},
        {"attendees", stringArray(meeting.attendees)},
        {"quickNotes", std::move(quickNotes)},
        {"model", model == kSonnetModel ? "sonnet" : "haiku"},
    };
}

}  // namespace

// Points at process-wide objects that the environment does not own. Fields not set here, such as
// the clock and the library, keep the values of their declaration.
SummarizationService::Environment SummarizationService::Environment::standard() {
    Environment environment;
    environment.http = &HttpClient::shared();
    environment.defaults = &UserDefaults::standard();
    environment.analytics = &AnalyticsService::shared();
    // The tandro:: prefix is needed on this line and the next: inside a member of Environment the
    // bare name finds the data member, not the free function.
    environment.backendRoot = tandro::backendRoot();
    environment.vendorRoot = tandro::vendorRoot();
    return environment;
}

// Does the whole job on the calling thread. A failing source only passes the turn to the next one;
// what ends in MeetingStatus::failed is an error while writing the notes file.
void SummarizationService::summarize(const Meeting& meeting, const QString& transcript,
                                     const Environment& environment) {
    log(QStringLiteral("summarize() called for '") + meeting.title + QStringLiteral("' — transcript ") +
        QString::number(characterCount(transcript)) + QStringLiteral(" chars"));
    setStatus(meeting, MeetingStatus::summarizing, environment);
    log(std::string("Status set to .summarizing"));

    const std::filesystem::path file = meeting.folderURL / kSummaryFileName;
    // With an empty folder the partial path would be relative and the removal would act in the
    // working directory, hence the check below. A partial file that does not exist is the normal
    // case and no error.
    std::error_code ignored;
    // A stream cut off by a crash left its text behind: never anybody's notes.
    if (!meeting.folderURL.empty()) std::filesystem::remove(meeting.folderURL / kPartialSummaryFileName, ignored);
    // Must be read before any source runs, because a completed stream can itself put a file at
    // this path.
    const bool hadNotes = std::filesystem::exists(file, ignored);

    QString notes;
    bool fromBackend = false;
    bool fromVendor = false;
    // A setting that was never stored counts as on.
    if (!environment.defaults->boolValue(kAutoSummarizeKey).value_or(true)) {
        // The user chose to keep transcripts on this computer: nothing is sent.
        log(std::string("Auto-summarize is off — using basic summary, nothing sent"));
        // The cause alone decides the hint in this case, so there is no error to hand over.
        notes = basicSummary(transcript, meeting, nullptr, environment.calendar, LocalNotesCause::autoSummarizeOff);
    } else {
        // Holding the exception in a pointer keeps it alive after its handler ends, so it can
        // still be put into words when the local notes are composed.
        std::exception_ptr backendError;
        try {
            notes = streamSummaryFromBackend(transcript, meeting, environment);
            fromBackend = true;
            log(std::string("Backend streaming succeeded"));
        } catch (...) {
            // Whatever went wrong, the next source takes over; the log and the local notes say what.
            backendError = std::current_exception();
            log(QStringLiteral("Backend stream ") + backendFailure(backendError));
        }

        if (!fromBackend) {
            const std::optional<std::string> key = storedApiKey(*environment.defaults);
            // Stays null when there is no usable key. localNotesHint() then names the notes
            // service alone and says nothing of Claude.
            std::exception_ptr vendorError;
            if (key) {
                try {
                    notes = summarizeWithUserKey(*key, transcript, meeting, environment);
                    fromVendor = true;
                    log(std::string("User Claude API key succeeded"));
                } catch (...) {
                    vendorError = std::current_exception();
                }
            }
            if (!fromVendor) {
                log(std::string("All AI paths failed — using basic summary"));
                notes = basicSummary(transcript, meeting, vendorError, environment.calendar,
                                     LocalNotesCause::aiUnavailable, backendError);
            }
        }
    }

    // Applies to the local template only: notes from either service replace older ones. The old
    // file stays untouched and the status still ends as ready, because the meeting does have
    // notes.
    if (hadNotes && !fromBackend && !fromVendor) {
        // Placeholder notes are worse than any the meeting already has.
        log(std::string("Kept the existing notes instead of the basic summary"));
        changeStatusInLibrary(meeting, MeetingStatus::ready, environment);
        return;
    }

    try {
        // After a stream that was renamed into place this writes the same text once more. It is
        // the first write when the notes came from Claude or the template, when older notes kept
        // the stream from touching the file, or when the rename failed.
        writeFileAtomically(file, notes.toStdString());
    } catch (const std::exception& failure) {
        log(std::string("Failed to write summary: ") + failure.what());
        setStatus(meeting, MeetingStatus::failed, environment);
        return;
    }

    // Reported only once the notes are safely on disk, so the event never counts
    // notes the user cannot read.
    if (fromBackend && environment.analytics != nullptr) {
        // No title: usage events carry no words of the meeting.
        environment.analytics->track("ai_summary_done",
                                     {{"duration_seconds", meeting.durationSeconds},
                                      {"word_count", wordCount(transcript)},
                                      {"model", modelId(*environment.defaults)}});
    }

    changeStatusInLibrary(meeting, MeetingStatus::ready, environment);
    log(QStringLiteral("Done — status set to .ready, ") + QString::number(characterCount(notes)) +
        QStringLiteral(" chars written"));
}

void SummarizationService::setStatus(const Meeting& meeting, MeetingStatus status, const Environment& environment) {
    changeStatusInLibrary(meeting, status, environment);
}

// Posts the meeting and joins the text fragments of the event stream into the full notes, returned
// only when the stream reported its end. Every other outcome throws, so the caller never receives
// half a text. Both callbacks below return false once they want no more of the body.
QString SummarizationService::streamSummaryFromBackend(const QString& transcript, const Meeting& meeting,
                                                       const Environment& environment) {
    HttpRequest request =
        HttpRequest::post(environment.backendRoot + kBackendPath, {{"content-type", "application/json"}},
                          backendBody(transcript, meeting, environment).dump(), environment.backendBounds.idleLimit);
    environment.backendBounds.applyTo(request);
    // Two separate caps: one on a single event line, one on the whole body, since many small
    // events could add up without any one of them being too long.
    request.maxLineBytes = kMaxStreamEventBytes;
    request.maxBodyBytes = kMaxStreamBytes;

    const std::filesystem::path file = meeting.folderURL / kSummaryFileName;
    const std::filesystem::path partial = meeting.folderURL / kPartialSummaryFileName;
    std::string streamed;
    bool errorEvent = false;
    // The notes are complete only when the stream says so ("[DONE]" or
    // "message_stop"); a body that simply stops was cut short somewhere.
    bool ended = false;

    // The text grows in the partial file only where there are no notes yet;
    // it is replaced whole at most once per interval, not at every fragment.
    std::error_code ignored;
    // With notes already there, the partial file is neither written nor renamed in this method;
    // the old notes stay readable until summarize() writes the returned text.
    const bool showProgress = !std::filesystem::exists(file, ignored);
    // Without a clock in the environment this is the steady clock, so a change of the computer's
    // time cannot stretch or shorten the interval.
    const auto now = [&environment] {
        return environment.clock ? environment.clock() : std::chrono::steady_clock::now();
    };
    // Empty until the first fragment arrives, which is therefore written at once; later ones wait
    // until kStreamRewriteInterval has passed.
    std::optional<std::chrono::steady_clock::time_point> lastRewrite;
    // How many bytes of the text the partial file holds, updated only after a successful write.
    // The text only ever grows, so equal sizes mean the file has all of it.
    std::size_t rewrittenSize = 0;
    bool rewritten = false;
    const auto rewrite = [&] {
        try {
            // A failed rewrite only delays the text until the next one or the
            // final write.
            writeFileAtomically(partial, streamed);
            rewrittenSize = streamed.size();
            rewritten = true;
        } catch (const std::exception&) {
        }
    };
    // Unless the stream completes, its text goes with it: only "summary.md"
    // holds notes, and only finished ones.
    bool promoted = false;
    // Cleans up on every way out, the throws below included. It holds references, so it sees the
    // flags as they are at that moment, and it must be declared after them to be destroyed first.
    // The removal reports through an error code, because a destructor that throws during unwinding
    // ends the program.
    struct DropPartial {
        const std::filesystem::path& partial;
        const bool& promoted;
        const bool& rewritten;
        ~DropPartial() {
            std::error_code ignored;
            if (!promoted && rewritten) std::filesystem::remove(partial, ignored);
        }
    } dropPartial{partial, promoted, rewritten};

    // Anything but 200 is answered without reading the body.
    const auto onHead = [](const HttpResponse& head) { return head.status == 200; };
    // Handles one line of the stream. For example, data:
    // {"type":"content_block_delta","delta":{"text":"Hi"}} appends "Hi" and reading goes on. Lines
    // of another form and events of an unknown type are passed over, so additions to the stream do
    // not break it.
    const auto onLine = [&](std::string_view line) {
        constexpr std::string_view prefix = "data: ";
        if (!line.starts_with(prefix)) return true;  // event names, comments, blank separators
        const std::string_view payload = line.substr(prefix.size());
        if (payload == "[DONE]") {
            ended = true;
            return false;
        }

        // An event that cannot be parsed comes back as discarded instead of throwing, and is
        // skipped like an unknown one.
        const json event = parseBoundedJsonOrDiscarded(payload, kMaxStreamEventBytes);
        if (event.is_discarded() || !event.is_object()) return true;
        const auto type = event.find("type");
        if (type == event.end() || !type->is_string()) return true;
        const std::string& name = type->get_ref<const std::string&>();

        if (name == "content_block_delta") {
            const auto delta = event.find("delta");
            if (delta == event.end() || !delta->is_object()) return true;
            const auto text = delta->find("text");
            if (text == delta->end() || !text->is_string()) return true;
            streamed += text->get_ref<const std::string&>();
            if (showProgress) {
                const auto at = now();
                if (!lastRewrite || at - *lastRewrite >= kStreamRewriteInterval) {
                    // Set before the write and whatever its outcome, so a disk that refuses writes
                    // is tried once per interval and not at every fragment.
                    lastRewrite = at;
                    rewrite();
                }
            }
            return true;
        }
        if (name == "message_stop") {
            ended = true;
            return false;
        }
        if (name == "error") {
            errorEvent = true;
            return false;
        }
        return true;
    };

    const HttpResponse head = environment.http->streamLines(request, onHead, onLine);
    // The status has to be checked first: for anything but 200 the body was refused, `ended` is
    // still false, and the checks below would report a broken-off answer instead of the HTTP
    // error.
    if (head.status != 200) {
        log("Backend stream HTTP " + std::to_string(head.status));
        throw SummarizationError::http(head.status);
    }
    // An error event stops the reading without setting `ended`, so it must be tested before it.
    // Text received up to then is discarded.
    if (errorEvent) throw SummarizationError::parse("it reported an error");
    if (!ended) throw SummarizationError::parse("its answer broke off before the notes were complete");
    if (streamed.empty()) throw SummarizationError::parse("it sent no notes");
    if (showProgress) {
        // Complete: the whole text becomes the meeting's notes in one rename.
        if (!rewritten || rewrittenSize != streamed.size()) rewrite();
        // The sizes differ when the last rewrite failed, say 900 bytes in the file against 1000
        // received. Such a file is not promoted but dropped, and summarize() writes the returned
        // text itself.
        if (rewritten && rewrittenSize == streamed.size()) {
            std::error_code renameError;
            std::filesystem::rename(partial, file, renameError);
            // If the rename failed, this stays false and the partial file is removed on return;
            // the notes are not lost, since the caller still gets the text.
            promoted = !renameError;
            // The partial file was flushed when written; its new name is flushed too.
            if (promoted) (void)FileOperations::system().flushFolder(folderOf(file));
        }
    }
    return QString::fromStdString(streamed);
}

// Makes one ordinary, non-streamed request and returns the text of the first content element.
// Failures found here are thrown as SummarizationError; those of the transport pass through
// unchanged, and localNotesHint() tells the two apart.
QString SummarizationService::summarizeWithUserKey(const std::string& key, const QString& transcript,
                                                   const Meeting& meeting, const Environment& environment) {
    const std::string url = environment.vendorRoot + kVendorPath;
    // Checked before the key or the transcript is put into any request.
    if (!isUsableUrl(url)) throw SummarizationError::badURL();

    json message = json::object();
    message["role"] = "user";
    message["content"] = jsonText(buildUserPrompt(transcript, meeting, environment.calendar));
    json body = json::object();
    body["model"] = modelId(*environment.defaults);
    body["max_tokens"] = kVendorMaxTokens;
    body["system"] = systemPrompt();
    body["messages"] = json::array({std::move(message)});

    HttpRequest request = HttpRequest::post(
        url, {{"x-api-key", key}, {"anthropic-version", kVendorVersion}, {"content-type", "application/json"}},
        body.dump(), environment.vendorBounds.idleLimit);
    environment.vendorBounds.applyTo(request);
    // The parser below gets the same limit, and localNotesHint() quotes it to the user when a
    // reply exceeds it.
    request.maxBodyBytes = kMaxVendorReplyBytes;
    // The key goes to the vendor's own address only. Sent on without it, the request would come
    // back refused, and the user would be sent to check a key that is right.
    request.credentialRedirect = CredentialRedirect::refuse;
    const HttpResponse response = environment.http->send(request);

    // Without a positive status there was no HTTP response at all, which must not be reported as
    // an HTTP error with a meaningless code.
    if (response.status <= 0) throw SummarizationError::network();
    if (response.status != 200) {
        log("Claude HTTP " + std::to_string(response.status) + ": " + bodyForLog(response.body));
        throw SummarizationError::http(response.status);
    }

    const json reply = parseBoundedJsonOrDiscarded(response.body, kMaxVendorReplyBytes);
    if (reply.is_discarded() || !reply.is_object()) throw SummarizationError::parse();
    const auto content = reply.find("content");
    if (content == reply.end() || !content->is_array() || content->empty()) throw SummarizationError::parse();
    // One element that is not an object rejects the whole reply, although only the first one is
    // read.
    for (const json& element : *content) {
        if (!element.is_object()) throw SummarizationError::parse();
    }
    // front() requires a non-empty array, which the check above guarantees.
    const json& first = content->front();
    const auto text = first.find("text");
    if (text == first.end() || !text->is_string()) throw SummarizationError::parse();
    return QString::fromStdString(text->get_ref<const std::string&>());
}

QString SummarizationService::buildUserPrompt(const QString& transcript, const Meeting& meeting,
                                              const CalendarContext& calendar) {
    QStringList parts;
    parts << QStringLiteral("Meeting title: ") + meeting.title;
    parts << QStringLiteral("Date: ") + formatMeetingDate(meeting.date, calendar);
    // Attendees and quick notes are left out entirely when there are none, so the model sees no
    // empty headings.
    if (!meeting.attendees.isEmpty()) parts << QStringLiteral("Attendees: ") + meeting.attendees.join(QStringLiteral(", "));
    if (!meeting.quickNotes.isEmpty()) {
        QStringList lines;
        for (const QuickNote& note : meeting.quickNotes) {
            // A note "Budget" taken at 65 seconds becomes "[01:05] Budget".
            lines << u'[' + formatTimestamp(note.timestampSeconds) + QStringLiteral("] ") + note.text;
        }
        parts << QStringLiteral("Quick notes captured during recording:\n") + lines.join(u'\n');
    }
    // The leading line break adds to the one from the join, which sets the transcript off with a
    // blank line.
    parts << QStringLiteral("\nTranscript:\n") + transcript;
    return parts.join(u'\n');
}

// Returns a predicate without subject or final point, because callers put "Backend stream " or
// "The notes service " in front and add their own punctuation. The exception is rethrown here so
// that the handlers can sort it by type.
QString SummarizationService::backendFailure(std::exception_ptr error) {
    // Must come before the rethrow, which requires a non-null pointer.
    if (!error) return QStringLiteral("failed");
    const auto quoted = [](const char* text) { return QStringLiteral(" (") + QString::fromUtf8(text) + u')'; };
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& failure) {
        switch (failure.kind()) {
            // Silence past the idle limit, a rate below the floor, or the overall cap: the
            // service was reached and may have been writing, only not done in time.
            case HttpError::Kind::timeout:
            case HttpError::Kind::stalled:
                return QStringLiteral("did not finish in time") + quoted(failure.what());
            case HttpError::Kind::tooLarge:
                return QStringLiteral("failed: its answer was too large") + quoted(failure.what());
            default:
                return QStringLiteral("failed: ") + QString::fromUtf8(failure.what());
        }
    } catch (const SummarizationError& failure) {
        switch (failure.errorCase()) {
            case SummarizationError::Case::http:
                return QStringLiteral("failed: it answered with an error (") + QString::number(failure.statusCode()) +
                       u')';
            case SummarizationError::Case::parse:
                // The detail is already worded for the user, giving for example "failed: it sent
                // no notes". Without one, the general description is quoted in brackets.
                if (!failure.detail().empty()) {
                    return QStringLiteral("failed: ") + QString::fromStdString(failure.detail());
                }
                return QStringLiteral("failed: its answer could not be used") + quoted(failure.what());
            case SummarizationError::Case::badURL:
            case SummarizationError::Case::network:
                return QStringLiteral("failed: ") + QString::fromUtf8(failure.what());
        }
    } catch (...) {
    }
    // Reached for errors of neither type above: the empty catch-all swallows them so that they are
    // described here from the pointer.
    return QStringLiteral("failed: ") + QString::fromStdString(failureDescription(error, "unknown error"));
}

// Builds the closing sentence of the local notes, from the most specific case to the general one.
// With a stream that sent no notes and a 401 from Claude it reads "The notes service failed: it
// sent no notes; Claude refused the stored API key (401). These are basic notes made on this
// computer."
QString SummarizationService::localNotesHint(std::exception_ptr error, LocalNotesCause cause,
                                             std::exception_ptr backendError) {
    const QString basic = QStringLiteral("These are basic notes made on this computer.");
    if (cause == LocalNotesCause::autoSummarizeOff) {
        return QStringLiteral("Auto-summarize is off, so the transcript was not sent anywhere. ") + basic;
    }
    // A clock far off or a network that intercepts TLS fails both services alike: said once.
    if (isCertificateFailure(error) && isCertificateFailure(backendError)) {
        return QStringLiteral("AI notes were not available: the certificates of the notes service and Claude could not "
                              "be verified; check the computer's date and time and the network. ") +
               basic;
    }
    // Empty without a backend error; the returns below use it only when there is one.
    const QString service =
        !backendError                        ? QString()
        : isCertificateFailure(backendError) ? QString::fromStdString(certificateFailureText("The notes service"))
                                             : QStringLiteral("The notes service ") + backendFailure(backendError);
    // Coming from summarize(), a null vendor error means Claude was not asked because no usable
    // key was stored.
    if (!error) {
        if (!backendError) return QStringLiteral("AI notes were not available for this meeting. ") + basic;
        return service + QStringLiteral(". ") + basic;
    }

    // The kind of the vendor's failure, so the user knows whether to look at the
    // key, wait, or check the connection.
    QString why;
    try {
        std::rethrow_exception(error);
    } catch (const SummarizationError& failure) {
        const int status = failure.statusCode();
        const QString code = QString::number(status);
        switch (failure.errorCase()) {
            case SummarizationError::Case::http:
                // 401 and 403 point to the key, 429, 503 and 529 to waiting; any other status,
                // such as 500, is reported with its number only.
                if (status == 401 || status == 403) {
                    why = QStringLiteral("Claude refused the stored API key (") + code + u')';
                } else if (status == 429 || status == 503 || status == 529) {
                    why = QStringLiteral("Claude was overloaded (") + code + u')';
                } else {
                    why = QStringLiteral("Claude answered with an error (") + code + u')';
                }
                break;
            case SummarizationError::Case::network:
                why = QStringLiteral("Claude could not be reached");
                break;
            case SummarizationError::Case::badURL:
            case SummarizationError::Case::parse:
                why = QStringLiteral("Claude's answer could not be used (") +
                      QString::fromStdString(failure.what()) + u')';
                break;
        }
    } catch (const HttpError& failure) {
        // Past its cap or a bound of its call the vendor was reached: it answered too much or too slowly.
        switch (failure.kind()) {
            case HttpError::Kind::tooLarge:
                // Shifting right by 20 bits turns bytes into whole MiB, rounding down: 4194304
                // gives 4.
                why = QStringLiteral("Claude's answer was too large (more than ") +
                      QString::number(kMaxVendorReplyBytes >> 20) + QStringLiteral(" MiB)");
                break;
            case HttpError::Kind::timeout:
            case HttpError::Kind::stalled:
                why = QStringLiteral("Claude did not answer in time (") + QString::fromStdString(failure.what()) + u')';
                break;
            case HttpError::Kind::certificate:
                why = QString::fromStdString(certificateFailureText("Claude"));
                break;
            default:
                why = QStringLiteral("Claude could not be reached (") + QString::fromStdString(failure.what()) + u')';
                break;
        }
    } catch (...) {
        why = QStringLiteral("Claude failed (") + QString::fromStdString(failureDescription(error, "unknown error")) +
              u')';
    }
    if (backendError) return service + QStringLiteral("; ") + why + QStringLiteral(". ") + basic;
    // A vendor error without a backend error. summarize() asks Claude only after the notes service
    // has thrown, so it always passes both and does not get here.
    return QStringLiteral("AI notes were not available: the notes service failed and ") + why + QStringLiteral(". ") +
           basic;
}

// Fills a fixed template from the meeting's own data; of the transcript only the word count is
// used. Headings and their order match those systemPrompt() asks of the model, so local and AI
// notes share one layout, and a change to one needs the same change in the other.
QString SummarizationService::basicSummary(const QString& transcript, const Meeting& meeting,
                                           std::exception_ptr error, const CalendarContext& calendar,
                                           LocalNotesCause cause, std::exception_ptr backendError) {
    const QString attendees =
        meeting.attendees.isEmpty() ? QStringLiteral("Not specified") : meeting.attendees.join(QStringLiteral(", "));
    // The empty strings become blank lines between the sections when the list is joined.
    const QStringList lines = {
        QStringLiteral("## 📌 Topic"),
        meeting.title,
        QString(),
        QStringLiteral("## 👥 Attendees"),
        attendees,
        QString(),
        QStringLiteral("## \U0001F5DD Key Decisions"),
        QStringLiteral("- Review transcript to extract decisions"),
        QString(),
        QStringLiteral("## ✅ Action Items"),
        QStringLiteral("- [ ] Review transcript for action items"),
        QString(),
        QStringLiteral("## ❓ Open Questions"),
        QStringLiteral("- Review transcript for open questions"),
        QString(),
        QStringLiteral("## 📝 Summary"),
        QStringLiteral("Meeting recorded on ") + formatMeetingDate(meeting.date, calendar) +
            QStringLiteral(". Duration: ") + meeting.formattedDuration() +
            QStringLiteral(". Transcript contains approximately ") + QString::number(wordCount(transcript)) +
            QStringLiteral(" words."),
        QString(),
        // Plain text: the notes view shows lines as they are, with no Markdown emphasis.
        localNotesHint(error, cause, backendError),
    };
    return lines.join(u'\n');
}

// Used for the direct call to Claude only; the request to the notes service carries no prompt. The
// string is built on first use and lives until the program ends, so the returned reference stays
// valid.
const std::string& SummarizationService::systemPrompt() {
    static const std::string prompt =
        "You are a meeting notes assistant. Given a transcript, produce structured notes in this exact markdown "
        "format. Be concise and factual. Never invent information not present in the transcript.\n"
        "\n"
        "## \U0001F4CC Topic\n"
        "[One-sentence description of the meeting purpose]\n"
        "\n"
        "## \U0001F465 Attendees\n"
        "[Names if mentioned, otherwise \"Not specified\"]\n"
        "\n"
        "## \U0001F5DD Key Decisions\n"
        "- [Decision]\n"
        "\n"
        "## \u2705 Action Items\n"
        "- [ ] [Owner]: [Task] \u2014 [Due date if mentioned, otherwise omit]\n"
        "\n"
        "## \u2753 Open Questions\n"
        "- [Unresolved question from the meeting]\n"
        "\n"
        "## \U0001F4DD Summary\n"
        "[3\u20135 sentence narrative of what was discussed and decided]";
    return prompt;
}

// Counts pieces separated by white space, leaving out time tags. "[00:05] Hello there" has three
// pieces and gives 2. A tag is recognised anywhere in the text, but only as a whole piece:
// "[5:30]" has one digit too few and counts as a word.
std::int64_t SummarizationService::wordCount(const QString& transcript) {
    // The "[mm:ss]" tag at the head of each transcript block; minutes may run past 99.
    static const QRegularExpression timeTag(QStringLiteral("^\\[[0-9]{2,}:[0-9]{2}\\]$"));
    std::int64_t count = 0;
    qsizetype start = -1;
    // Closes the piece that runs from `start` up to but not including `end`. With no piece open it
    // does nothing, so runs of several spaces add no words.
    const auto finishPiece = [&](qsizetype end) {
        if (start < 0) return;
        if (!timeTag.match(QStringView(transcript).sliced(start, end - start)).hasMatch()) ++count;
        start = -1;
    };
    for (qsizetype i = 0; i < transcript.size(); ++i) {
        if (transcript.at(i).isSpace()) {
            finishPiece(i);
        } else if (start < 0) {
            start = i;
        }
    }
    // The last word has no white space after it to close it. For empty text no piece is open and
    // the count stays 0.
    finishPiece(transcript.size());
    return count;
}

// Date and time are formatted separately, since the date needs the shortened pattern while the
// time uses the locale's own short form. Both the locale and the conversion come from the calendar
// context.
QString SummarizationService::formatMeetingDate(Meeting::Date date, const CalendarContext& calendar) {
    const QLocale locale = calendar.locale();
    const QDateTime when = calendar.dateTime(date);
    return locale.toString(when.date(), mediumDatePattern(locale)) + QStringLiteral(", ") +
           locale.toString(when.time(), QLocale::ShortFormat);
}

QString SummarizationService::formatTimestamp(std::int64_t seconds) {
    // Minutes are not carried into hours: 3725 seconds give "62:05" and 6000 give "100:00", which
    // is why the tag pattern in wordCount() accepts more than two digits. The casts match %lld on
    // platforms where std::int64_t is a plain long.
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

// The stored id goes to Claude unchanged, while backendBody() reduces it to a short name. The
// default applies only when nothing is stored.
std::string SummarizationService::modelId(const UserDefaults& defaults) {
    return defaults.stringValue(kModelKey).value_or(kDefaultModel);
}

std::optional<std::string> SummarizationService::storedApiKey(const UserDefaults& defaults) {
    std::optional<std::string> key = defaults.stringValue(kApiKeyKey);
    // A key stored as empty text is the same as none, so no request is made with it.
    if (!key || key->empty()) return std::nullopt;
    // The length is given explicitly because the set contains a NUL: without it the view would end
    // there and cover only the two line-break characters.
    if (key->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        log(std::string("Stored Claude API key ignored: it holds a line break or NUL character, "
                        "which cannot be sent in a request header"));
        return std::nullopt;
    }
    return key;
}

}  // namespace tandro
