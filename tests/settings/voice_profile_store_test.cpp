/*
 * Checks how a VoiceProfileStore reads, saves and renames voice profiles kept as a JSON array in
 * one file. Each test writes a file into a temporary folder, loads it through a store, then
 * compares both the profiles in memory and the bytes on disk. Several tests read the file again to
 * show which calls write and which leave it alone. Other tests cover damaged input, where the old
 * bytes must survive under a second name before a save may replace them.
 */
#include "settings/voice_profile_store.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tandro {
namespace {

// The fractions .5 and .25 are exact in binary, so the tests can compare these doubles with
// EXPECT_EQ. The id is in upper case on purpose: the round trip has to give the same letters back.
const char* kGood =
    R"({"id":"0B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"Person 2","userName":"Ada","isUser":true,)"
    R"("meetingCount":3,"trainingSeconds":720.5,"createdAt":786000000.25})";
// Leaves out userName, which must load as nullopt and stay absent after saving, not turn into null
// or an empty string.
const char* kNoName =
    R"({"id":"1B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"Person 3","isUser":false,)"
    R"("meetingCount":1,"trainingSeconds":59,"createdAt":786000001})";

TEST(VoiceProfileStoreTest, LoadsGoodFileAndWritesItBackTheSame) {
    test::TempDir dir;
    test::writeFile(dir / VoiceProfileStore::kFileName, std::string("[") + kGood + "," + kNoName + "]");
    VoiceProfileStore store(dir.path());
    store.load();
    ASSERT_EQ(store.profiles().size(), 2);
    const VoiceProfile& first = store.profiles()[0];
    // Compared as a QUuid, so the lower-case spelling here matches the upper-case one in the file.
    EXPECT_EQ(first.id, QUuid::fromString(QStringLiteral("0b5c7e4a-1d2f-4a6b-9c8d-7e6f5a4b3c2d")));
    EXPECT_EQ(first.userName, QString("Ada"));
    EXPECT_TRUE(first.isUser);
    EXPECT_EQ(first.meetingCount, 3);
    EXPECT_EQ(first.trainingSeconds, 720.5);
    EXPECT_EQ(first.createdAt, 786000000.25);
    EXPECT_EQ(store.profiles()[1].userName, std::nullopt);

    store.save();
    const std::string written = test::readFile(dir / VoiceProfileStore::kFileName);
    // The default nlohmann::json keeps object keys sorted, so this equality also demands that the
    // store writes its keys in alphabetical order.
    EXPECT_EQ(written, nlohmann::json::parse(written).dump());  // compact: no spaces or line breaks
    const auto array = nlohmann::json::parse(written);
    // Comparing parsed values ignores key order and treats 59 and 59.0 as equal, but strings must
    // match exactly, including the upper-case ids.
    EXPECT_EQ(array, nlohmann::json::parse(std::string("[") + kGood + "," + kNoName + "]"));
    EXPECT_FALSE(array[1].contains("userName"));

    VoiceProfileStore again(dir.path());
    again.load();
    EXPECT_EQ(again.profiles(), store.profiles());
}

TEST(VoiceProfileStoreTest, BadEntriesAreSkippedAndTheOthersKept) {
    // One fault per entry: a missing field, an id that is no UUID, a string where a bool belongs,
    // a fractional count, and an element that is not an object.
    const char* bad[] = {
        R"({"id":"2B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"Person 4","isUser":false,"meetingCount":1,"trainingSeconds":5})",  // no createdAt
        R"({"id":"not-a-uuid","systemLabel":"Person 4","isUser":false,"meetingCount":1,"trainingSeconds":5,"createdAt":1})",
        R"({"id":"2B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"Person 4","isUser":"no","meetingCount":1,"trainingSeconds":5,"createdAt":1})",
        R"({"id":"2B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"Person 4","isUser":false,"meetingCount":1.5,"trainingSeconds":5,"createdAt":1})",
        R"("just text")",
    };
    for (const char* entry : bad) {
        SCOPED_TRACE(entry);
        test::TempDir dir;
        // The bad entry sits in the middle, so finding "Person 3" proves that reading goes on
        // after it.
        const std::string original = std::string("[") + kGood + "," + entry + "," + kNoName + "]";
        test::writeFile(dir / VoiceProfileStore::kFileName, original);
        VoiceProfileStore store(dir.path());
        store.load();
        ASSERT_EQ(store.profiles().size(), 2);
        EXPECT_EQ(store.profiles()[0].systemLabel, "Person 2");
        EXPECT_EQ(store.profiles()[1].systemLabel, "Person 3");
        // Loading never writes.
        EXPECT_EQ(test::readFile(dir / VoiceProfileStore::kFileName), original);

        // No save() follows: rename must write the file itself, and must trim the spaces and the
        // newline around the name.
        store.rename(store.profiles()[1].id, "  Grace Hopper \n");
        EXPECT_EQ(store.profiles()[1].userName, QString("Grace Hopper"));
        const auto saved = nlohmann::json::parse(test::readFile(dir / VoiceProfileStore::kFileName));
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[1]["userName"], "Grace Hopper");
        // The file as it was is kept beside the new one.
        EXPECT_EQ(test::readFile(dir / "voice_profiles.json.unreadable"), original);
    }
}

