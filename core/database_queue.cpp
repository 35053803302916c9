#include "core/database_queue.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace tandro {

DatabaseQueue::DatabaseQueue(const std::filesystem::path& file) : file_(file) {
    // SQLite would create a missing file readable by everyone (0644). It is made
    // here first, readable by its owner only; SQLite gives its journal files the
    // same mode. An existing file keeps its mode.
    if (const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    const int result = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError(result, "cannot open " + file.string() + ": " + message);
    }
    // SQLite opens lazily; read the schema now so that a file that cannot be
    // created or is no database fails here rather than on first use.
    const int checked = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (checked != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError(checked, "cannot open " + file.string() + ": " + message);
    }
}

DatabaseQueue::~DatabaseQueue() {
    sqlite3_close(db_);
}

void DatabaseQueue::read(const std::function<void(sqlite3*)>& work) {
    std::lock_guard lock(mutex_);
    work(db_);
}

void DatabaseQueue::write(const std::function<void(sqlite3*)>& work) {
    std::lock_guard lock(mutex_);
    execute(db_, "BEGIN IMMEDIATE TRANSACTION");
    try {
        work(db_);
        execute(db_, "COMMIT TRANSACTION");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
        throw;
    }
}

void DatabaseQueue::execute(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(result);
        sqlite3_free(error);
        throw DatabaseError(result, message);
    }
}

}  // namespace tandro
