#pragma once

#include <memory>

#include "core/database_queue.h"

namespace tandro {

class FileStorageService;

// The index database ".tandro-index.sqlite" in the storage root: a table of
// meetings and a full-text table of transcripts. Opened once at launch.
class DatabaseService {
public:
    static constexpr char kFileName[] = ".tandro-index.sqlite";

    static DatabaseService& shared();

    explicit DatabaseService(FileStorageService& storage);

    // Opens the database in the storage root and creates its tables in one
    // transaction. Failures are dropped: when the file cannot be opened there
    // is no queue; when the tables cannot be made the queue stays open without them.
    void open();

    // The connection; null before `open` and when opening failed.
    DatabaseQueue* dbQueue() const { return dbQueue_.get(); }

private:
    FileStorageService& storage_;
    std::unique_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tandro
