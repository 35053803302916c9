#include "pipeline/summarization_error.h"
#include "pipeline/summarization_service.h"
#include "platform/http/http_error.h"
#include "tests/pipeline/summarization_fixture.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

using test::fixedCalendar;
using test::kMeetingDate;

Meeting sampleMeeting() {
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = QStringLiteral("Budget review");
    meeting.date = kMeetingDate;
    meeting.durationSeconds = 754;
    return meeting;
}

QuickNote note(std::int64_t seconds, const char* text) {
    return QuickNote{QUuid::createUuid(), seconds, QString::fromUtf8(text)};
}

TEST(NotesTextTest, SystemPromptIsTheFixedNineteenLineText) {
    const std::string expected =
        "You are a meeting notes assistant. Given a transcript, produce structured notes in this exact markdown "
        "format. Be concise and factual. Never invent information not present in the transcript.\n"
        "\n"
        "## 📌 Topic\n"
        "[One-sentence description of the meeting purpose]\n"
        "\n"
        "## 👥 Attendees\n"
        "[Names if mentioned, otherwise \"Not specified\"]\n"
        "\n"
        "## 🗝 Key Decisions\n"
        "- [Decision]\n"
        "\n"
        "## ✅ Action Items\n"
        "- [ ] [Owner]: [Task] — [Due date if mentioned, otherwise omit]\n"
        "\n"
        "## ❓ Open Questions\n"
        "- [Unresolved question from the meeting]\n"
        "\n"
        "## 📝 Summary\n"
        "[3–5 sentence narrative of what was discussed and decided]";
    const std::string& prompt = SummarizationService::systemPrompt();
    EXPECT_EQ(prompt, expected);
    EXPECT_EQ(prompt.size(), 587u);
    EXPECT_EQ(QString::fromStdString(prompt).toUcs4().size(), 567);
    EXPECT_EQ(QString::fromStdString(prompt).split(u'\n').size(), 19);
    // The key emoji stands alone: no variation selector after it.
    EXPECT_EQ(prompt.find("\xEF\xB8\x8F"), std::string::npos);
    EXPECT_NE(prompt.find("[Owner]: [Task] \xE2\x80\x94 [Due"), std::string::npos);  // em dash
    EXPECT_NE(prompt.find("[3\xE2\x80\x93" "5 sentence"), std::string::npos);         // en dash
}

TEST(NotesTextTest, WordCountSplitsOnAllWhiteSpaceAndSkipsTimeTags) {
    const struct {
        const char* transcript;
        std::int64_t words;
    } cases[] = {
        {"", 0},
        {"   \n\n  ", 0},
        {"one  two   three", 3},
        // Two blocks: the words of one line are not merged with the next block.
        {"[00:01] hello there\n\n[00:04] again", 3},
        {"[62:05] late\n\n[100:00] very late", 3},
        {"tab\tseparated\r\nlines", 3},
        {"no\xC2\xA0" "break and\xE3\x80\x80wide", 4},  // no-break space, ideographic space
        {"[note] [1:02] [00:05]x kept", 4},            // not time tags
        {"[00:05]", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SummarizationService::wordCount(QString::fromUtf8(c.transcript)), c.words) << c.transcript;
    }
}

TEST(NotesTextTest, TimestampsAndDates) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } stamps[] = {{0, "00:00"}, {5, "00:05"}, {75, "01:15"}, {3725, "62:05"}, {6000, "100:00"}};
    for (const auto& s : stamps) EXPECT_EQ(SummarizationService::formatTimestamp(s.seconds), s.text);

    EXPECT_EQ(SummarizationService::formatMeetingDate(kMeetingDate, fixedCalendar()),
              QStringLiteral("Mar 4, 2026, 9:15 AM"));
    const CalendarContext german([] { return kMeetingDate; }, QLocale(QLocale::German, QLocale::Germany),
                                 QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    EXPECT_EQ(SummarizationService::formatMeetingDate(kMeetingDate, german), QStringLiteral("4. März 2026, 10:15"));
}

TEST(NotesTextTest, UserPromptCarriesOnlyWhatTheMeetingHas) {
    Meeting bare = sampleMeeting();
    Meeting full = sampleMeeting();
    full.attendees = {QStringLiteral("Ana"), QStringLiteral("Bo")};
    full.quickNotes = {note(75, "budget"), note(3725, "wrap up")};
    full.tags = {QStringLiteral("finance")};
    full.transcriptionModel = QStringLiteral("whisper-small");

    const QString date = SummarizationService::formatMeetingDate(kMeetingDate, fixedCalendar());
    const struct {
        const Meeting* meeting;
        const char* transcript;
        QString prompt;
    } cases[] = {
        {&bare, "[00:01] hello", "Meeting title: Budget review\nDate: " + date + "\n\nTranscript:\n[00:01] hello"},
        {&bare, "", "Meeting title: Budget review\nDate: " + date + "\n\nTranscript:\n"},
        {&full, "x",
         "Meeting title: Budget review\nDate: " + date +
             "\nAttendees: Ana, Bo\nQuick notes captured during recording:\n[01:15] budget\n[62:05] wrap up"
             "\n\nTranscript:\nx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SummarizationService::buildUserPrompt(QString::fromUtf8(c.transcript), *c.meeting, fixedCalendar()),
                  c.prompt);
    }
}

