#pragma once
// RetryPolicy: a service's whole rule for a failed upload, kept as one constant beside its uploader:
// how its server's statuses sort (StatusRule rows, see UploadOutcome.h), how long it waits before
// each retry (a BackoffPolicy, see Backoff.h) and how many retries it makes. Reading one constant
// answers "does this service retry a 503, after how long, and how often".
//
//     constexpr platform::UploadStatusRule kRules[] = {
//         {200, 299, platform::UploadResult::Sent},
//         {500, 599, platform::UploadResult::RetryLater},
//     };
//     constexpr platform::RetryPolicy<platform::UploadResult> kPolicy{
//         .statusRules = kRules,
//         .otherwise = platform::UploadResult::Refused,
//         .backoff = {.initialDelay = 2.0, .factor = 2.0, .maximumDelay = 3600.0},
//         .retryLimit = 4,
//     };
//     kPolicy.valueForStatus(503);   // RetryLater
//
// How the retries are counted against the limit (from 0 or from 1, before or after the attempt) is
// the service's own and is stated beside its policy.
//
// Thread: any (a plain value).

#include "platform/net/Backoff.h"
#include "platform/net/UploadOutcome.h"

#include <cstdint>
#include <span>

namespace platform {

template <typename Value>
struct RetryPolicy {
    std::span<const StatusRule<Value>> statusRules;
    // What a status no row holds comes to.
    Value otherwise;
    BackoffPolicy backoff;
    std::uint64_t retryLimit = 0;

    Value valueForStatus(int status) const { return platform::valueForStatus(statusRules, status, otherwise); }
};

} // namespace platform
