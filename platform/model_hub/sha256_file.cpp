#include "platform/model_hub/sha256_file.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tandro {

namespace {

// Feeds bytes to SHA-256 and gives the digest as lowercase hex.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    // False when the digest refuses the bytes.
    bool update(const char* data, std::size_t size) { return EVP_DigestUpdate(context_.get(), data, size) == 1; }
    // Empty when the digest cannot be finished.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 0xF];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

}  // namespace

std::string sha256OfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Could not read " + file.string());
    Sha256 sum;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = in.gcount();
        if (count > 0 && !sum.update(buffer.data(), static_cast<std::size_t>(count))) {
            throw std::runtime_error("SHA-256 of " + file.string() + " failed");
        }
    }
    if (in.bad()) throw std::runtime_error("Could not read " + file.string());
    std::string text = sum.hex();
    if (text.empty()) throw std::runtime_error("SHA-256 of " + file.string() + " failed");
    return text;
}

std::string sha256OfBytes(std::string_view bytes) {
    Sha256 sum;
    std::string text = sum.update(bytes.data(), bytes.size()) ? sum.hex() : std::string();
    if (text.empty()) throw std::runtime_error("SHA-256 of " + std::to_string(bytes.size()) + " bytes failed");
    return text;
}

}  // namespace tandro
