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

// Whose read a request is: windows of one client share the bits outside the resource mask; a
// window inside the target's top-level, or of the target's process, is the target's too. A
// clipboard history tool's window is none of these.
TEST(ClipboardReadRuleTest, AReadIsTheTargetsOnlyWhenItComesFromTheTarget) {
    const ClipboardReadRule rule{0x001fffff};
    constexpr std::uint32_t target = 0x00600007;  // the target's top-level window
    constexpr std::uint32_t targetOther = 0x00600123;  // another window of the same client
    constexpr std::uint32_t embedded = 0x00e00002;  // another client's window inside the target's
    constexpr std::uint32_t stranger = 0x00a00004;  // a clipboard history tool
    constexpr int pid = 4242;
    struct Case {
        const char* name;
        ClipboardRequestor requestor;
        unsigned long targetWindow;
        int targetProcess;
        bool expected;
    };
    const Case cases[] = {
        {"the target's window", {target, {}, 0}, target, pid, true},
        {"another window of the target's client", {targetOther, {}, 0}, target, 0, true},
        {"a window inside the target's top-level", {embedded, {0x00e00001, target}, 0}, target, pid, true},
        {"another connection of the target's process", {stranger, {}, pid}, target, pid, true},
        {"a history tool", {stranger, {0x00a00001}, 777}, target, pid, false},
        {"a history tool, no process known on either side", {stranger, {}, 0}, target, 0, false},
        {"no application known: anyone", {stranger, {}, 0}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rule.comesFrom(c.requestor, c.targetWindow, c.targetProcess), c.expected);
    }
    constexpr std::uint32_t manager = 0x00c00001;
    EXPECT_TRUE(rule.isManager(manager + 5, manager));
    EXPECT_FALSE(rule.isManager(stranger, manager));
    EXPECT_FALSE(rule.isManager(stranger, 0));
}

}  // namespace
}  // namespace tandro
