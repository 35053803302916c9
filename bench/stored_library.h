#pragma once

#include "core/file_storage_service.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/temp_dir.h"

#include <memory>

namespace tandro::bench {

// A storage root holding `meetings` meeting folders as the application stores
// them: metadata, a one-hour transcript (a block every three seconds, about
// 105 KB), notes and an empty audio file. The newest meeting started now,
// each next one seven hours earlier; titles are "Weekly sync <n>" with
// attendees and a tag, and one meeting in fifty holds "needle" in its
// transcript only. Writing 10,000 folders takes a while: make one per size.
class StoredLibrary {
public:
    explicit StoredLibrary(int meetings);

    FileStorageService& storage() { return *storage_; }

private:
    test::TempDir temp_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<FileStorageService> storage_;
};

}  // namespace tandro::bench
