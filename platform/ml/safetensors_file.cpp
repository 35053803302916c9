/*
 * Loads named weight tensors from a file laid out as an 8-byte length, a header of that length and
 * then the tensor data, and hands them out as floats, half floats or raw bytes. Opening maps a
 * regular file or reads other input into a string, and both routes end in one parsing step that
 * checks a header entry before storing it. Later reads rest on those checks: they look the tensor
 * up by name and add its offset to the start of the data. The bytes sit behind a shared pointer,
 * so a matrix that points straight into them can outlive the file object. The calls that load or
 * drop pages act on a mapping only and do nothing for a string.
 */
#include "platform/ml/safetensors_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/ml/float16.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/shape_text.h"

namespace murmelo {

// Bytes per element. The 0 for an unknown name makes parsing refuse the tensor, so the readers
// below meet only the dtypes listed here.
std::size_t safetensorsDtypeSize(const std::string& dtype) {
    if (dtype == "F64" || dtype == "I64") return 8;
    if (dtype == "F32" || dtype == "I32") return 4;
    if (dtype == "F16" || dtype == "BF16" || dtype == "I16") return 2;
    if (dtype == "I8" || dtype == "U8" || dtype == "BOOL") return 1;
    return 0;
}

// The file's bytes: a read-only mapping of the file, or a string of their own.
struct SafetensorsFile::Storage {
    // In use only while `mapping` is null; data() and size() choose between the two by that
    // pointer.
    std::string owned;
    void* mapping = nullptr;
    std::size_t mappingSize = 0;

    Storage() = default;
    // A copy would hold the same mapping, and the second destructor would unmap the range again.
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
        if (mapping) ::munmap(mapping, mappingSize);
    }
    const char* data() const { return mapping ? static_cast<const char*>(mapping) : owned.data(); }
    std::size_t size() const { return mapping ? mappingSize : owned.size(); }
};

const char* SafetensorsFile::data() const { return storage_->data(); }

// An empty regular file takes the stream route, since a mapping of length zero is refused by the
// system; it then fails in parseStorage as too short for a header.
SafetensorsFile SafetensorsFile::open(const std::filesystem::path& file, Residency residency) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw MLError("Model weights not found at " + file.string());
    }
    struct stat status {};
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (regular && status.st_size > 0) {
        // Mapped read-only, so the weights are used from the page cache without a copy.
        const int populate = residency == Residency::preloaded ? MAP_POPULATE : 0;
        // With MAP_POPULATE the pages are read in during this call, otherwise at their first use.
        // The mapping does not need the descriptor afterwards, so that is closed before the result
        // is looked at, on success and failure alike.
        void* mapping = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE | populate,
                               descriptor, 0);
        ::close(descriptor);
        if (mapping == MAP_FAILED) {
            throw MLError("Model weights " + file.string() + " could not be read");
        }
        // From here the Storage owns the mapping: if parsing throws, the last shared pointer goes
        // and the destructor unmaps it.
        auto storage = std::make_shared<Storage>();
        storage->mapping = mapping;
        storage->mappingSize = static_cast<std::size_t>(status.st_size);
        return parseStorage(std::move(storage), file.string());
    }
    ::close(descriptor);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in) {
        throw MLError("Model weights " + file.string() + " could not be read");
    }
    return parse(std::move(content).str(), file.string());
}

SafetensorsFile SafetensorsFile::parse(std::string bytes, const std::string& nameForErrors) {
    auto storage = std::make_shared<Storage>();
    storage->owned = std::move(bytes);
    return parseStorage(std::move(storage), nameForErrors);
}

