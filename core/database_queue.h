#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace tandro {

// An SQLite error, with SQLite's own message.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// One connection to a database file, used by one caller at a time: every access
// runs under the queue's lock, whichever thread makes it.
class DatabaseQueue {
public:
    // Opens (and creates when missing, readable by its owner only) the database
    // file with SQLite's default settings. Throws DatabaseError when it cannot
    // be opened.
    explicit DatabaseQueue(const std::filesystem::path& file);
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Runs `work` with the connection, alone.
    void read(const std::function<void(sqlite3*)>& work);

    // Runs `work` alone inside one transaction: committed when `work` returns,
    // rolled back when it throws (the exception is passed on).
    void write(const std::function<void(sqlite3*)>& work);

    // Runs every statement of `sql` on `db`. Throws DatabaseError on the first failure.
    static void execute(sqlite3* db, const std::string& sql);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace tandro
