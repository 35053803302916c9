#pragma once

#include "platform/files/file_operations.h"

#include <filesystem>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace tandro::test {

// A function a test sets or clears at any moment, while another thread may be calling it: a
// call in progress keeps the function it began with.
template <typename Signature>
class SharedHook {
public:
    SharedHook& operator=(std::function<Signature> function) {
        auto made = function ? std::make_shared<const std::function<Signature>>(std::move(function)) : nullptr;
        std::lock_guard lock(mutex_);
        function_ = std::move(made);
        return *this;
    }
    SharedHook& operator=(std::nullptr_t) {
        std::lock_guard lock(mutex_);
        function_.reset();
        return *this;
    }
    // The function set now; null when none is.
    std::shared_ptr<const std::function<Signature>> current() const {
        std::lock_guard lock(mutex_);
        return function_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::function<Signature>> function_;
};

// The system's file calls, each written down before it is made as one line:
// the call's name and its paths relative to `base` ("flushFile
// .audio.m4a.merging", "link .audio.m4a.merging audio.m4a", "flushFolder .",
// "remove chunk_0.m4a"). `fail`, when set, may answer an error for a call,
// which is then answered without being made. Safe from any thread.
class RecordedFileOperations : public FileOperations {
public:
    explicit RecordedFileOperations(std::filesystem::path base) : base_(std::move(base)) {}

    SharedHook<std::error_code(const std::string& line)> fail;
    // Runs after the line is written and before the call is made.
    SharedHook<void(const std::string& line)> before;

    std::error_code flushFile(const std::filesystem::path& file) override {
        return call("flushFile " + name(file), [&] { return FileOperations::flushFile(file); });
    }
    std::error_code flushFolder(const std::filesystem::path& folder) override {
        return call("flushFolder " + name(folder), [&] { return FileOperations::flushFolder(folder); });
    }
    std::error_code link(const std::filesystem::path& file, const std::filesystem::path& target) override {
        return call("link " + name(file) + " " + name(target), [&] { return FileOperations::link(file, target); });
    }
    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return call("rename " + name(from) + " " + name(to), [&] { return FileOperations::rename(from, to); });
    }
    std::error_code remove(const std::filesystem::path& file) override {
        return call("remove " + name(file), [&] { return FileOperations::remove(file); });
    }

    // The folder the paths are written relative to, from the next call on.
    void setBase(std::filesystem::path base) {
        std::lock_guard lock(mutex_);
        base_ = std::move(base);
    }

    // Adds a line of the test's own (a step made between the calls).
    void note(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::string name(const std::filesystem::path& path) const {
        std::lock_guard lock(mutex_);
        return path.lexically_normal().lexically_relative(base_.lexically_normal()).string();
    }

    template <typename Call>
    std::error_code call(const std::string& line, Call&& made) {
        note(line);
        if (const auto hook = before.current()) (*hook)(line);
        if (const auto hook = fail.current()) {
            if (const std::error_code error = (*hook)(line)) return error;
        }
        return made();
    }

    std::filesystem::path base_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tandro::test