SafetensorsFile SafetensorsFile::parseStorage(std::shared_ptr<const Storage> storage, const std::string& nameForErrors) {
    const std::string_view bytes(storage->data(), storage->size());
    SafetensorsFile result;
    result.name_ = nameForErrors;
    auto fail = [&](const std::string& reason) { throw MLError("Model weights " + nameForErrors + ": " + reason); };
    if (bytes.size() < 8) {
        fail("file is too short to hold a header");
    }
    std::uint64_t headerLength = 0;
    // The length is stored lowest byte first, so the loop starts from the highest. Bytes 10 01 00
    // 00 00 00 00 00 (hex) give 0 down to i = 2, then 0x01, then 0x0110 = 272. The cast keeps
    // bytes from 0x80 up from being sign-extended.
    for (int i = 7; i >= 0; --i) {
        headerLength = (headerLength << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    // Subtracting on this side cannot wrap, as at least 8 bytes are there; adding 8 to a huge
    // length could.
    if (headerLength > bytes.size() - 8) {
        fail("header length " + std::to_string(headerLength) + " runs past the end of the file");
    }
    // Refused before a byte of it is read: parsing costs memory and time in proportion.
    if (headerLength > kMaxHeaderBytes) {
        fail("header length " + std::to_string(headerLength) + " is more than the " + std::to_string(kMaxHeaderBytes) +
             " bytes a header may have");
    }
    // Tensor offsets count from here, not from the start of the file: a header of 272 bytes puts
    // offset 0 at byte 280.
    result.dataStart_ = 8 + static_cast<std::size_t>(headerLength);
    const std::size_t dataSize = bytes.size() - result.dataStart_;
    // Judges one header entry and stores it if it holds. A refusal is returned as text with false
    // rather than thrown, and names and dtypes are cut so that a huge one cannot swell the
    // message.
    const auto check = [&](const std::string& name, const SafetensorsHeader::Entry& entry, std::string& refusal) {
        const auto refuse = [&](const std::string& reason) {
            refusal = "tensor '" + name.substr(0, 100) + "' " + reason;
            return false;
        };
        if (!entry.dtype || !entry.shape || !entry.dataOffsets) return refuse("has a malformed entry");
        SafetensorsTensor tensor;
        tensor.dtype = *entry.dtype;
        const std::size_t size = safetensorsDtypeSize(tensor.dtype);
        if (size == 0) return refuse("has unsupported dtype " + tensor.dtype.substr(0, 40));
        std::size_t count = 1;
        for (const std::int64_t dim : *entry.shape) {
            if (dim < 0) return refuse("has an invalid shape");
            tensor.shape.push_back(dim);
            // Keeps the element count within a sixteenth of the size_t range, so that multiplying
            // by an element size of at most 8 below cannot overflow. A zero dimension skips the
            // division and makes the count 0; an empty shape leaves it at 1, a scalar.
            if (dim != 0 && count > std::numeric_limits<std::size_t>::max() / 16 / static_cast<std::size_t>(dim)) {
                return refuse("is too large");
            }
            count *= static_cast<std::size_t>(dim);
        }
        tensor.begin = static_cast<std::size_t>(entry.dataOffsets->first);
        tensor.end = static_cast<std::size_t>(entry.dataOffsets->second);
        if (tensor.begin > tensor.end || tensor.end > dataSize) return refuse("lies outside the data (file truncated?)");
        // The byte range must match exactly: F16 of shape [3, 4] needs 12 * 2 = 24 bytes. Readers
        // rely on this when they turn element counts into addresses without looking at `end`.
        if (tensor.end - tensor.begin != count * size) {
            return refuse("holds " + std::to_string(tensor.end - tensor.begin) + " bytes, its shape " + shapeText(tensor.shape) +
                          " of " + tensor.dtype + " needs " + std::to_string(count * size));
        }
        result.tensors_.insert_or_assign(name, std::move(tensor));
        return true;
    };
    try {
        // `check` fills result.tensors_ while the header is being read. If reading throws, the
        // half-filled result is dropped and the caller gets an MLError naming the file.
        result.metadata_ = SafetensorsHeader::read(bytes.substr(8, static_cast<std::size_t>(headerLength)), check);
    } catch (const SafetensorsHeader::HeaderError& e) {
        fail(e.what());
    }
    result.storage_ = std::move(storage);
    return result;
}

const SafetensorsTensor& SafetensorsFile::tensor(const std::string& name) const {
    const auto it = tensors_.find(name);
    if (it == tensors_.end()) {
        throw MLError("Model weights " + name_ + ": tensor '" + name + "' is missing");
    }
    return it->second;
}

std::string SafetensorsFile::rawBytes(const std::string& name) const {
    const SafetensorsTensor& t = tensor(name);
    return std::string(data() + dataStart_ + t.begin, t.end - t.begin);
}

// A view into the storage, not a copy as in rawBytes: it is valid only while this file or another
// owner of the storage lives.
std::string_view SafetensorsFile::bytesOf(const std::string& name) const {
    const SafetensorsTensor& t = tensor(name);
    return std::string_view(data() + dataStart_ + t.begin, t.end - t.begin);
}

void SafetensorsFile::release(const std::string& name, std::size_t bytes) const {
    if (!storage_->mapping) return;
    const SafetensorsTensor& t = tensor(name);
    // Whole pages: a page shared with the tensor before is simply read in again if that one is used
    // (the mapping is private and never written, so nothing is lost). A partial range ends at the
    // page boundary below its end, so the page the reader is in stays.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const bool whole = bytes >= t.end - t.begin;
    const std::size_t last = dataStart_ + t.begin + (whole ? t.end - t.begin : bytes);
    // madvise needs a start on a page boundary. With 4096-byte pages, data starting at 280 and a
    // tensor at 8000 to 20000, the range begins at 8192; it ends at 20480 for the whole tensor, or
    // at 12288 when `bytes` is 5000.
    const std::size_t begin = (dataStart_ + t.begin) / page * page;
    const std::size_t end = std::min(storage_->mappingSize, whole ? (last + page - 1) / page * page : last / page * page);
    // A partial range that does not reach the next page boundary comes out empty and is skipped.
    if (end > begin) ::madvise(static_cast<char*>(storage_->mapping) + begin, end - begin, MADV_DONTNEED);
}

void SafetensorsFile::mapIn() const {
    if (!storage_->mapping) return;
    if (::madvise(storage_->mapping, storage_->mappingSize, MADV_POPULATE_READ) == 0) return;
    // A kernel without MADV_POPULATE_READ (before Linux 5.14): a read of every page does the same.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Volatile, so that the compiler keeps reads whose values nobody uses.
    const volatile char* bytes = static_cast<const char*>(storage_->mapping);
    for (std::size_t offset = 0; offset < storage_->mappingSize; offset += page) (void)bytes[offset];
}

// Addresses into the mapping stay valid; the next access brings the page back from the file.
void SafetensorsFile::releaseAll() const {
    if (storage_->mapping) ::madvise(storage_->mapping, storage_->mappingSize, MADV_DONTNEED);
}

std::vector<float> SafetensorsFile::floats(const std::string& name) const {
    std::vector<float> values(tensor(name).elementCount());
    readFloats(name, 0, values.size(), values.data());
    return values;
}

void SafetensorsFile::readFloats(const std::string& name, std::size_t first, std::size_t count, float* values) const {
    const SafetensorsTensor& t = tensor(name);
    // `first` is tested before the subtraction, which therefore cannot wrap. Of 12 elements, first
    // 10 with count 3 is refused, while first 12 with count 0 passes.
    if (first > t.elementCount() || count > t.elementCount() - first) {
        throw MLError("Model weights " + name_ + ": elements " + std::to_string(first) + " + " + std::to_string(count) +
                      " lie outside tensor '" + name + "'");
    }
    const std::size_t size = safetensorsDtypeSize(t.dtype);
    const char* base = data() + dataStart_ + t.begin + first * size;
    // The argument serves only to name the element type. Elements are copied out bytewise because
    // a tensor may start at any offset, aligned for its type or not. Wide types are rounded to
    // float: the integer 16777217 becomes 16777216.
    auto load = [&](auto sample) {
        using T = decltype(sample);
        for (std::size_t i = 0; i < count; ++i) {
            T v;
            std::memcpy(&v, base + i * sizeof(T), sizeof(T));
            values[i] = static_cast<float>(v);
        }
    };
    if (t.dtype == "F32") {
        std::memcpy(values, base, count * 4);
    } else if (t.dtype == "F16") {
        // Reading through a uint16_t pointer needs an even address; at an odd one the halves go
        // through an aligned copy first.
        if (reinterpret_cast<std::uintptr_t>(base) % alignof(std::uint16_t) == 0) {
            halfToFloat(reinterpret_cast<const std::uint16_t*>(base), values, count);
        } else {
            std::vector<std::uint16_t> half(count);
            std::memcpy(half.data(), base, count * 2);
            halfToFloat(half.data(), values, count);
        }
    } else if (t.dtype == "BF16") {
        // A BF16 value is the upper half of a 32-bit float, so shifting it up is exact: 0x3FC0
        // becomes 0x3FC00000, which is 1.5.
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t b;
            std::memcpy(&b, base + i * 2, 2);
            const std::uint32_t f = static_cast<std::uint32_t>(b) << 16;
            std::memcpy(&values[i], &f, 4);
        }
    } else if (t.dtype == "F64") {
        load(double{});
    } else if (t.dtype == "I64") {
        load(std::int64_t{});
    } else if (t.dtype == "I32") {
        load(std::int32_t{});
    } else if (t.dtype == "I16") {
        load(std::int16_t{});
    } else if (t.dtype == "I8") {
        load(std::int8_t{});
    } else {
        // Only U8 and BOOL are left here, the other dtypes having been handled above or refused in
        // parsing.
        load(std::uint8_t{});
    }
}

// The rank counts too: a tensor of shape [6] does not pass for [2, 3].
void SafetensorsFile::checkShape(const std::string& name, const std::vector<std::int64_t>& expectedShape) const {
    const SafetensorsTensor& t = tensor(name);
    if (t.shape != expectedShape) {
        throw MLError("Model weights " + name_ + ": tensor '" + name + "' has shape " + shapeText(t.shape) +
                      ", expected " + shapeText(expectedShape));
    }
}

std::vector<float> SafetensorsFile::floats(const std::string& name, const std::vector<std::int64_t>& expectedShape) const {
    checkShape(name, expectedShape);
    return floats(name);
}

HalfMatrix SafetensorsFile::halfMatrix(const std::string& name, const std::vector<std::int64_t>& expectedShape) const {
    checkShape(name, expectedShape);
    const SafetensorsTensor& t = tensor(name);
    HalfMatrix matrix;
    // The first dimension gives the rows and all others are folded into the columns: [8, 4, 3]
    // becomes 8 rows of 12. A scalar becomes 1 by 1, and zero rows get zero columns, which avoids
    // dividing by zero.
    matrix.rows = expectedShape.empty() ? 1 : static_cast<int>(expectedShape[0]);
    matrix.columns = matrix.rows == 0 ? 0 : static_cast<int>(t.elementCount() / static_cast<std::size_t>(matrix.rows));
    const char* base = data() + dataStart_ + t.begin;
    if (t.dtype == "F16" && reinterpret_cast<std::uintptr_t>(base) % alignof(std::uint16_t) == 0) {
        matrix.data = reinterpret_cast<const std::uint16_t*>(base);
        // Sharing the storage keeps the mapping or string alive for as long as the matrix points
        // into it.
        matrix.owner = storage_;
        return matrix;
    }
    // Another dtype, or F16 at an odd offset: a converted copy of its own.
    auto copy = std::make_shared<std::vector<std::uint16_t>>(t.elementCount());
    // Halves are copied bit for bit; only other dtypes take the way through float.
    if (t.dtype == "F16") {
        std::memcpy(copy->data(), base, copy->size() * sizeof(std::uint16_t));
    } else {
        const std::vector<float> values = floats(name);
        floatToHalf(values.data(), copy->data(), values.size());
    }
    // Taken before the move below, which leaves `copy` empty; the vector itself stays where it is.
    matrix.data = copy->data();
    matrix.owner = std::move(copy);
    return matrix;
}

}  // namespace murmelo
