#pragma once
// HBRURLBuilder: assembles an endpoint URL from a base, path components and query parameters. Path
// components and query values go through the platform's legacy URL escaping, which escapes what may
// never stand in a URL (blanks, quotes, non-ASCII…) and leaves reserved characters such as "&" alone.
//
// Thread: a plain value; not synchronised.

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class HBRURLBuilder {
public:
    static HBRURLBuilder URLWithBase(std::string_view base);

    void appendComponent(std::string_view component);
    void escapeAndAppendComponent(std::string_view component);
    static std::string escapeString(std::string_view text);
    // A null value adds nothing; a number is written as its decimal text.
    void appendValue(const platform::Value& value, std::string_view forQueryParam);

    const std::string& URLString() const { return URLString_; }
    std::uint64_t queryParams() const { return queryParams_; }
    // The URL text when it parses as a URL.
    std::optional<std::string> URL() const;

private:
    std::string URLString_;
    std::uint64_t queryParams_ = 0;
};
