/*
 * Checks the writer that takes tensor data as one run of bytes. Names, dtypes and shapes are
 * declared first, then the file is opened, the bytes are appended in the order of the
 * declarations, and finish ends the file. One test follows that order with pieces of several sizes
 * and reads the result through SafetensorsFile; the other breaks the order or the declared sizes
 * and expects an MLError.
 */
#include "platform/ml/safetensors_stream_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/ml/float16.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/safetensors_file.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

// Tensors appended in pieces of any size (one byte, or across a tensor's end) read back as they
// were written from a mapping read on demand, and the pages a reader hands back are read in again
// when used once more.
TEST(SafetensorsStreamWriterTest, TensorsAppendedInAnyPiecesReadBackAfterTheirPagesAreReleased) {
    std::vector<float> large(300000);
    // Steps of a quarter up to about 75000 are exact in a float, so the values read back can be
    // compared for equality.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<float>(i) * 0.25f - 7.0f;
    // Each of these is exact in half precision too, so "half" must return them unchanged.
    const std::vector<float> small{0.5f, -1.25f, 3.0f, 65504.0f, -0.0f, 7.0f};
    std::vector<std::uint16_t> halves(small.size());
    floatToHalf(small.data(), halves.data(), small.size());
    std::string bytes(1, '\x05');  // "odd": one U8 pushes the next tensors to odd offsets
    bytes.append(reinterpret_cast<const char*>(halves.data()), halves.size() * 2);
    bytes.append(reinterpret_cast<const char*>(large.data()), large.size() * 4);

    // 4093 is odd, so pieces drift across element boundaries. The first one holds all of "odd" and
    // "half" (13 bytes) and 1020 floats of "large"; the second stops inside a float.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, bytes.size()}) {
        SCOPED_TRACE(piece);
        tandro::test::TempDir folder;
        SafetensorsStreamWriter writer;
        writer.declare("odd", "U8", {1});
        writer.declare("half", "F16", {2, 3});
        writer.declare("large", "F32", {static_cast<std::int64_t>(large.size())});
        writer.setMetadata("format", "pt");
        // Known from the declarations alone, before a byte is appended: 1 + 12 + 1,200,000 =
        // 1,200,013.
        EXPECT_EQ(writer.dataBytes(), bytes.size());
        writer.open(folder / "w.safetensors");
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            // The last piece is shorter unless the size divides evenly: at 4093 a step, 764 bytes
            // remain.
            writer.append(bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        writer.finish();

        const auto file = SafetensorsFile::open(folder / "w.safetensors", SafetensorsFile::Residency::onDemand);
        EXPECT_EQ(file.metadata().at("format"), "pt");
        EXPECT_EQ(file.floats("odd"), std::vector<float>{5.0f});
        EXPECT_EQ(file.floats("half"), small);
        std::vector<float> middle(1000);
        // A range from the middle of the tensor, so that an offset counted in bytes instead of
        // elements would give other values.
        file.readFloats("large", 150000, middle.size(), middle.data());
        EXPECT_EQ(middle, std::vector<float>(large.begin() + 150000, large.begin() + 151000));
        // "large" is released twice, in part and then whole, and "half" is only 12 bytes directly
        // in front of it, too few to fill a page. Neither may change what the reads below return.
        file.release("large", 600000);
        file.release("half");
        file.release("large");
        EXPECT_EQ(file.floats("large"), large);
        EXPECT_EQ(file.floats("half"), small);
        // Starts 10 elements before the end and asks for 11, one too many. The buffer has room for
        // 1000, so it is the tensor's end that must refuse the read.
        EXPECT_THROW(file.readFloats("large", large.size() - 10, 11, middle.data()), MLError);
    }
}

TEST(SafetensorsStreamWriterTest, WritesThatDoNotMatchTheDeclaredTensorsAreRefused) {
    struct Case {
        const char* what;
        std::function<void(SafetensorsStreamWriter&, const std::filesystem::path&)> misuse;
    };
    // Exactly the data of an F32 tensor of shape {2}, the size that the cases below overrun or
    // fall short of by one byte.
    const std::string eight(8, '\0');
    const std::vector<Case> cases{
        {"more bytes than declared",
         [&](auto& w, const auto& file) {
             w.declare("a", "F32", {2});
             w.open(file);
             w.append(eight.data(), 8);
             w.append(eight.data(), 1);
         }},
        {"fewer bytes than declared",
         [&](auto& w, const auto& file) {
             w.declare("a", "F32", {2});
             w.open(file);
             w.append(eight.data(), 7);
             // Seven bytes could still be followed by an eighth, so the shortfall is certain only
             // at finish.
             w.finish();
         }},
        {"a name declared twice", [](auto& w, const auto&) {
             w.declare("a", "F32", {2});
             w.declare("a", "F16", {2});
         }},
        {"an unknown dtype", [](auto& w, const auto&) { w.declare("a", "F8", {2}); }},
        {"declared after opening",
         [](auto& w, const auto& file) {
             w.open(file);
             w.declare("a", "F32", {2});
         }},
        {"appended before opening", [&](auto& w, const auto&) { w.append(eight.data(), 8); }},
        {"a folder that does not exist", [](auto& w, const auto& file) { w.open(file / "missing" / "w.safetensors"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tandro::test::TempDir folder;
        SafetensorsStreamWriter writer;
        // The whole sequence runs inside EXPECT_THROW, so the calls that lead up to a misuse must
        // be valid themselves. Each case has its own folder and writer, and the writer, declared
        // last, is destroyed before the folder.
        EXPECT_THROW(c.misuse(writer, folder / "w.safetensors"), MLError);
    }
}

}  // namespace
}  // namespace murmelo
