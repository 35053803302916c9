/*
 * Checks the settings logic without widgets: section table, stored defaults, voice profile texts,
 * the trust poll and the onboarding flow. The lookups are compared with tables written out here,
 * so a changed title or default has to be changed in both places. Poll and flow run on a manual
 * scheduler where time moves only through advance(), which lets a test name the exact check that
 * must see a change. The onboarding fixture feeds the flow from its flags, logs its events and
 * holds back microphone answers until a test releases them.
 */
#include "settings/accessibility_trust_poll.h"
#include "settings/settings_keys.h"
#include "settings/settings_section.h"
#include "settings/voice_profile.h"
#include "settings/onboarding_flow.h"
#include "platform/defaults/user_defaults.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// Rows are compared with kAllSettingsSections index by index, so a new section needs its row at
// the same position. Each title doubles as the raw value that is looked up again.
TEST(SettingsSectionTest, TableOfSectionsInCaseOrder) {
    struct Row {
        SettingsSection section;
        const char* title;
        const char* symbol;
        const char* identifier;
        const char* subtitle;
    };
    const Row rows[] = {
        {SettingsSection::recording, "Recording", "mic", "settings_recordings", "Audio input, format, and capture behavior."},
        {SettingsSection::dictation, "Dictation", "mic.badge.plus", "settings_dictation",
         "Voice-to-text in any app with a double tap of a key."},
        {SettingsSection::storage, "Storage", "folder", "settings_storage", "Where Tandro saves new recordings on this computer."},
        {SettingsSection::transcription, "Transcription", "waveform", "settings_transcription",
         "Speech-to-text engine and language \u2014 all on-device."},
        {SettingsSection::summary, "Summary", "sparkles", "settings_summary", "How Tandro distills each meeting into notes."},
        {SettingsSection::notifications, "Notifications", "bell", "settings_notifications", "When Tandro gets your attention."},
        {SettingsSection::privacy, "Privacy & Data", "lock.shield", "settings_privacy_data",
         "What stays on this computer, what (if anything) ever leaves it."},
        {SettingsSection::speakers, "Speaker Recognition", "person.wave.2", "settings_speaker_recognition",
         "Manage voice profiles used to label who said what."},
        {SettingsSection::terms, "Terms & Privacy", "doc.text", "settings_terms", "The terms you agreed to when you set up Tandro."},
        {SettingsSection::account, "Account", "person.circle", "settings_account", nullptr},
    };
    // Has to stop the test on a mismatch, since the loop would otherwise index past the shorter
    // list.
    ASSERT_EQ(std::size(rows), kAllSettingsSections.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.title);
        EXPECT_EQ(kAllSettingsSections[i], row.section);
        EXPECT_EQ(title(row.section), QString::fromUtf8(row.title));
        EXPECT_STREQ(symbolName(row.section), row.symbol);
        EXPECT_EQ(identifier(row.section), QString::fromUtf8(row.identifier));
        // A null subtitle in the table means the text is not pinned, only required to be
        // non-empty; Account is the one such row.
        if (row.subtitle) EXPECT_EQ(subtitle(row.section), QString::fromUtf8(row.subtitle));
        else EXPECT_FALSE(subtitle(row.section).isEmpty());
        EXPECT_EQ(settingsSectionFromRawValue(QString::fromUtf8(row.title)), row.section);
    }
    // The lookup wants the whole title in its exact case: "Recording" is found, "recording" is
    // not, and neither is the first word of "Privacy & Data".
    EXPECT_EQ(settingsSectionFromRawValue("recording"), std::nullopt);
    EXPECT_EQ(settingsSectionFromRawValue("Privacy"), std::nullopt);

    // Ten sections exist but nine are listed: Speaker Recognition is left out and the others keep
    // their order.
    const auto listed = listedSettingsSections();
    ASSERT_EQ(listed.size(), 9u);
    QStringList titles;
    for (SettingsSection section : listed) titles << title(section);
    EXPECT_EQ(titles.join("|"), "Recording|Dictation|Storage|Transcription|Summary|Notifications|Privacy & Data|"
                                "Terms & Privacy|Account");
}

