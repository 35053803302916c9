#include "app/single_instance.h"
#include "platform/defaults/user_defaults.h"
#include "platform/model_hub/hub_api.h"
#include "platform/system_info/system_info.h"
#include "tests/support/scoped_env.h"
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

bool isInside(const fs::path& path, const fs::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Started without HOME and the XDG variables (from a service, `env -i`), the
// settings with the language-model key, the downloaded models, crash reports
// and analytics go to the user's home folder from the password database, and
// the single-instance socket to a folder only this user may enter: nothing of
// it lies open in the shared temporary folder.
TEST(PrivatePlacesTest, WithoutHomeOrXdgNothingLandsInTheSharedTemporaryFolder) {
    const passwd* entry = getpwuid(geteuid());
    ASSERT_TRUE(entry != nullptr && entry->pw_dir != nullptr);
    const fs::path home = entry->pw_dir;

    test::TempDir shared;  // stands for /tmp
    test::ScopedEnv tmp("TMPDIR", shared.path().string());
    test::ScopedEnv homeEnv("HOME", std::nullopt);
    test::ScopedEnv defaultsFile("TANDRO_DEFAULTS_FILE", std::nullopt);
    test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);

    EXPECT_EQ(UserDefaults::standardFile(), home / ".config" / "tandro" / "defaults.json");
    EXPECT_EQ(HubApi::defaultDownloadBase(), home / ".cache" / "tandro" / "hub");
    // Crash reports and the analytics queue live in the application-support folder.
    EXPECT_EQ(applicationSupportDirectory(), home / ".local" / "share");
    for (const fs::path& path : {UserDefaults::standardFile(), HubApi::defaultDownloadBase(), *applicationSupportDirectory()}) {
        EXPECT_FALSE(isInside(path, shared.path())) << path;
        EXPECT_FALSE(isInside(path, "/tmp")) << path;
    }

    const fs::path socket = SingleInstance::defaultName().toStdString();
    ASSERT_FALSE(socket.empty());
    EXPECT_NE(socket.parent_path(), shared.path()) << "not directly in the shared folder";
    struct stat folder {};
    ASSERT_EQ(lstat(socket.parent_path().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, geteuid());
    EXPECT_EQ(folder.st_mode & 077, 0u) << "others may not enter the socket's folder";

    test::TempDir runtimeDir;
    test::ScopedEnv session("XDG_RUNTIME_DIR", runtimeDir.path().string());
    EXPECT_EQ(fs::path(SingleInstance::defaultName().toStdString()), runtimeDir / "tandro.socket");
}

}  // namespace
}  // namespace tandro
