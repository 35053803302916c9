#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace murmelo {

// Reusable scratch memory for a computation that may run on several threads
// at once. A run leases a workspace and gives it back when done, so large
// buffers are allocated (and their pages faulted in) once per concurrent run
// instead of once per run. Holds at most as many workspaces as ever ran at once.
template <typename Workspace>
class WorkspacePool {
public:
    class Lease {
    public:
        Lease(WorkspacePool& pool, std::unique_ptr<Workspace> workspace)
            : pool_(pool), workspace_(std::move(workspace)) {}
        ~Lease() { pool_.giveBack(std::move(workspace_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Workspace& operator*() { return *workspace_; }
        Workspace* operator->() { return workspace_.get(); }

    private:
        WorkspacePool& pool_;
        std::unique_ptr<Workspace> workspace_;
    };

    Lease lease() {
        std::unique_ptr<Workspace> workspace;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                workspace = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        return Lease(*this, workspace ? std::move(workspace) : std::make_unique<Workspace>());
    }

private:
    void giveBack(std::unique_ptr<Workspace> workspace) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(workspace));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Workspace>> idle_;
};

}  // namespace murmelo
