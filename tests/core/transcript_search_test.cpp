#include "core/transcript_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

// The fast folding of UTF-8 bytes gives what folding the decoded text gives,
// for plain, accented, non-Latin and damaged text, so a query finds the same
// transcripts either way.
TEST(TranscriptSearchTest, FoldingBytesEqualsFoldingTheText) {
    const char* texts[] = {
        "Plain ASCII Roadmap",
        "\xc3\x89" "COLE und Stra\xc3\x9f" "e, CAF\xc3\x89 au lait",  // ÉCOLE und Straße, CAFÉ
        "\xce\xa9\xce\x9c\xce\x95\xce\x93\xce\x91 \xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2",  // ΩΜΕΓΑ ПРИВЕТ
        "broken \xff byte and a cut \xc3",
        "",
        // Longer than one step of the bulk folding, with the letters' neighbours.
        "@AZ[`az{ Quarterly PLAN: the Next Steps, ~ALL~ teams \xc3\x89TAT final \x7f\x01 Z",
    };
    std::string everyAscii;
    for (int byte = 1; byte < 0x80; ++byte) everyAscii += static_cast<char>(byte);
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    all.push_back(everyAscii);
    all.push_back(everyAscii + "\xc3\x89" + everyAscii);
    for (const std::string& text : all) {
        SCOPED_TRACE(text);
        const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
        EXPECT_EQ(TranscriptSearch::foldUtf8(bytes), QString::fromUtf8(bytes).toCaseFolded().toUtf8());
    }
    const QByteArray folded = TranscriptSearch::foldUtf8("\xc3\x89" "COLE und CAF\xc3\x89");
    EXPECT_TRUE(TranscriptSearch::containsFolded(folded, TranscriptSearch::fold(QStringLiteral("caf\u00e9"))));
    EXPECT_TRUE(TranscriptSearch::containsFolded(folded, TranscriptSearch::fold(QStringLiteral("\u00e9cole"))));
    EXPECT_FALSE(TranscriptSearch::containsFolded(folded, TranscriptSearch::fold(QStringLiteral("cafe"))));
}

}  // namespace
}  // namespace tandro