// Bool keys go through three states: absent, holding a string, and holding a real bool. String
// keys go through two, absent and stored.
TEST(SettingsKeysTest, EveryKeyHasItsDefaultWhileAbsentOrMistyped) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    // The type held by each entry chooses the branch below. The strings are wrapped in std::string
    // because a bare literal can convert to bool in a variant under older language rules.
    const std::map<std::string, std::variant<bool, std::string>> expected = {
        {"captureSystemAudio", true},         {"autoPauseOnSilence", false},
        {"fileFormat", std::string("m4a")},   {"sampleRate", std::string("48 kHz")},
        {"dictationShowBubble", true},        {"autoTranscribe", true},
        {"autoSummarize", true},              {"summaryActionItems", true},
        {"summaryDecisions", true},           {"summaryOpenQuestions", false},
        {"notifyTranscriptReady", true},      {"notifySummaryReady", true},
        {"notifyLowStorage", true},           {"playSoundOnStop", false},
        {"showInNotificationCenter", true},   {"analyticsEnabled", false},
        {"crashReportingEnabled", true},      {"speakerRecognition", true},
        {"autoLabelSpeakers", true},          {"autoUpdate", true},
        {"openAtLogin", false},               {"analyticsUserName", std::string()},
        {"analyticsUserEmail", std::string()},
    };
    // Equal sizes together with the lookup of each key below catch a key added or removed on one
    // side only.
    ASSERT_EQ(SettingsKeys::all().size(), expected.size());
    for (const SettingsKey& key : SettingsKeys::all()) {
        SCOPED_TRACE(key.key);
        ASSERT_TRUE(expected.count(key.key));
        EXPECT_EQ(key.fallback, expected.at(key.key));
        if (std::holds_alternative<bool>(key.fallback)) {
            EXPECT_EQ(SettingsKeys::boolValue(defaults, key.key), std::get<bool>(key.fallback));
            defaults.setString(key.key, "yes");  // wrong type: still the default
            EXPECT_EQ(SettingsKeys::boolValue(defaults, key.key), std::get<bool>(key.fallback));
            // Stores the opposite of the default, because storing the default itself could not
            // show whether the stored value or the fallback was returned.
            defaults.setBool(key.key, !std::get<bool>(key.fallback));
            EXPECT_EQ(SettingsKeys::boolValue(defaults, key.key), !std::get<bool>(key.fallback));
        } else {
            EXPECT_EQ(SettingsKeys::stringValue(defaults, key.key), std::get<std::string>(key.fallback));
            // No string key has "wav" as its default, so reading it back proves that the stored
            // value was used.
            defaults.setString(key.key, "wav");
            EXPECT_EQ(SettingsKeys::stringValue(defaults, key.key), "wav");
        }
    }
}

// Seconds are cut down to whole minutes, never rounded up: 3725 s is 1 h, 2 m and 5 s, shown as "1
// h 2 m". Below one minute, negative values and NaN included, the text is "< 1 m".
TEST(VoiceProfileTest, TrainingTimeTexts) {
    // 2^63 is one more than a signed 64-bit integer can hold, so it must be limited before
    // conversion. The expected text matches the largest double below it, 2^63 - 1024 =
    // 9223372036854774784 s: 2562047788015215 h with 784 s left over, which is 13 m. The integer
    // maximum itself would leave 1807 s and give 30 m.
    const double big = std::ldexp(1.0, 63);
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "< 1 m"},
        {59.9, "< 1 m"},
        {60, "1 m"},
        {125, "2 m"},
        {720, "12 m"},
        {3599, "59 m"},
        {3600, "1 h 0 m"},
        {3725, "1 h 2 m"},
        {7260, "2 h 1 m"},
        {-30, "< 1 m"},
        // Values a hand-edited file can hold: held to the largest whole number.
        {std::numeric_limits<double>::quiet_NaN(), "< 1 m"},
        {std::numeric_limits<double>::infinity(), "2562047788015215 h 13 m"},
        {big, "2562047788015215 h 13 m"},
        {1e300, "2562047788015215 h 13 m"},
        {-std::numeric_limits<double>::infinity(), "< 1 m"},
    };
    for (const auto& c : cases) {
        VoiceProfile profile;
        profile.trainingSeconds = c.seconds;
        EXPECT_EQ(profile.formattedTrainingTime(), QString::fromUtf8(c.text)) << c.seconds;
    }
}

