/*
 * Checks the text drawn from a stored exception: a standard exception gives its own message, even
 * an empty one, and other thrown values give a fallback the caller may replace.
 */
#include "pipeline/failure_description.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace tandro {
namespace {

// Taking `auto` by value keeps each exception's concrete type, so nothing is sliced; a string
// literal arrives as `const char*`.
std::exception_ptr thrown(auto value) {
    try {
        throw value;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(FailureDescriptionTest, SaysWhatAStandardErrorSaysAndTheFallbackForAnythingElse) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string expected;
    };
    // The system error's expected text comes from `what()`, because the library adds the error
    // code's wording, which differs between platforms.
    const Case cases[] = {
        {"runtime error", thrown(std::runtime_error("disk full")), "disk full"},
        {"system error", thrown(std::system_error(std::make_error_code(std::errc::operation_canceled), "stopped")),
         std::system_error(std::make_error_code(std::errc::operation_canceled), "stopped").what()},
        {"empty message", thrown(std::runtime_error("")), ""},
        {"a number", thrown(42), "unknown error"},
        {"a string literal", thrown("no exception type"), "unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureDescription(c.failure), c.expected);
    }
    // The capital U tells the caller's fallback from the default one.
    EXPECT_EQ(failureDescription(thrown(42), "Unknown error"), "Unknown error");
    EXPECT_EQ(failureDescription(thrown(std::logic_error("bad")), "Unknown error"), "bad");
}

}  // namespace
}  // namespace tandro
