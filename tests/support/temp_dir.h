#pragma once

#include <filesystem>
#include <string>

namespace tandro::test {

// A fresh folder under the system temporary directory, removed with its content
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whole-file helpers for fixtures.
void writeFile(const std::filesystem::path& file, const std::string& bytes);
std::string readFile(const std::filesystem::path& file);

// Writes a shell script ("#!/bin/sh", then `body`) that only its owner may run,
// and returns its path: a stand-in for a program a test starts.
std::string writeScript(const std::filesystem::path& file, const std::string& body);

// Puts a folder at every name under which an unreadable `file` could be kept
// aside ("<name>.unreadable", "<name>.unreadable-2", ... up to the last one
// tried), so that keeping it fails.
void occupyKeptNames(const std::filesystem::path& file);

}  // namespace tandro::test
