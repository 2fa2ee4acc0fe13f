#pragma once
// The kit host's response types by status, as every kit that uploads through its response handler
// reads them: the rows each kit's status table must come to. The edges of every row and the statuses
// between rows, so that a row moved, widened or left out shows.

#include "services/kithost/HBRNetworkResponseHandler.h"

#include <utility>
#include <vector>

namespace kithost::testing {

inline const std::vector<std::pair<int, HBRNetworkResponseType>>& kitStatusCases()
{
    using T = HBRNetworkResponseType;
    static const std::vector<std::pair<int, T>> cases = {
        {0, T::Other}, {100, T::Other}, {199, T::Other},
        {200, T::Success}, {201, T::Success}, {202, T::Success}, {203, T::Other}, {204, T::Success},
        {205, T::Other}, {206, T::Other}, {299, T::Other},
        {301, T::Other}, {303, T::Other}, {304, T::Success}, {305, T::Other}, {399, T::Other},
        {400, T::ClientError}, {401, T::ClientError}, {402, T::Other}, {403, T::ClientError}, {404, T::ClientError},
        {405, T::Other}, {406, T::ClientError}, {407, T::Other}, {408, T::Retryable}, {409, T::Other},
        {410, T::ClientError}, {411, T::ClientError}, {412, T::Other}, {413, T::ClientError}, {414, T::Other},
        {418, T::Other}, {419, T::ClientError}, {420, T::RateLimited}, {421, T::Other}, {422, T::ClientError},
        {423, T::Other}, {428, T::Other}, {429, T::RateLimited}, {430, T::Other}, {431, T::ClientError},
        {432, T::Other}, {499, T::Other},
        {500, T::Retryable}, {503, T::Retryable}, {599, T::Retryable}, {600, T::Other},
    };
    return cases;
}

// The upload outcome a response type comes to, with the code of the error the handler reports.
struct KitOutcome {
    platform::UploadResult result;
    std::optional<std::int64_t> errorCode;
};

inline KitOutcome kitOutcomeForType(HBRNetworkResponseType type)
{
    switch (type) {
    case HBRNetworkResponseType::Success:
        return {platform::UploadResult::Sent, std::nullopt};
    case HBRNetworkResponseType::ClientError:
        return {platform::UploadResult::Refused, HBRNetworkErrorClientError};
    case HBRNetworkResponseType::Retryable:
    case HBRNetworkResponseType::RateLimited:
        return {platform::UploadResult::RetryLater, HBRNetworkErrorRetryable};
    case HBRNetworkResponseType::Other:
        break;
    }
    return {platform::UploadResult::Unexpected, HBRNetworkErrorUnexpectedResponse};
}

} // namespace kithost::testing
