#pragma once
// The request every call of the crash kit to its service starts from.
//
// Thread: any thread.

#include "platform/net/URLRequest.h"

#include <optional>
#include <string>

// A request for `url` that ignores the local cache, with the headers every kit request carries: the
// kit's user agent, JSON answers, the locale, the developer token when one is configured, the kit's
// identity and versions, and `APIKey` when there is one.
platform::URLRequest MDYKitRequest(const std::string& url, double timeout, const std::optional<std::string>& APIKey);
