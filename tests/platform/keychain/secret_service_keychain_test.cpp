#include "platform/keychain/secret_service_keychain.h"

#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tandro {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";

// A GNOME Keyring daemon of its own, with a login keyring that is created and
// unlocked from a password on its standard input, on the session bus the test
// runs in. Its home and runtime folders are fresh, so nothing of the user's own
// keyrings is touched and nothing is left behind.
class PrivateKeyring {
public:
    // Answers an empty text when the daemon is up, else why not.
    std::string start() {
        namespace fs = std::filesystem;
        const fs::path home = dir_ / "home";
        const fs::path runtime = dir_ / "runtime";
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((home / ".local/share").string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string()));
        daemon_.setProcessEnvironment(env);
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start("gnome-keyring-daemon", {"--foreground", "--replace", "--unlock", "--components=secrets"});
        if (!daemon_.waitForStarted()) return "gnome-keyring-daemon could not be started";
        daemon_.write("test-keyring-password");
        daemon_.closeWriteChannel();

        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const bool up = test::processEventsUntil([&] {
            return bus->isServiceRegistered(kSecretsBusName).value() || daemon_.state() == QProcess::NotRunning;
        });
        if (!up || daemon_.state() == QProcess::NotRunning) return "gnome-keyring-daemon did not take the secrets bus name";
        return {};
    }

    ~PrivateKeyring() {
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(5000)) daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }

private:
    test::TempDir dir_;
    QProcess daemon_;
};

// The real store on a private session bus: what callers rely on is that a value
// comes back byte for byte, that replacing leaves exactly one value, and that
// items are told apart by service and account.
TEST(SecretServiceKeychainTest, StoresReplacesAndRemovesItemsOfAnUnlockedKeyring) {
    test::qtApp();
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0' || !QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "No D-Bus session bus: run the tests under dbus-run-session (scripts/test.sh does) "
                        "to check the keychain against a real keyring daemon.";
    }
    PrivateKeyring keyring;
    const std::string failure = keyring.start();
    ASSERT_EQ(failure, "");

    SecretServiceKeychain keychain;
    const std::string service = "com.tandro.app";

    EXPECT_EQ(keychain.read(service, "tandro.sessionToken"), std::nullopt);

    ASSERT_TRUE(keychain.replace(service, "tandro.sessionToken", "first-token"));
    ASSERT_TRUE(keychain.replace(service, "tandro.userId", "user-1"));
    EXPECT_EQ(keychain.read(service, "tandro.sessionToken"), "first-token");
    EXPECT_EQ(keychain.read(service, "tandro.userId"), "user-1");

    // Same account under another service is another item.
    EXPECT_EQ(keychain.read("com.example.other", "tandro.sessionToken"), std::nullopt);
    ASSERT_TRUE(keychain.replace("com.example.other", "tandro.sessionToken", "other"));
    EXPECT_EQ(keychain.read(service, "tandro.sessionToken"), "first-token");

    // Replacing overwrites in place.
    ASSERT_TRUE(keychain.replace(service, "tandro.sessionToken", "second-token"));
    EXPECT_EQ(keychain.read(service, "tandro.sessionToken"), "second-token");

    // Bytes come back unchanged, also those that are not text.
    const std::string bytes("\xff\xfe\0raw", 6);
    ASSERT_TRUE(keychain.replace(service, "binary", bytes));
    EXPECT_EQ(keychain.read(service, "binary"), bytes);

    EXPECT_TRUE(keychain.remove(service, "tandro.sessionToken"));
    EXPECT_EQ(keychain.read(service, "tandro.sessionToken"), std::nullopt);
    EXPECT_EQ(keychain.read(service, "tandro.userId"), "user-1");
    EXPECT_EQ(keychain.read("com.example.other", "tandro.sessionToken"), "other");
    // Removing what is not there is no failure.
    EXPECT_TRUE(keychain.remove(service, "tandro.sessionToken"));
}

}  // namespace
}  // namespace tandro
