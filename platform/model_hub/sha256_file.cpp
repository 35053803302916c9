/*
 * Computes SHA-256 sums and git blob ids, as lowercase hex, for files and for bytes in memory.
 * Each function makes its own digest, feeds it and finishes it once, so calls share no state. A
 * blob id feeds a short header with the content's size ahead of the content itself, while a
 * SHA-256 covers the content alone. Failures to open, read or finish surface as
 * std::runtime_error, so an empty string is not returned as a sum.
 */
#include "platform/model_hub/sha256_file.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tandro {

namespace {

// Feeds bytes to a digest (SHA-256 unless told) and gives it as lowercase hex.
class Digest {
public:
    explicit Digest(const EVP_MD* digest = EVP_sha256()) : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        // The context is already owned by its member here, so throwing still frees it.
        if (!context_ || EVP_DigestInit_ex(context_.get(), digest, nullptr) != 1) {
            throw std::runtime_error("The file digest is not available");
        }
    }
    // False when the digest refuses the bytes.
    bool update(const char* data, std::size_t size) { return EVP_DigestUpdate(context_.get(), data, size) == 1; }
    // Empty when the digest cannot be finished.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finishing closes the context to further bytes, so hex() is called once, after the last
        // update.
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // High half of the byte first: 0xA3 becomes "a3".
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 0xF];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Feeds the whole file to `sum`.
void digestFile(const std::filesystem::path& file, Digest& sum) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Could not read " + file.string());
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the fail bit, yet gcount() still tells how
    // many bytes arrived. A file of 1.5 MiB is fed as 1048576 and then 524288 bytes; an empty one
    // feeds nothing.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = in.gcount();
        if (count > 0 && !sum.update(buffer.data(), static_cast<std::size_t>(count))) {
            throw std::runtime_error("The digest of " + file.string() + " failed");
        }
    }
    // Reaching the end also stops the loop, so only bad() tells a real read error from a normal
    // finish.
    if (in.bad()) throw std::runtime_error("Could not read " + file.string());
}

std::string finished(Digest& sum, const std::string& what) {
    std::string text = sum.hex();
    if (text.empty()) throw std::runtime_error("The digest of " + what + " failed");
    return text;
}

// The NUL is added as a one-character string because a "\0" literal would append nothing. For 6
// bytes the header is "blob 6" and the NUL, 7 bytes in all.
std::string blobHeader(std::uintmax_t size) { return "blob " + std::to_string(size) + std::string(1, '\0'); }

}  // namespace

std::string sha256OfFile(const std::filesystem::path& file) {
    Digest sum;
    digestFile(file, sum);
    return finished(sum, file.string());
}

std::string gitBlobIdOfFile(const std::filesystem::path& file) {
    std::error_code error;
    // The header precedes the content in the digest, so the size must be known before the file is
    // read.
    const auto size = std::filesystem::file_size(file, error);
    if (error) throw std::runtime_error("Could not read " + file.string());
    Digest sum(EVP_sha1());
    const std::string header = blobHeader(size);
    sum.update(header.data(), header.size());
    digestFile(file, sum);
    return finished(sum, file.string());
}

std::string gitBlobIdOfBytes(std::string_view bytes) {
    Digest sum(EVP_sha1());
    const std::string header = blobHeader(bytes.size());
    sum.update(header.data(), header.size());
    sum.update(bytes.data(), bytes.size());
    return finished(sum, std::to_string(bytes.size()) + " bytes");
}

std::string sha256OfBytes(std::string_view bytes) {
    Digest sum;
    std::string text = sum.update(bytes.data(), bytes.size()) ? sum.hex() : std::string();
    if (text.empty()) throw std::runtime_error("SHA-256 of " + std::to_string(bytes.size()) + " bytes failed");
    return text;
}

}  // namespace tandro
