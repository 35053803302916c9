/*
 * Checks that reading a file as text returns well-formed UTF-8 byte for byte and rejects malformed
 * bytes, and that a missing file or a folder counts as a failed read.
 */
#include "core/utf8_text.h"

#include <gtest/gtest.h>

#include "tests/core/qt_printers.h"
#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

TEST(Utf8TextTest, ReadsOnlyWellFormedUtf8) {
    test::TempDir temp;
    const struct {
        const char* name;
        // A literal is split where a hex digit follows an escape: without the break, "\x9f" and
        // the letter e would form one longer escape.
        std::string bytes;
        bool readable;
    } cases[] = {
        {"ascii", "hello", true},
        {"empty", "", true},
        {"umlaut and emoji", "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80", true},
        {"latin-1", "Gr\xfc\xdf" "e", false},
        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"cut short", "abc\xe2\x80", false},
    };
    for (const auto& c : cases) {
        test::writeFile(temp / "file", c.bytes);
        const auto text = readUtf8TextFile(temp / "file");
        // The empty file must give an empty text, not a missing one.
        EXPECT_EQ(text.has_value(), c.readable) << c.name;
        if (text) {
            EXPECT_EQ(text->toStdString(), c.bytes) << c.name;
        }
    }
    EXPECT_FALSE(readUtf8TextFile(temp / "missing"));
    std::error_code error;
    EXPECT_FALSE(readWholeFile(temp / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(readWholeFile(temp.path(), error));  // a folder
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace tandro
