#pragma once
// Raising a web-analytics store's high-water marks (platform::StoreMarks) after a commit. A mark not
// raised leaves the store ahead of its marks, which is no loss: the failure is said once for the
// object, and a lock held elsewhere not at all, as the marks say that themselves.
//
// Thread: the store's own.

#include "platform/core/Result.h"
#include "platform/foundation/StoreMarks.h"

#include <optional>
#include <string_view>

// The marks as they stand after raising, or nothing when they could not be raised.
std::optional<platform::StoreMarks::Values> raiseWATMarks(platform::StoreMarks& marks, const platform::StoreMarks::Values& values, bool& saidFailure,
    std::string_view what);
