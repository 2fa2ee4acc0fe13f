#pragma once
// The kit host's response types by status, as every kit that uploads through its response handler
// reads them: the rows each kit's status table must come to. The edges of every row and the statuses
// between rows, so that a row moved, widened or left out shows.

#include "services/kithost/HBRNetworkResponseHandler.h"

#include <gtest/gtest.h>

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

// Checks the outcome a kit's handler made of `status` against the response type the kit host gives
// it: the upload result, and the error's code and the type it reports.
inline void expectKitOutcome(const platform::UploadOutcome& outcome, int status, HBRNetworkResponseType type)
{
    struct Expected {
        platform::UploadResult result;
        std::int64_t errorCode;
    };
    const Expected expected = [&]() -> Expected {
        switch (type) {
        case HBRNetworkResponseType::Success:
            return {platform::UploadResult::Sent, 0};
        case HBRNetworkResponseType::ClientError:
            return {platform::UploadResult::Refused, HBRNetworkErrorClientError};
        case HBRNetworkResponseType::Retryable:
        case HBRNetworkResponseType::RateLimited:
            return {platform::UploadResult::RetryLater, HBRNetworkErrorRetryable};
        case HBRNetworkResponseType::Other:
            break;
        }
        return {platform::UploadResult::Unexpected, HBRNetworkErrorUnexpectedResponse};
    }();
    EXPECT_EQ(outcome.result, expected.result) << status;
    EXPECT_EQ(outcome.status, status);
    if (type == HBRNetworkResponseType::Success) {
        EXPECT_FALSE(outcome.error.has_value()) << status;
        return;
    }
    ASSERT_TRUE(outcome.error.has_value()) << status;
    EXPECT_EQ(outcome.error->code(), expected.errorCode) << status;
    const platform::Value* reported = outcome.error->userInfo().find("type");
    ASSERT_NE(reported, nullptr) << status;
    EXPECT_EQ(reported->asInteger(), static_cast<std::int64_t>(type)) << status;
}

} // namespace kithost::testing
