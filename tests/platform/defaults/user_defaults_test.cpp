#include "platform/defaults/user_defaults.h"

#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tandro
