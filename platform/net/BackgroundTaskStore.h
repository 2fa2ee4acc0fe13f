#pragma once
// BackgroundTaskStore: the on-disk staging area of a background URLSession. Each task not yet
// completed has a record "<identifier>.task" (its kind, request and description, as JSON) and, for
// uploads, its body "<identifier>.body", both written atomically with mode 0600, so a session made
// again after a restart can report and rerun them. Records are removed when their task ends.
//
// What it promises: after a crash a record is either whole or absent. What it does not: a task that
// had sent part of its body starts again from the beginning.
//
// Thread: any; calls are serialised by the owning session.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionTask.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct StagedTask {
    std::uint64_t identifier = 0;
    URLSessionTaskKind kind = URLSessionTaskKind::Data;
    URLRequest request; // without its body: the body is the body file
    std::string taskDescription;
    std::string bodyFile; // staged body (uploads); empty otherwise
};

class BackgroundTaskStore {
public:
    explicit BackgroundTaskStore(std::string directory) : directory_(std::move(directory)) {}

    const std::string& directory() const { return directory_; }

    // Stages `task`; the upload body comes from `bodySourceFile` (copied) or `body` (written).
    // Fills task.bodyFile with the staged copy. Fails on any I/O error and leaves nothing behind.
    Result<void> stage(StagedTask& task, const std::string& bodySourceFile, const Data& body);
    // Rewrites the record of an already staged task (a new description).
    Result<void> update(const StagedTask& task);
    // Removes the task's record and body; missing files are fine.
    void remove(std::uint64_t identifier);
    // The staged tasks, by identifier. Unreadable records are logged and removed.
    std::vector<StagedTask> load();

private:
    std::string recordPath(std::uint64_t identifier) const;
    std::string bodyPath(std::uint64_t identifier) const;
    Result<void> writeRecord(const StagedTask& task);

    std::string directory_;
};

} // namespace platform
