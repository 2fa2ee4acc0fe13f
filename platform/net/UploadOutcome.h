#pragma once
// UploadOutcome: what one upload attempt came to, as the uploader reports it to its scheduler.
//
//   Sent        the server took the data: the scheduler may delete it.
//   RetryLater  nothing says the server has the data, nor that it never will: keep it, try again.
//   Refused     the server answered that it will never take this data: keep it and it blocks the queue.
//   Unexpected  an answer the service cannot read as any of these (a status outside its rules, a
//               cancelled transfer): neither known sent nor refused, nor a passing failure.
//
// The uploader only sorts the exchange; the scheduler alone decides whether to keep, delete or retry,
// and how long to wait (see Backoff.h). Each service sorts HTTP statuses by its own small table of
// UploadStatusRule rows kept next to its uploader, e.g.
//
//     constexpr platform::UploadStatusRule kRules[] = {
//         {200, 299, platform::UploadResult::Sent},
//         {400, 400, platform::UploadResult::Refused},
//     };
//     platform::UploadResult result = platform::resultForStatus(kRules, status, platform::UploadResult::RetryLater);
//
// Thread: any (plain values and a free function).

#include "platform/core/Error.h"
#include "platform/net/HTTPURLResponse.h"

#include <iosfwd>
#include <optional>
#include <span>

namespace platform {

enum class UploadResult {
    Sent,
    RetryLater,
    Refused,
    Unexpected,
};

// The result's name ("RetryLater"), as logs and test failures show it rather than its bytes.
std::ostream& operator<<(std::ostream& out, UploadResult result);

struct UploadOutcome {
    UploadResult result = UploadResult::RetryLater;
    // The HTTP status of the answer; 0 when there was no complete answer.
    int status = 0;
    // A wait the server asked for (Retry-After), in seconds, when the service reads one.
    std::optional<double> retryAfterSeconds;
    // The transport's or the service's own error, when the service reports one.
    std::optional<Error> error;

    bool sent() const { return result == UploadResult::Sent; }
    bool retryLater() const { return result == UploadResult::RetryLater; }
    bool refused() const { return result == UploadResult::Refused; }
};

// One row of a status table: statuses first..last (inclusive) come to `value`. Most services map
// straight to an UploadResult; one whose errors tell more kinds apart maps to its own kind first.
template <typename Value>
struct StatusRule {
    int first;
    int last;
    Value value;
};
using UploadStatusRule = StatusRule<UploadResult>;

// The value of the first row of `rules` that holds `status`; `otherwise` when none does.
template <typename Value>
Value valueForStatus(std::span<const StatusRule<Value>> rules, int status, Value otherwise)
{
    for (const StatusRule<Value>& rule : rules)
        if (status >= rule.first && status <= rule.last)
            return rule.value;
    return otherwise;
}

inline UploadResult resultForStatus(std::span<const UploadStatusRule> rules, int status, UploadResult otherwise)
{
    return valueForStatus(rules, status, otherwise);
}

// The failure an upload's answer is judged with, every uploader alike. Once the answer's status has
// come whole, the status is what the server said of the upload: a connection lost in the body after
// it (an answer cut short) takes nothing from it, since no uploader learns from an answer's body
// whether the upload was taken. So a 2xx cut short is an upload taken (kept, it would go again), a
// 503 cut short one to try again. Every other failure stands as it is: one before the status came
// (nothing says the server has the upload), and a time-out above all (the server may still be
// working on it). Nothing when the exchange did not fail.
std::optional<Error> failureOfAnswer(const std::optional<HTTPURLResponse>& response, const std::optional<Error>& error);

} // namespace platform
