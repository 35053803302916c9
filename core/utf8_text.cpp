#include "core/utf8_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tandro {

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::error_code& error) {
    return readWholeFile(file, error, std::numeric_limits<std::size_t>::max() - 1);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::error_code& error,
                                         std::size_t maxBytes) {
    error.clear();
    const std::size_t limit = maxBytes + 1;
    // Not blocking: a pipe put where a file should be would wait for a writer
    // for ever. Only a file's content is read (a folder fails on its own).
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    std::string bytes;
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (known && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
        return std::nullopt;
    }
    if (known && info.st_size > 0) {
        bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
    }
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
        const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            error = std::error_code(errno, std::generic_category());
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

std::optional<QString> readUtf8TextFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto bytes = readWholeFile(file, error);
    if (!bytes) return std::nullopt;
    // Qt's decoder flags every malformed sequence (overlong forms and surrogates too).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<QString> readUtf8TextFileReplacing(const std::filesystem::path& file) {
    std::error_code error;
    const auto bytes = readWholeFile(file, error);
    if (!bytes) return std::nullopt;
    // Without a flag that stops at errors the decoder puts U+FFFD in place of
    // every malformed sequence.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
}

}  // namespace tandro
