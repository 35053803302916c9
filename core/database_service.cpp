/*
 * Opens the index database in the storage root and creates its tables, turning database errors
 * into a missing queue or missing tables instead of passing them on.
 */
#include "core/database_service.h"

#include "core/file_storage_service.h"

namespace tandro {

namespace {

// Runs at every open, so each statement must tolerate an existing table. A column added here does
// not reach a table already made.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS meetings (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    date TEXT,
    duration_s INTEGER DEFAULT 0,
    folder_path TEXT,
    status TEXT,
    attendees TEXT,
    tags TEXT,
    updated_at TEXT
);
CREATE VIRTUAL TABLE IF NOT EXISTS transcripts_fts USING fts5(meeting_id UNINDEXED, content);
)sql";

}  // namespace

DatabaseService& DatabaseService::shared() {
    static DatabaseService service(FileStorageService::shared());
    return service;
}

DatabaseService::DatabaseService(FileStorageService& storage) : storage_(storage) {}

void DatabaseService::open() {
    const auto file = storage_.rootURL() / kFileName;
    try {
        dbQueue_ = std::make_unique<DatabaseQueue>(file);
    } catch (const DatabaseError&) {
        // Drops a queue left by an earlier open, so that null reliably means the latest attempt
        // failed.
        dbQueue_.reset();
        return;
    }
    try {
        dbQueue_->write([](sqlite3* db) { DatabaseQueue::execute(db, kSchema); });
    } catch (const DatabaseError&) {
        // Rolled back: the index is not used by anything yet, so the launch goes on.
    }
}

}  // namespace tandro