TEST(NotesTextTest, LocalNotesFollowTheSixSectionFormat) {
    Meeting meeting = sampleMeeting();
    const QString date = SummarizationService::formatMeetingDate(kMeetingDate, fixedCalendar());
    const QString expected =
        "## 📌 Topic\nBudget review\n\n"
        "## 👥 Attendees\nNot specified\n\n"
        "## 🗝 Key Decisions\n- Review transcript to extract decisions\n\n"
        "## ✅ Action Items\n- [ ] Review transcript for action items\n\n"
        "## ❓ Open Questions\n- Review transcript for open questions\n\n"
        "## 📝 Summary\nMeeting recorded on " + date +
        ". Duration: 12:34. Transcript contains approximately 3 words.\n\n"
        "AI notes were not available for this meeting. These are basic notes made on this computer.";
    EXPECT_EQ(SummarizationService::basicSummary(QStringLiteral("[00:00] one two\n\n[00:03] three"), meeting, nullptr,
                                                 fixedCalendar()),
              expected);

    meeting.attendees = {QStringLiteral("Ana"), QStringLiteral("Bo")};
    const QString withAttendees = SummarizationService::basicSummary(QString(), meeting, nullptr, fixedCalendar());
    EXPECT_TRUE(withAttendees.contains(QStringLiteral("## 👥 Attendees\nAna, Bo\n\n")));
    EXPECT_TRUE(withAttendees.contains(QStringLiteral("Transcript contains approximately 0 words.")));
    EXPECT_FALSE(withAttendees.endsWith(u'\n'));
}

