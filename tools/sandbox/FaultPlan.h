#pragma once
// FaultPlan: the faults ze-sandbox plays on chosen paths, so demos and tests can see the clients'
// retry paths. A fault is written as on the command line:
//
//   PATH=STATUS      every request to PATH answers STATUS (100-599) with no handler run
//   PATH=STATUSxN    the first N requests do, then the path is served normally
//   PATH=drop[xN]    the connection is closed without a reply instead
//
// PATH is matched exactly against the request's path (never its query). A later fault for the same
// path replaces the earlier one.
//
//   FaultPlan plan;
//   plan.add(*FaultPlan::parse("/log=503x2"));
//   plan.take("/log");   // 503, then 503, then nothing
//
// Thread: any; the plan is locked, and take() consumes one use atomically, so N concurrent requests
// see exactly N faults.

#include "platform/core/Result.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

struct Fault {
    std::string path;
    // The status to answer; nothing to drop the connection.
    std::optional<int> status;
    // How many requests it hits; nothing for all of them.
    std::optional<int> count;

    bool isDrop() const { return !status; }
};

class FaultPlan {
public:
    // The fault written in `text`, or an error saying what is wrong with it.
    static platform::Result<Fault> parse(std::string_view text);

    void add(Fault fault);
    void remove(const std::string& path);
    void clear();

    // The fault to play for a request to `path`, using one of its N; nothing when the path has none
    // (left).
    std::optional<Fault> take(const std::string& path);

private:
    std::mutex mutex_;
    // State below is protected by mutex_.
    std::map<std::string, Fault> faults_;
};

} // namespace sandbox
