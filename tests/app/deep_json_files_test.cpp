// Every JSON file Tandro reads from disk, nested far deeper than any file it
// writes: loading it must not overflow the stack, the file is kept aside
// untouched as "<name>.unreadable" instead of being loaded, and the next save
// writes a small file of its own.
#include "account/analytics_client.h"
#include "app/damaged_settings_message.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "dictation/dictation_history_service.h"
#include "dictation/dictation_notifications.h"
#include "platform/defaults/user_defaults.h"
#include "platform/files/bounded_json.h"
#include "platform/files/unreadable_file.h"
#include "settings/voice_profile_store.h"
#include "tests/account/manual_scheduler.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace tandro {
namespace {

namespace fs = std::filesystem;

constexpr int kDepth = 100'000;

// `open` and `close` around `depth` nested arrays.
std::string nested(const std::string& open, int depth, const std::string& close) {
    const auto levels = static_cast<std::size_t>(depth);
    return open + std::string(levels, '[') + std::string(levels, ']') + close;
}

// Never asked to upload: the store stays on disk.
class NoNetwork : public HttpClient {
public:
    HttpResponse send(const HttpRequest&) override { return {}; }
};

struct Case {
    const char* name;
    // Where the file lies, below the test's folder.
    const char* file;
    // The file's content around the deep part, of the form the reader expects.
    const char* open;
    const char* close;
    // Loads the file as Tandro does at launch, then changes something so that
    // it is saved; answers whether the load found the file unreadable.
    std::function<bool(const fs::path& root, const fs::path& file)> loadAndSave;
};

TEST(DeepJsonFilesTest, AFileNestedAHundredThousandDeepIsKeptAsideAndReplacedByASmallOne) {
    test::qtApp();
    const Case cases[] = {
        {"settings", "config/defaults.json", R"({"onboardingComplete":true,"deep":)", "}",
         [](const fs::path&, const fs::path& file) {
             UserDefaults defaults(file);
             if (!defaults.loadFailure() || defaults.contains("onboardingComplete")) return false;
             // What the launch says names the cause and where the file goes.
             const QString message = damagedSettingsMessage(file, *defaults.loadFailure());
             EXPECT_TRUE(message.contains(QStringLiteral("nested more than 64 levels deep"))) << message.toStdString();
             EXPECT_TRUE(message.contains(QStringLiteral("kept as defaults.json.unreadable"))) << message.toStdString();
             defaults.setBool("autoSummarize", true);
             return true;
         }},
        {"meeting metadata", "root/2025-03-04 \u2014 Deep/metadata.json", R"({"title":"Deep","tags":)", "}",
         [](const fs::path& root, const fs::path& file) {
             UserDefaults defaults(root / "defaults.json");
             FileStorageService storage(defaults, root / "Documents");
             storage.setMasterFolder(file.parent_path().parent_path());
             test::writeFile(file.parent_path() / "audio.m4a", "a");
             MeetingLibrary library(storage);
             library.loadMeetings();
             if (library.meetings().size() != 1) return false;
             Meeting meeting = library.meetings().constFirst();
             const bool refused = meeting.title == QString::fromUtf8("2025-03-04 \u2014 Deep") &&
                                  !meeting.fileProblem.isEmpty();
             meeting.title = QStringLiteral("Renamed");
             library.updateMeeting(meeting);
             library.waitForPendingSaves();
             return refused;
         }},
        {"dictation history", "root/dictation-history.json",
         R"([{"id":"6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B10","text":"t","date":1,"deep":)", "}]",
         [](const fs::path& root, const fs::path& file) {
             UserDefaults defaults(root / "defaults.json");
             FileStorageService storage(defaults, root / "Documents");
             storage.setMasterFolder(file.parent_path());
             DictationNotifications notifications;
             DictationHistoryService history(storage, defaults, notifications);
             const bool refused = history.entries().empty();
             history.addEntry(QStringLiteral("a new dictation"));
             return refused;
         }},
        {"voice profiles", "data/voice_profiles.json", "[", "]",
         [](const fs::path&, const fs::path& file) {
             VoiceProfileStore store(file.parent_path());
             store.load();
             const bool refused = store.profiles().isEmpty();
             store.save();
             return refused;
         }},
        {"analytics queue", "analytics/events.json", R"({"deviceId":"D","events":[{"event_type":"e","deep":)", "}]}",
         [](const fs::path&, const fs::path& file) {
             NoNetwork http;
             auto scheduler = std::make_shared<test::ManualScheduler>(Scheduler::Clock::time_point{});
             AnalyticsClientConfig config;
             config.apiKey = "key";
             config.endpoint = "http://127.0.0.1:9/upload";
             config.storeFile = file;
             bool refused = false;
             {
                 AnalyticsClient client(config, http, scheduler, [] { return false; });
                 refused = client.deviceId() != "D";
                 client.track("after_the_damage");
                 scheduler->advance(std::chrono::minutes(10));
             }
             scheduler->advance(std::chrono::minutes(10));
             return refused;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const fs::path file = temp / c.file;
        fs::create_directories(file.parent_path());
        const std::string deep = nested(c.open, kDepth, c.close);
        test::writeFile(file, deep);

        EXPECT_TRUE(c.loadAndSave(temp.path(), file)) << "the deep file was loaded";

        const fs::path kept = unreadableFileName(file, 1);
        ASSERT_TRUE(fs::exists(kept));
        EXPECT_EQ(test::readFile(kept), deep) << "kept byte for byte";
        ASSERT_TRUE(fs::exists(file)) << "the save wrote a file of its own";
        EXPECT_LT(fs::file_size(file), 4096u);
        EXPECT_NO_THROW(readBoundedJsonFile(file, 4096));
    }
}

// The files written with indentation (settings, metadata) are read only as
// deep as kMaxJsonDepth: a file at that limit loads, and its indented
// write-back gives each byte it read at most one line indented by the limit.
TEST(DeepJsonFilesTest, IndentedWriteBackOfTheDeepestReadableFileStaysSmall) {
    test::qtApp();
    const struct {
        const char* name;
        const char* file;
        // Loads the file and saves it again with another value added.
        std::function<void(const fs::path& file)> loadAndSave;
    } cases[] = {
        {"settings", "defaults.json",
         [](const fs::path& file) {
             UserDefaults defaults(file);
             EXPECT_FALSE(defaults.loadFailure());
             defaults.setBool("autoSummarize", true);
         }},
        {"meeting metadata", "meeting/metadata.json",
         [](const fs::path& file) {
             UserDefaults defaults(file.parent_path() / "defaults.json");
             FileStorageService storage(defaults, file.parent_path());
             Meeting meeting;
             meeting.id = QUuid::createUuid();
             meeting.title = QStringLiteral("Planning");
             meeting.folderURL = file.parent_path();
             storage.writeMetadata(meeting);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const fs::path file = temp / c.file;
        fs::create_directories(file.parent_path());
        // The top object takes one level of the limit, the arrays the rest.
        const std::string deepest = nested(R"({"deep":)", kMaxJsonDepth - 1, "}");
        test::writeFile(file, deepest);

        c.loadAndSave(file);

        EXPECT_FALSE(fs::exists(unreadableFileName(file, 1))) << "read, not kept aside";
        const auto written = fs::file_size(file);
        EXPECT_LE(written, (2 * kMaxJsonDepth + 2) * deepest.size()) << written << " bytes from " << deepest.size();
        std::cout << c.name << " nested " << kMaxJsonDepth << " deep: " << deepest.size() << " bytes read, "
                  << written << " written back\n";
        EXPECT_EQ(readBoundedJsonFile(file, 1 << 20)["deep"].dump(), nested("", kMaxJsonDepth - 1, ""))
            << "the value is kept";
    }
}

}  // namespace
}  // namespace tandro