TEST(VoiceProfileStoreTest, MissingOrUnreadableFileGivesEmptyList) {
    const struct {
        const char* name;
        // nullopt means that neither the file nor its folder exists; an empty string means a file
        // of zero bytes.
        std::optional<std::string> content;
    } cases[] = {{"missing", std::nullopt}, {"not json", "{oops"}, {"object", R"({"a":1})"}, {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto folder = dir / "nested" / "tandro";
        if (c.content) {
            std::filesystem::create_directories(folder);
            test::writeFile(folder / VoiceProfileStore::kFileName, *c.content);
        }
        VoiceProfileStore store(folder);
        store.load();
        EXPECT_TRUE(store.profiles().isEmpty());
        EXPECT_EQ(std::filesystem::exists(folder / VoiceProfileStore::kFileName), c.content.has_value());
        store.rename(QUuid::createUuid(), "x");  // unknown: nothing saved
        EXPECT_EQ(std::filesystem::exists(folder / VoiceProfileStore::kFileName), c.content.has_value());
        // In the "missing" case the nested folders do not exist yet, so save has to create them
        // before it can write the empty array.
        store.save();
        EXPECT_EQ(test::readFile(folder / VoiceProfileStore::kFileName), "[]");
    }
}

// A damaged file is never lost: the save keeps it aside first, a later damaged
// file gets its own name, and when it cannot be kept nothing is saved.
TEST(VoiceProfileStoreTest, DamagedFilesAreKeptAsideAndNeverOverwritten) {
    // The first three are not valid JSON at all. The last two parse, but hold an entry that cannot
    // become a profile, and they must be kept aside just the same.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"trailing comma", std::string("[") + kGood + ",]"},
        {"truncated", std::string("[") + kGood + ",{\"id\":\"1B5C"},
        {"invalid UTF-8", "[{\"id\":\"0B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D\",\"systemLabel\":\"P\xff\"}]"},
        {"wrong types", std::string("[") + kGood + R"(,{"id":7,"systemLabel":["x"]}])"},
        {"huge numbers", std::string("[") + kGood +
                             R"(,{"id":"2B5C7E4A-1D2F-4A6B-9C8D-7E6F5A4B3C2D","systemLabel":"P","isUser":false,)"
                             R"("meetingCount":1e300,"trainingSeconds":1e300,"createdAt":1e300}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / VoiceProfileStore::kFileName;
        // With the first name taken, the store has to move on to "-2" and leave this older copy
        // alone.
        test::writeFile(dir / "voice_profiles.json.unreadable", "kept by an earlier run");
        test::writeFile(file, c.bytes);
        VoiceProfileStore store(dir.path());
        store.load();
        store.save();
        EXPECT_EQ(test::readFile(dir / "voice_profiles.json.unreadable"), "kept by an earlier run");
        EXPECT_EQ(test::readFile(dir / "voice_profiles.json.unreadable-2"), c.bytes);
        EXPECT_TRUE(nlohmann::json::parse(test::readFile(file)).is_array());

        // Once kept, later saves write without keeping anything more.
        store.save();
        EXPECT_FALSE(std::filesystem::exists(dir / "voice_profiles.json.unreadable-3"));
    }
}

TEST(VoiceProfileStoreTest, SaveRefusesWhenTheDamagedFileCannotBeKept) {
    test::TempDir dir;
    const auto file = dir / VoiceProfileStore::kFileName;
    test::writeFile(file, std::string("[") + kGood + ",]");
    test::occupyKeptNames(file);
    VoiceProfileStore store(dir.path());
    store.load();
    // With the list emptied, a save that went through would leave "[]", so the unchanged bytes
    // below show that it was refused.
    store.setProfiles({});
    store.save();
    EXPECT_EQ(test::readFile(file), std::string("[") + kGood + ",]");
}

TEST(VoiceProfileStoreTest, RenameToBlankRemovesTheNameAndUnknownIdChangesNothing) {
    test::TempDir dir;
    test::writeFile(dir / VoiceProfileStore::kFileName, std::string("[") + kGood + "]");
    VoiceProfileStore store(dir.path());
    store.load();
    int changes = 0;
    // Connected after load, so the count covers renames alone. A lambda without a context object
    // runs directly inside the emit, so the count is up to date when rename returns.
    QObject::connect(&store, &VoiceProfileStore::profilesChanged, [&] { ++changes; });
    store.rename(store.profiles()[0].id, "   ");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store.profiles()[0].userName, std::nullopt);
    // Without a user name, the displayed name falls back to the system label.
    EXPECT_EQ(store.profiles()[0].displayName(), "Person 2");
    EXPECT_FALSE(nlohmann::json::parse(test::readFile(dir / VoiceProfileStore::kFileName))[0].contains("userName"));
    store.rename(QUuid::createUuid(), "Nobody");
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace tandro