TEST(VoiceProfileTest, DisplayNameAndInitials) {
    VoiceProfile profile;
    profile.systemLabel = "Person 2";
    EXPECT_EQ(profile.displayName(), "Person 2");
    // A user name that is set but empty counts as no name, so the system label shows again.
    profile.userName = QString();
    EXPECT_EQ(profile.displayName(), "Person 2");
    profile.userName = "ada lovelace";
    EXPECT_EQ(profile.displayName(), "ada lovelace");

    // The first character of each of the first two words is taken with its case unchanged, and
    // extra spaces are skipped: "  Mary   Ann  Evans " gives "MA". The emoji takes two UTF-16
    // units in a QString and must come through whole, not as half a pair.
    const struct {
        const char* name;
        const char* initials;
    } cases[] = {{"Person 2", "P2"}, {"ada lovelace", "al"}, {"Cher", "C"}, {"  Mary   Ann  Evans ", "MA"},
                 {"", ""}, {"\xF0\x9F\x98\x80 Smile", "\xF0\x9F\x98\x80S"}};
    for (const auto& c : cases)
        EXPECT_EQ(voiceProfileInitials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
}

// Checks fall every 0.5 s and end after twenty, at 10 s. Access granted at 3.1 s is therefore
// reported at 3.5 s, while a grant at 10.1 s would need a twenty-first check and is never
// reported.
TEST(AccessibilityTrustPollTest, ReportsTheFirstTrustedCheckWithinTwentyChecks) {
    const struct {
        std::chrono::milliseconds grantedAt;  // when the user grants access
        std::optional<std::chrono::milliseconds> reportedAt;
    } cases[] = {
        {0ms, 500ms},        // already trusted: the first check, after 0.5 s
        {3000ms, 3000ms},    // granted after 3 s: the check at 3 s
        {3100ms, 3500ms},    // the next 0.5 s check
        {10000ms, 10000ms},  // the twentieth check
        {10100ms, std::nullopt},
    };
    for (const auto& c : cases) {
        test::ManualMainScheduler scheduler;
        const auto start = scheduler.now();
        int checks = 0;
        std::optional<std::chrono::milliseconds> reported;
        int reports = 0;
        // The callbacks refer to locals of this round, so the poll must be over before the round
        // ends; the empty queue checked last confirms it.
        AccessibilityTrustPoll::start(
            scheduler,
            [&] {
                ++checks;
                // The comparison includes equality, so a check falling exactly on the moment of
                // the grant already sees it.
                return scheduler.now() - start >= c.grantedAt;
            },
            [&] {
                ++reports;
                reported = std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start);
            });
        // Three times the poll's full 10 s, so one that failed to stop would show up as extra
        // checks or reports.
        scheduler.advance(30s);
        EXPECT_EQ(reported, c.reportedAt) << c.grantedAt.count();
        EXPECT_LE(reports, 1);
        EXPECT_LE(checks, AccessibilityTrustPoll::kMaxChecks);
        if (!c.reportedAt) {
            EXPECT_EQ(checks, 20);
        }
        EXPECT_EQ(scheduler.pending(), 0u);
    }
}

// The onboarding steps with fake permissions, analytics and clock.
class OnboardingFlowTest : public ::testing::Test {
protected:
    test::ManualMainScheduler scheduler;
    bool mic = false;
    bool trusted = false;
    int accessibilityRequests = 0;
    int userIds = 0;
    int completions = 0;
    std::vector<std::string> events;
    // Requests are parked here instead of being answered, so a test can look at the flow while it
    // waits and then call the answer itself.
    std::vector<std::function<void()>> micAnswers;

    // Builds a flow and reads the permissions once before returning it, so mic and trusted must be
    // set beforehand to count as the starting state. Flows made in the same test share the event
    // list and the counters.
    std::unique_ptr<OnboardingFlow> make() {
        OnboardingFlow::Dependencies deps;
        deps.micAuthorized = [this] { return mic; };
        deps.requestMicAccess = [this](std::function<void()> answered) { micAnswers.push_back(std::move(answered)); };
        deps.axTrusted = [this] { return trusted; };
        deps.requestAccessibility = [this] { ++accessibilityRequests; };
        deps.trackPageView = [this](const std::string& page) { events.push_back("page-" + page); };
        deps.trackClick = [this](const std::string& page, const std::string& element) {
            events.push_back("click-" + page + "-" + element);
        };
        deps.ensureUserId = [this] { ++userIds; };
        deps.scheduler = &scheduler;
        // Held by pointer so that a test can destroy the flow while the scheduler lives on.
        auto flow = std::make_unique<OnboardingFlow>(std::move(deps), [this] { ++completions; });
        flow->checkPermissions();
        return flow;
    }
};

