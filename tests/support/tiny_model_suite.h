#pragma once

#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace tandro::test {

// A test suite whose tests share one tiny generated model (random weights of small
// dimensions), written before the suite's first test and removed after its last.
class TinyModelSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        murmelo::tools::writeTinyModel(folder_->path());
    }
    static void TearDownTestSuite() { folder_.reset(); }
    static const std::filesystem::path& modelFolder() { return folder_->path(); }

private:
    static inline std::unique_ptr<TempDir> folder_;
};

}  // namespace tandro::test
