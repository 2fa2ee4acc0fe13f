#pragma once
// BackgroundTaskStore: the on-disk staging area of a background URLSession. Each task not yet
// completed has a record "<identifier>.task" (its kind, request and description, as JSON) and, for
// uploads, its body "<identifier>.body", both written atomically with mode 0600, so a session made
// again after a restart can report and rerun them. Records are removed when their task ends.
//
// What it promises: after a crash a record is either whole or absent. What it does not: a task that
// had sent part of its body starts again from the beginning.
//
// Several processes may share one staging area (two launches of the application at once). Each task
// is held by the process running it, from its staging to its end, under an exclusive advisory lock
// on "<identifier>.lock"; the kernel drops the lock when that process ends, however it ends. load()
// hands back only the tasks no live process holds (and holds them from then on), so a task another
// process is still running is never run twice; once that process has gone, the next load takes it.
// stage() never takes an identifier whose files another process made: it moves to the next free one.
//
// Thread: any; calls are serialised by the owning session.

#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionTask.h"

#include <cstdint>
#include <map>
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
    // Lets go of the tasks it holds; their files stay for the next load.
    ~BackgroundTaskStore();
    BackgroundTaskStore(const BackgroundTaskStore&) = delete;
    BackgroundTaskStore& operator=(const BackgroundTaskStore&) = delete;

    const std::string& directory() const { return directory_; }

    // Stages `task` and holds it; the upload body comes from `bodySourceFile` (copied) or `body`
    // (written). Fills task.bodyFile with the staged copy, and moves task.identifier on when another
    // process staged a task under it. Fails on any I/O error and leaves nothing behind.
    Result<void> stage(StagedTask& task, const std::string& bodySourceFile, const Data& body);
    // Rewrites the record of an already staged task (a new description).
    Result<void> update(const StagedTask& task);
    // Removes the task's record, body and lock, and lets it go; missing files are fine.
    void remove(std::uint64_t identifier);
    // The staged tasks no live process holds, by identifier; this store holds them from now on.
    // Unreadable records are logged and removed.
    std::vector<StagedTask> load();
    // The identifiers of every staged record, held or not: a session numbers its own tasks after them.
    std::vector<std::uint64_t> stagedIdentifiers() const;

private:
    std::string recordPath(std::uint64_t identifier) const;
    std::string bodyPath(std::uint64_t identifier) const;
    std::string lockPath(std::uint64_t identifier) const;
    Result<void> writeRecord(const StagedTask& task);
    // Holds the lock of `identifier` when no other process holds it (made when missing).
    bool hold(std::uint64_t identifier);
    void release(std::uint64_t identifier);

    std::string directory_;
    // The locks this store holds, by identifier.
    std::map<std::uint64_t, int> held_;
};

} // namespace platform
