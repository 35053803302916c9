#include "platform/input_synthesis/clipboard_read_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tandro {
namespace {

// Every text name a paste offers is a read when answered, text/plain;charset=utf-8 among them;
// names that hand no text over are not.
TEST(ClipboardReadRuleTest, EveryOfferedTextNameCounts) {
    const auto names = offeredTextTargetNames();
    auto offered = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    for (const char* name : {"UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"}) {
        EXPECT_TRUE(offered(name)) << name;
    }
    for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "text/html", "image/png"}) {
        EXPECT_FALSE(offered(name)) << name;
    }
}

// Whose read a request is: windows of one client share the bits outside the resource mask.
TEST(ClipboardReadRuleTest, ReadsAreTheTargetsAnotherClientsOrNone) {
    const ClipboardReadRule rule{0x001fffff};
    constexpr std::uint32_t target = 0x00600007;  // the target client's window
    constexpr std::uint32_t targetOther = 0x00600123;  // another window of the same client
    constexpr std::uint32_t stranger = 0x00a00004;
    constexpr std::uint32_t manager = 0x00c00001;
    struct Case {
        const char* name;
        bool textTarget;
        std::uint32_t requestor;
        unsigned long targetWindow;
        std::uint32_t managerOwner;
        std::optional<ClipboardReader> expected;
    };
    const Case cases[] = {
        {"the target's window", true, target, target, manager, ClipboardReader::target},
        {"another window of the target's client", true, targetOther, target, 0, ClipboardReader::target},
        {"another client", true, stranger, target, manager, ClipboardReader::otherClient},
        {"the clipboard manager", true, manager + 5, target, manager, std::nullopt},
        {"no target known: anyone but the manager", true, stranger, 0, manager, ClipboardReader::target},
        {"no target known: the manager", true, manager, 0, manager, std::nullopt},
        {"not a text name", false, target, target, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rule.classify(c.textTarget, c.requestor, c.targetWindow, c.managerOwner), c.expected);
    }
}

}  // namespace
}  // namespace tandro
