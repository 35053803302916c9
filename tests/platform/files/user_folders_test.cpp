#include "platform/files/user_folders.h"

#include "tests/support/scoped_env.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace tandro {
namespace {

namespace fs = std::filesystem;

using Env = std::optional<std::string>;

std::string passwordHome() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

using test::modeOf;

// Without HOME and the XDG variables (a service, `env -i`), the user's folders
// come from the password database, never from the shared temporary folder.
TEST(UserFoldersTest, FoldersFollowXdgThenHomeThenThePasswordDatabase) {
    const std::string home = passwordHome();
    ASSERT_FALSE(home.empty()) << "this user has no home folder in the password database";
    const struct {
        const char* name;
        Env homeVariable;
        Env xdg;  // the same value for XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME
        std::string expectedBase;  // the folders are expectedBase + "/.config" etc., or xdg itself
    } cases[] = {
        {"all unset", std::nullopt, std::nullopt, home},
        {"empty", std::string(), std::string(), home},
        {"relative values are ignored", std::string("relative/home"), std::string("relative/xdg"), home},
        {"HOME set", std::string("/srv/someone"), std::nullopt, "/srv/someone"},
        {"XDG set", std::string("/srv/someone"), std::string("/srv/xdg"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv homeEnv("HOME", c.homeVariable);
        test::ScopedEnv config("XDG_CONFIG_HOME", c.xdg);
        test::ScopedEnv cache("XDG_CACHE_HOME", c.xdg);
        test::ScopedEnv data("XDG_DATA_HOME", c.xdg);
        const fs::path base = c.expectedBase;
        EXPECT_EQ(homeFolder(), c.homeVariable && (*c.homeVariable)[0] == '/' ? fs::path(*c.homeVariable) : fs::path(home));
        if (c.expectedBase.empty()) {
            EXPECT_EQ(userFolder(UserFolderKind::config), fs::path(*c.xdg));
            EXPECT_EQ(userFolder(UserFolderKind::cache), fs::path(*c.xdg));
            EXPECT_EQ(userFolder(UserFolderKind::data), fs::path(*c.xdg));
        } else {
            EXPECT_EQ(userFolder(UserFolderKind::config), base / ".config");
            EXPECT_EQ(userFolder(UserFolderKind::cache), base / ".cache");
            EXPECT_EQ(userFolder(UserFolderKind::data), base / ".local" / "share");
        }
    }
}

// Without XDG_RUNTIME_DIR the runtime folder is one only this user may enter:
// made 0700, narrowed when others could read it, and never one that others
// could have put things into.
TEST(UserFoldersTest, RuntimeFolderIsPrivateToTheUser) {
    test::TempDir temp;
    test::ScopedEnv tmp("TMPDIR", temp.path().string());
    {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
        EXPECT_EQ(runtimeFolder(), fs::path("/run/user/4242"));
    }
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path fixed = temp / ("tandro-" + std::to_string(geteuid()));

    // Made when missing.
    EXPECT_EQ(runtimeFolder(), fixed);
    EXPECT_EQ(modeOf(fixed), 0700u);

    // Readable by others: narrowed and used.
    ASSERT_EQ(chmod(fixed.c_str(), 0755), 0);
    EXPECT_EQ(runtimeFolder(), fixed);
    EXPECT_EQ(modeOf(fixed), 0700u);

    // Writable by others, or a link: someone may have been there first, so a
    // private folder of another name serves instead.
    ASSERT_EQ(chmod(fixed.c_str(), 01777), 0);
    const auto instead = runtimeFolder();
    ASSERT_TRUE(instead);
    EXPECT_NE(*instead, fixed);
    EXPECT_EQ(instead->parent_path(), temp.path());
    EXPECT_EQ(modeOf(*instead), 0700u);
    EXPECT_EQ(modeOf(fixed), 01777u) << "a folder that cannot be trusted is left as it is";

    fs::remove(fixed);
    fs::create_directory(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", fixed);
    EXPECT_EQ(runtimeFolder(), instead);
}

TEST(UserFoldersTest, CreatedFoldersArePrivateAndExistingOnesKeepTheirMode) {
    test::TempDir temp;
    fs::create_directory(temp / "shared");
    ASSERT_EQ(chmod((temp / "shared").c_str(), 0755), 0);
    std::error_code error;
    {
        test::ScopedUmask mask(022);
        error = createPrivateFolders(temp / "shared" / "new" / "deeper");
    }
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(modeOf(temp / "shared"), 0755u);
    EXPECT_EQ(modeOf(temp / "shared" / "new"), 0700u);
    EXPECT_EQ(modeOf(temp / "shared" / "new" / "deeper"), 0700u);
    EXPECT_FALSE(createPrivateFolders(temp / "shared" / "new" / "deeper")) << "an existing folder is no error";

    test::writeFile(temp / "file", "x");
    EXPECT_TRUE(createPrivateFolders(temp / "file" / "below"));
}

}  // namespace
}  // namespace tandro