// The closing line says why the notes are basic: how the notes service was given
// up and, after a failed vendor call, which kind of failure that was; it sends the user to no setting that does not
// exist and carries no Markdown markers the notes view would show as they are.
TEST(NotesTextTest, LocalNotesHintSaysWhyAndNamesTheKindOfFailure) {
    using Cause = SummarizationService::LocalNotesCause;
    const Meeting meeting = sampleMeeting();
    const QString basic = QStringLiteral("These are basic notes made on this computer.");
    const QString failed = QStringLiteral("AI notes were not available: the notes service failed and ");
    const struct {
        const char* name;
        std::exception_ptr error;  // the vendor's
        Cause cause;
        QString hint;
        std::exception_ptr backendError = nullptr;
    } cases[] = {
        {"no key stored", nullptr, Cause::aiUnavailable,
         QStringLiteral("AI notes were not available for this meeting. ") + basic},
        {"auto-summarize off", nullptr, Cause::autoSummarizeOff,
         QStringLiteral("Auto-summarize is off, so the transcript was not sent anywhere. ") + basic},
        {"key refused", std::make_exception_ptr(SummarizationError::http(401)), Cause::aiUnavailable,
         failed + QStringLiteral("Claude refused the stored API key (401). ") + basic},
        {"key forbidden", std::make_exception_ptr(SummarizationError::http(403)), Cause::aiUnavailable,
         failed + QStringLiteral("Claude refused the stored API key (403). ") + basic},
        {"overloaded", std::make_exception_ptr(SummarizationError::http(529)), Cause::aiUnavailable,
         failed + QStringLiteral("Claude was overloaded (529). ") + basic},
        {"rate limited", std::make_exception_ptr(SummarizationError::http(429)), Cause::aiUnavailable,
         failed + QStringLiteral("Claude was overloaded (429). ") + basic},
        {"server error", std::make_exception_ptr(SummarizationError::http(500)), Cause::aiUnavailable,
         failed + QStringLiteral("Claude answered with an error (500). ") + basic},
        {"no connection", std::make_exception_ptr(HttpError(HttpError::Kind::transport, "Connection refused")),
         Cause::aiUnavailable, failed + QStringLiteral("Claude could not be reached (Connection refused). ") + basic},
        {"answer past its cap", std::make_exception_ptr(HttpError(HttpError::Kind::tooLarge, "the answer ended")),
         Cause::aiUnavailable, failed + QStringLiteral("Claude's answer was too large (more than 2 MiB). ") + basic},
        {"answer past its deadline",
         std::make_exception_ptr(HttpError(HttpError::Kind::timeout, "the answer did not end within 90000 ms")),
         Cause::aiUnavailable,
         failed + QStringLiteral("Claude did not answer in time (the answer did not end within 90000 ms). ") + basic},
        {"not an HTTP answer", std::make_exception_ptr(SummarizationError::network()), Cause::aiUnavailable,
         failed + QStringLiteral("Claude could not be reached. ") + basic},
        {"unusable answer", std::make_exception_ptr(SummarizationError::parse()), Cause::aiUnavailable,
         failed + QStringLiteral("Claude's answer could not be used (Unexpected response format). ") + basic},
        // How the notes service was given up, in its own words: a bound of the stream is no failure
        // of the service, only too slow an answer.
        {"stream silent past its idle limit", nullptr, Cause::aiUnavailable,
         QStringLiteral("The notes service did not finish in time (no answer within 120000 ms). ") + basic,
         std::make_exception_ptr(HttpError(HttpError::Kind::timeout, "no answer within 120000 ms"))},
        {"stream below the rate floor", nullptr, Cause::aiUnavailable,
         QStringLiteral("The notes service did not finish in time (below 4 bytes per second). ") + basic,
         std::make_exception_ptr(HttpError(HttpError::Kind::stalled, "below 4 bytes per second"))},
        {"stream broke off", nullptr, Cause::aiUnavailable,
         QStringLiteral("The notes service failed: Connection reset by peer. ") + basic,
         std::make_exception_ptr(HttpError(HttpError::Kind::transport, "Connection reset by peer"))},
        {"stream past its cap", nullptr, Cause::aiUnavailable,
         QStringLiteral("The notes service failed: its answer was too large (more than 4194304 bytes). ") + basic,
         std::make_exception_ptr(HttpError(HttpError::Kind::tooLarge, "more than 4194304 bytes"))},
        {"stream reported an error", nullptr, Cause::aiUnavailable,
         QStringLiteral("The notes service failed: it reported an error. ") + basic,
         std::make_exception_ptr(SummarizationError::parse("it reported an error"))},
        // The backend's status is no key's: never "Invalid API key".
        {"stream refused, then the key refused", std::make_exception_ptr(SummarizationError::http(401)),
         Cause::aiUnavailable,
         QStringLiteral("The notes service failed: it answered with an error (401); Claude refused the stored API "
                        "key (401). ") + basic,
         std::make_exception_ptr(SummarizationError::http(401))},
        {"stream too slow, then the vendor too", std::make_exception_ptr(HttpError(HttpError::Kind::timeout, "late")),
         Cause::aiUnavailable,
         QStringLiteral("The notes service did not finish in time (slow); Claude did not answer in time (late). ") +
             basic,
         std::make_exception_ptr(HttpError(HttpError::Kind::stalled, "slow"))},
        {"auto-summarize off", nullptr, Cause::autoSummarizeOff,
         QStringLiteral("Auto-summarize is off, so the transcript was not sent anywhere. ") + basic,
         std::make_exception_ptr(HttpError(HttpError::Kind::timeout, "never asked"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString hint = SummarizationService::localNotesHint(c.error, c.cause, c.backendError);
        EXPECT_EQ(hint.toStdString(), c.hint.toStdString());
        EXPECT_FALSE(hint.contains(QStringLiteral("Settings"))) << "no field for a key exists in the settings";
        EXPECT_FALSE(hint.contains(u'*'));
        const QString notes =
            SummarizationService::basicSummary(QStringLiteral("words"), meeting, c.error, fixedCalendar(), c.cause,
                                               c.backendError);
        EXPECT_TRUE(notes.endsWith(QStringLiteral(" words.\n\n") + c.hint)) << notes.toStdString();
    }
}

TEST(NotesTextTest, ErrorTexts) {
    EXPECT_STREQ(SummarizationError::http(401).what(), "Invalid API key (401)");
    EXPECT_STREQ(SummarizationError::http(500).what(), "API error 500");
    EXPECT_STREQ(SummarizationError::http(0).what(), "API error 0");
    EXPECT_STREQ(SummarizationError::badURL().what(), "Invalid API URL");
    EXPECT_STREQ(SummarizationError::network().what(), "Network error");
    EXPECT_STREQ(SummarizationError::parse().what(), "Unexpected response format");
    EXPECT_EQ(SummarizationError::http(503).statusCode(), 503);
}

TEST(NotesTextTest, StoredKeyAndModel) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    EXPECT_EQ(SummarizationService::modelId(defaults), "claude-haiku-4-5-20251001");
    EXPECT_EQ(SummarizationService::storedApiKey(defaults), std::nullopt);

    defaults.setString("claudeModel", "claude-sonnet-4-6");
    EXPECT_EQ(SummarizationService::modelId(defaults), "claude-sonnet-4-6");

    const struct {
        std::string stored;
        std::optional<std::string> used;
    } keys[] = {
        {"", std::nullopt},
        {" sk-ant-key ", " sk-ant-key "},  // kept as stored, spaces and all
        {"sk-ant\r\nX-Injected: yes", std::nullopt},
        {"sk-ant\n", std::nullopt},
        {std::string("sk\0ant", 6), std::nullopt},
    };
    for (const auto& k : keys) {
        defaults.setString("claudeAPIKey", k.stored);
        EXPECT_EQ(SummarizationService::storedApiKey(defaults), k.used) << k.stored;
    }
    defaults.setInt("claudeAPIKey", 7);
    EXPECT_EQ(SummarizationService::storedApiKey(defaults), std::nullopt);
}

}  // namespace
}  // namespace tandro
