/*
 * Streams a safetensors file to a descriptor while keeping only the header's data in memory.
 * Declarations lay the tensors end to end, open() turns that layout into the header and fixes the
 * file's total size, and append() counts each byte against it until finish() finds the count
 * complete. A descriptor below 0 means no file is open, which is how calls out of order are
 * caught. The counters keep dropped_ <= submitted_ <= written_ <= fileBytes_, all measured from
 * the start of the file, header included.
 */
#include "platform/ml/safetensors_stream_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ml/ml_error.h"
#include "platform/ml/safetensors_writer.h"

namespace murmelo {

namespace {
// How much written data may wait for the disk before the writer waits for it.
constexpr std::uint64_t kWriteBackWindow = 32u << 20;

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }
}  // namespace

// Closes a file that finish() did not; what was written so far stays on disk, incomplete.
SafetensorsStreamWriter::~SafetensorsStreamWriter() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Every check comes before the first change, so a refused tensor leaves the layout as it was.
// Ranges follow without gaps: F32 [2, 3] takes bytes 0 to 24, and F16 [4] after it 24 to 32.
void SafetensorsStreamWriter::declare(const std::string& name, const std::string& dtype, std::vector<std::int64_t> shape) {
    if (descriptor_ >= 0) throw MLError("Tensor '" + name + "' declared after the weights file was opened");
    const std::size_t size = safetensorsDtypeSize(dtype);
    if (size == 0) throw MLError("Tensor '" + name + "' has unsupported dtype " + dtype);
    if (tensors_.count(name)) throw MLError("Tensor '" + name + "' is declared twice");
    SafetensorsTensor tensor{dtype, std::move(shape), 0, 0};
    tensor.begin = dataBytes_;
    tensor.end = dataBytes_ + tensor.elementCount() * size;
    dataBytes_ = tensor.end;
    tensors_.emplace(name, std::move(tensor));
}

void SafetensorsStreamWriter::open(const std::filesystem::path& file) {
    file_ = file;
    descriptor_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor_ < 0) throw MLWriteError("Could not write model weights to " + file.string(), lastError());
    const std::string header = SafetensorsWriter::header(tensors_, metadata_);
    // Must be set before append(), which measures even the header against it.
    fileBytes_ = header.size() + dataBytes_;
    append(header.data(), header.size());
}

void SafetensorsStreamWriter::append(const void* bytes, std::size_t count) {
    if (descriptor_ < 0) throw MLError("Model weights written before the file was opened");
    // written_ never passes fileBytes_, so this subtraction cannot wrap, whereas written_ + count
    // could.
    if (count > fileBytes_ - written_) {
        throw MLError("Model weights " + file_.string() + ": more bytes written than the tensors declare");
    }
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        // write() may take only part of the bytes, so the loop goes on from where it stopped; a
        // call interrupted by a signal is repeated.
        const ssize_t done = ::write(descriptor_, next, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            throw MLWriteError("Could not write model weights to " + file_.string(),
                               done < 0 ? lastError() : std::make_error_code(std::errc::no_space_on_device));
        }
        next += done;
        count -= static_cast<std::size_t>(done);
        written_ += static_cast<std::uint64_t>(done);
    }
    writeOut(false);
}

// Asks the system to start writing the newest window to disk, then waits for the window before it
// and drops it from the page cache: one window is on its way while the next one is filled.
void SafetensorsStreamWriter::writeOut(bool everything) {
    // With a window of 32 MiB and small appends, the first 32 MiB are only submitted; at 64 MiB
    // the second window is submitted and the first waited for and dropped.
    if (!everything && written_ - submitted_ < kWriteBackWindow) return;
    const auto range = [](std::uint64_t from, std::uint64_t to) {
        return std::pair{static_cast<off_t>(from), static_cast<off_t>(to - from)};
    };
    // An empty range must be skipped: to these calls a length of 0 means up to the end of the
    // file.
    if (written_ > submitted_) {
        const auto [offset, length] = range(submitted_, written_);
        ::sync_file_range(descriptor_, offset, length, SYNC_FILE_RANGE_WRITE);
    }
    const std::uint64_t until = everything ? written_ : submitted_;
    if (until > dropped_) {
        const auto [offset, length] = range(dropped_, until);
        // The wait has to come before the drop, as pages not yet on disk are not discarded.
        const int flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
        // Only a real I/O error counts; a file system that does not support the call merely loses
        // the pacing.
        if (::sync_file_range(descriptor_, offset, length, flags) != 0 && errno == EIO) {
            throw MLWriteError("Could not write model weights to " + file_.string(), lastError());
        }
        ::posix_fadvise(descriptor_, offset, length, POSIX_FADV_DONTNEED);
        dropped_ = until;
    }
    submitted_ = written_;
}

void SafetensorsStreamWriter::finish() {
    if (descriptor_ < 0) throw MLError("Model weights finished before the file was opened");
    if (written_ != fileBytes_) {
        throw MLError("Model weights " + file_.string() + ": " + std::to_string(fileBytes_ - written_) +
                      " declared bytes were never written");
    }
    writeOut(true);
    const int descriptor = descriptor_;
    // Cleared before close() so that the destructor does not close the same number again if this
    // throws.
    descriptor_ = -1;
    if (::close(descriptor) != 0) throw MLWriteError("Could not write model weights to " + file_.string(), lastError());
}

}  // namespace murmelo
