// The application's windows are placed by the size of their screen. Its tests
// run on two offscreen screens: a laptop's 1440 x 900, the first one, where
// windows open, and a small 1024 x 768 one beside it (the offscreen
// platform's own single screen is 800 x 800, a size no desktop has).
#include <cstdlib>
#include <cstring>

namespace {

[[maybe_unused]] const bool screensChosen = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Someone watching the tests on a real display keeps it.
    if (platform == nullptr || std::strcmp(platform, "offscreen") == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen:configfile=" TANDRO_TEST_DATA_DIR "/app_screens.json", 1);
    }
    return true;
}();

}  // namespace
