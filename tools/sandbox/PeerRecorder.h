#pragma once
// PeerRecorder: keeps what the service peers accepted. Each accepted upload becomes
//   - one log line, "ze-sandbox: recorded <service>: <method> <path>: <summary>" (without a directory,
//     where nothing is kept, "ze-sandbox: accepted ...");
//   - with a directory, one JSON line appended to DIR/<service>.jsonl:
//       {"time":"2026-05-01T10:00:00Z","service":"core","method":"POST","path":"/log",
//        "summary":"...","record":{...}}
//     The directory is made 0700 when missing, each file 0600; each line is written whole in one
//     append, so lines from concurrent requests never mix;
//   - a call to each observer (the tests' SandboxPeerServer keeps the uploads in memory).
//
// Thread: any; record() may run on several worker threads at once.

#include "platform/core/Date.h"
#include "platform/core/Result.h"
#include "platform/core/Value.h"
#include "tools/sandbox/PeerReply.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

struct RecordedUpload {
    std::string service;
    std::string method;
    std::string path;
    std::string summary;
    platform::Value record;
    platform::Date time;
    // The line as written to the file, without its line feed.
    std::string jsonLine;
};

class PeerRecorder {
public:
    using Observer = std::function<void(const RecordedUpload&)>;

    // A recorder writing into `directory` when given (made 0700 when missing). Fails when the folder
    // cannot be made or is not a folder.
    static platform::Result<std::shared_ptr<PeerRecorder>> make(std::optional<std::string> directory);

    // Called for every upload recorded afterwards, on the recording thread.
    void addObserver(Observer observer);

    // Keeps `record`, accepted by `service`'s peer for `method` `path` (see the class comment). A
    // failed file write is logged; the upload stays accepted.
    void record(const std::string& service, const std::string& method, const std::string& path, const PeerRecord& record);

    const std::optional<std::string>& directory() const { return directory_; }

private:
    explicit PeerRecorder(std::optional<std::string> directory) : directory_(std::move(directory)) {}
    void append(const std::string& service, const std::string& line);

    const std::optional<std::string> directory_;
    std::mutex mutex_;
    // State below is protected by mutex_.
    std::vector<Observer> observers_;
};

// `value` made writable as JSON: data as base64 text, dates as seconds since 1970, non-finite
// numbers as null.
platform::Value jsonCompatible(const platform::Value& value);

} // namespace sandbox
