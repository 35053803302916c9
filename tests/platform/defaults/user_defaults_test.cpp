#include "platform/defaults/user_defaults.h"

#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

namespace tandro {
namespace {

using Type = UserDefaults::Type;

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }
    std::filesystem::path file() const { return dir_ / "config" / "defaults.json"; }
    test::TempDir dir_;
};

TEST_F(UserDefaultsTest, TypedReadsTellAbsentAndWrongTypedApart) {
    UserDefaults defaults(file());
    defaults.setBool("flag", true);
    defaults.setInt("count", 7);
    defaults.setDouble("ratio", 0.25);
    defaults.setString("name", "Ada");
    defaults.setData("blob", {0x00, 0xff, 0x10});
    auto when = UserDefaults::Date(std::chrono::milliseconds(1'741'079'700'250));
    defaults.setDate("when", when);

    struct Case {
        const char* key;
        Type type;
    };
    for (Case c : {Case{"flag", Type::boolean}, Case{"count", Type::integer}, Case{"ratio", Type::real},
                   Case{"name", Type::string}, Case{"blob", Type::data}, Case{"when", Type::date},
                   Case{"missing", Type::absent}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults.typeOf(c.key), c.type);
        EXPECT_EQ(defaults.contains(c.key), c.type != Type::absent);
        EXPECT_EQ(defaults.boolValue(c.key).has_value(), c.type == Type::boolean);
        EXPECT_EQ(defaults.intValue(c.key).has_value(), c.type == Type::integer);
        EXPECT_EQ(defaults.stringValue(c.key).has_value(), c.type == Type::string);
        EXPECT_EQ(defaults.dataValue(c.key).has_value(), c.type == Type::data);
        EXPECT_EQ(defaults.dateValue(c.key).has_value(), c.type == Type::date);
        EXPECT_EQ(defaults.doubleValue(c.key).has_value(),
                  c.type == Type::integer || c.type == Type::real);
    }
    EXPECT_EQ(*defaults.intValue("count"), 7);
    EXPECT_DOUBLE_EQ(*defaults.doubleValue("count"), 7.0);
    EXPECT_EQ(*defaults.stringValue("name"), "Ada");
    EXPECT_EQ(*defaults.dataValue("blob"), (UserDefaults::Data{0x00, 0xff, 0x10}));
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(*defaults.dateValue("when")),
              std::chrono::round<std::chrono::milliseconds>(when));
}

TEST_F(UserDefaultsTest, ValuesSurviveReopeningAndRemovalIsStored) {
    {
        UserDefaults defaults(file());
        defaults.setString("masterFolder", "/srv/meetings");
        defaults.setBool("onboardingComplete", true);
        defaults.remove("onboardingComplete");
    }
    UserDefaults reopened(file());
    EXPECT_EQ(reopened.stringValue("masterFolder"), "/srv/meetings");
    EXPECT_FALSE(reopened.contains("onboardingComplete"));
}

TEST_F(UserDefaultsTest, UnreadableFileStartsEmptyAndIsReplacedOnWrite) {
    std::filesystem::create_directories(file().parent_path());
    test::writeFile(file(), "{not json");
    UserDefaults defaults(file());
    EXPECT_FALSE(defaults.contains("anything"));
    defaults.setInt("n", 1);
    EXPECT_EQ(UserDefaults(file()).intValue("n"), 1);
}

struct DamagedFile {
    const char* name;
    std::string bytes;
};