TEST_F(OnboardingFlowTest, MicrophoneGrantedAdvancesAtOnceElseAfterTheAnswer) {
    mic = true;
    auto flow = make();
    EXPECT_EQ(flow->primaryButtonTitle(), "Continue");
    flow->primaryAction();
    EXPECT_EQ(flow->step(), 1);
    EXPECT_TRUE(micAnswers.empty());

    mic = false;
    auto denied = make();
    EXPECT_EQ(denied->primaryButtonTitle(), "Allow access");
    denied->primaryAction();
    EXPECT_EQ(denied->step(), 0);  // waits for the answer
    ASSERT_EQ(micAnswers.size(), 1u);
    // The answer carries no result: the flow reads micAuthorized again and moves on even when
    // access was refused.
    micAnswers.back()();
    EXPECT_EQ(denied->step(), 1);
    EXPECT_FALSE(denied->micGranted());
    denied->goBack();
    EXPECT_EQ(denied->primaryButtonTitle(), "Allow access");
    mic = true;  // granted meanwhile: the next request's answer reads it
    denied->primaryAction();
    // The second request appended its own answer, so back() is now that one and no longer the
    // answer already used.
    micAnswers.back()();
    EXPECT_TRUE(denied->micGranted());
    // The list covers both flows: the first two entries belong to the one with access, the other
    // four to the denied one going forward, back and forward again.
    EXPECT_EQ(events, (std::vector<std::string>{"page-welcome", "page-accessibility", "page-welcome",
                                                 "page-accessibility", "page-welcome", "page-accessibility"}));
}

// Access is never granted in this test. Having opened the settings is enough to turn the button
// into "Get started", so a user whose grant is not detected can still finish.
TEST_F(OnboardingFlowTest, AccessibilityStepOpensSettingsThenFinishesOnce) {
    mic = true;
    auto flow = make();
    flow->primaryAction();
    EXPECT_EQ(flow->primaryButtonTitle(), "Open Settings");
    flow->primaryAction();
    EXPECT_EQ(accessibilityRequests, 1);
    EXPECT_TRUE(flow->axSettingsOpened());
    EXPECT_EQ(flow->primaryButtonTitle(), "Get started");
    EXPECT_EQ(completions, 0);
    // Back and forth keeps the settings opened.
    flow->goBack();
    flow->primaryAction();
    EXPECT_EQ(flow->primaryButtonTitle(), "Get started");
    // Three attempts to finish, two by button and one direct, must produce one completion, one
    // user id request and one click event.
    flow->primaryAction();
    flow->primaryAction();
    flow->finish();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(userIds, 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "click-accessibility-btn-get-started"), 1);
}

TEST_F(OnboardingFlowTest, PollFollowsTrustOnlyOnTheAccessibilityStep) {
    mic = true;
    auto flow = make();
    trusted = true;
    scheduler.advance(5s);  // step 0: ticks change nothing
    EXPECT_FALSE(flow->axGranted());
    flow->primaryAction();
    // Entering the step does not read the trust state; the value read in make() stands until the
    // next tick.
    EXPECT_FALSE(flow->axGranted());
    scheduler.advance(1s);
    EXPECT_TRUE(flow->axGranted());
    EXPECT_EQ(flow->primaryButtonTitle(), "Get started");
    trusted = false;  // withdrawn
    // 999 ms and then 1 ms pin the period to one second: the last tick was at the end of the
    // previous advance, so the withdrawal is seen exactly 1000 ms later.
    scheduler.advance(999ms);
    EXPECT_TRUE(flow->axGranted());
    scheduler.advance(1ms);
    EXPECT_FALSE(flow->axGranted());
    EXPECT_EQ(flow->primaryButtonTitle(), "Open Settings");
    trusted = true;
    flow->applicationActivated();  // reactivation reads at once
    EXPECT_TRUE(flow->axGranted());
    flow->primaryAction();
    EXPECT_EQ(completions, 1);
    // After finishing, the granted state is frozen, so withdrawing access must not turn it back.
    trusted = false;
    scheduler.advance(3s);  // finished: the poll and activation change nothing
    flow->applicationActivated();
    EXPECT_TRUE(flow->axGranted());
    // The scheduler outlives the flow from here on, so a tick still queued would run against freed
    // memory.
    flow.reset();
    scheduler.advance(3s);  // no tick runs on a destroyed flow
}

// make() has already read the trust state, so the step opens as granted without a poll tick; the
// scheduler is never advanced and the settings are never requested.
TEST_F(OnboardingFlowTest, TrustedOnAppearanceFinishesWithOneClick) {
    mic = true;
    trusted = true;
    auto flow = make();
    flow->primaryAction();
    EXPECT_EQ(flow->primaryButtonTitle(), "Get started");
    flow->primaryAction();
    EXPECT_EQ(accessibilityRequests, 0);
    EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace tandro
