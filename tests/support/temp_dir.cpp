/*
 * Creates and removes temporary folders and writes the fixture files, scripts and blocking folders
 * that tests put in them.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tandro::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tandro-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    // mkdtemp replaced the X's in place, so `pattern` now holds the real folder name.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which would end the
    // process from a destructor.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string writeScript(const std::filesystem::path& file, const std::string& body) {
    writeFile(file, "#!/bin/sh\n" + body + "\n");
    // Replacing the mode gives exactly 0700, whatever the umask left.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return file.string();
}

void occupyKeptNames(const std::filesystem::path& file) {
    constexpr int kNamesTried = 100;
    const std::string base = file.filename().string() + ".unreadable";
    for (int n = 1; n <= kNamesTried; ++n) {
        // The first name has no number and the second ends in "-2"; a folder already there is no
        // error.
        std::filesystem::create_directory(file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n)));
    }
}

}  // namespace tandro::test