// One broken character must not cost the stored API key, language and the
// rest: the damaged file is kept aside with its bytes before the first write,
// and the program goes on with defaults.
TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideBeforeTheFirstWrite) {
    const DamagedFile cases[] = {
        {"trailing comma", R"({"claudeAPIKey": "sk-ant-1", "language": "de", "onboardingComplete": true,})"},
        {"truncated", R"({"claudeAPIKey": "sk-ant-1", "langu)"},
        {"array instead of object", R"(["claudeAPIKey", "sk-ant-1"])"},
        {"invalid UTF-8", "{\"claudeAPIKey\": \"sk-ant-\xff\"}"},
        {"empty", ""},
        {"longer than settings ever are",
         R"({"claudeAPIKey": "sk-ant-1", "notes": ")" + std::string(UserDefaults::kMaxFileBytes, 'x') + R"("})"},
    };
    for (const DamagedFile& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file().parent_path());
        std::filesystem::create_directories(file().parent_path());
        test::writeFile(file(), c.bytes);

        UserDefaults defaults(file());
        EXPECT_FALSE(defaults.contains("claudeAPIKey"));
        EXPECT_TRUE(defaults.loadFailure()) << "the launch tells the user";
        EXPECT_EQ(test::readFile(file()), c.bytes);  // reading alone writes nothing

        defaults.setString("language", "en");
        defaults.setBool("onboardingComplete", false);
        const auto kept = file().parent_path() / "defaults.json.unreadable";
        EXPECT_EQ(test::readFile(kept), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(file().parent_path() / "defaults.json.unreadable-2"));
        UserDefaults reopened(file());
        EXPECT_FALSE(reopened.loadFailure());
        EXPECT_EQ(reopened.stringValue("language"), "en");
        EXPECT_EQ(reopened.boolValue("onboardingComplete"), false);
    }
}

TEST_F(UserDefaultsTest, NothingIsWrittenWhileTheDamagedFileCannotBeKept) {
    std::filesystem::create_directories(file().parent_path());
    test::writeFile(file(), "{\"claudeAPIKey\": \"sk-ant-1\",}");
    test::occupyKeptNames(file());
    UserDefaults defaults(file());
    defaults.setString("language", "en");
    EXPECT_EQ(defaults.stringValue("language"), "en");  // the running program still has it
    EXPECT_EQ(test::readFile(file()), "{\"claudeAPIKey\": \"sk-ant-1\",}");
}

// A stored date far outside what the clock can hold is no date; the file itself
// is readable, so the other keys stay and nothing is kept aside.
TEST_F(UserDefaultsTest, DatesOutsideTheClockRangeReadAsAbsent) {
    std::filesystem::create_directories(file().parent_path());
    test::writeFile(file(), R"({"far": {"date": 1e300}, "before": {"date": -1e12}, "ok": {"date": 1741079700},)"
                            R"( "language": "de"})");
    UserDefaults defaults(file());
    EXPECT_EQ(defaults.dateValue("far"), std::nullopt);
    EXPECT_EQ(defaults.dateValue("before"), std::nullopt);
    EXPECT_EQ(defaults.dateValue("ok"), UserDefaults::Date(std::chrono::seconds(1741079700)));
    defaults.setBool("onboardingComplete", true);
    EXPECT_EQ(UserDefaults(file()).stringValue("language"), "de");
    EXPECT_EQ(UserDefaults(file()).typeOf("far"), Type::date);
    EXPECT_FALSE(std::filesystem::exists(file().parent_path() / "defaults.json.unreadable"));
}

TEST_F(UserDefaultsTest, EveryWriteSignalsItsKey) {
    UserDefaults defaults(file());
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.setBool("a", true);
    defaults.setBool("a", true);
    defaults.remove("b");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), "a");
    EXPECT_EQ(spy.at(1).at(0).toString(), "a");
    EXPECT_EQ(spy.at(2).at(0).toString(), "b");
}

// The settings hold the language-model key. The folder made for them is the
// user's alone, and the full copies that writers killed mid-write left beside
// them go at the next launch (once no live write can own them), not only at
// the next change of a setting.
TEST_F(UserDefaultsTest, SettingsFolderIsPrivateAndLaunchRemovesKillLeftovers) {
    {
        UserDefaults defaults(file());
        defaults.setString("claudeAPIKey", "sk-ant-secret");
    }
    struct stat folder {};
    ASSERT_EQ(stat(file().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 077, 0u);

    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    const auto leftover = file().parent_path() / ".defaults.json.k1LLed";
    const auto recent = file().parent_path() / ".defaults.json.wr1t1n";
    const auto foreign = file().parent_path() / ".other.json.k1LLed";
    for (const auto& path : {leftover, recent, foreign}) test::writeFile(path, R"({"claudeAPIKey":"sk-ant-secret"})");
    std::filesystem::last_write_time(leftover, old);
    std::filesystem::last_write_time(foreign, old);

    UserDefaults launched(file());
    EXPECT_EQ(launched.stringValue("claudeAPIKey"), "sk-ant-secret");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"defaults.json", ".defaults.json.wr1t1n", ".other.json.k1LLed"}));
}

}  // namespace
}  // namespace tandro
