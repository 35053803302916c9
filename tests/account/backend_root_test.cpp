/*
 * Checks which backend address is used, with and without the environment variable, and how a path
 * is joined to it.
 */
#include "account/backend_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tandro {
namespace {

// Sets TANDRO_BACKEND_ROOT for one test and puts the old value back.
class BackendRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TANDRO_BACKEND_ROOT")) saved = old;
    }
    void TearDown() override {
        if (saved) {
            setenv("TANDRO_BACKEND_ROOT", saved->c_str(), 1);
        } else {
            unsetenv("TANDRO_BACKEND_ROOT");
        }
    }
    // Empty means the variable was not set, so TearDown removes it instead of setting it to an
    // empty text.
    std::optional<std::string> saved;
};

TEST_F(BackendRootTest, BuildConstantUnlessTheEnvironmentNamesAnother) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, TANDRO_BACKEND_ROOT_DEFAULT},
        {"", TANDRO_BACKEND_ROOT_DEFAULT},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://backend.example.org//", "https://backend.example.org"},
    };
    for (const auto& [environment, root] : cases) {
        SCOPED_TRACE(environment.value_or("(unset)"));
        if (environment) {
            setenv("TANDRO_BACKEND_ROOT", environment->c_str(), 1);
        } else {
            unsetenv("TANDRO_BACKEND_ROOT");
        }
        EXPECT_EQ(backendRoot(), root);
        EXPECT_EQ(backendUrl("/api/crash/report"), root + "/api/crash/report");
    }
}

}  // namespace
}  // namespace tandro
