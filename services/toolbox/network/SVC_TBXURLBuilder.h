#pragma once
// SVC_TBXURLBuilder: a base URL and a set of query parameters that can be changed one by one, then
// turned back into a URL with a single "?" and the parameters in the dictionary's order.
//
// A builder is a plain value: copies are independent, and two builders are equal when their base
// and parameters are.
//
// Thread: one thread at a time.
//
//   auto builder = SVC_TBXURLBuilder::builderWithString("https://example.test/search?q=1");
//   builder.setIntegerValue(2, "r");
//   builder.URLString();   // "https://example.test/search?q=1&r=2"

#include "platform/core/Value.h"
#include "platform/foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>

class SVC_TBXURLBuilder {
public:
    // Requires: a valid URL (throws std::invalid_argument "URL is invalid" otherwise). The query is
    // taken apart into the parameters; it, and any fragment after it, leave the base.
    static SVC_TBXURLBuilder builderWithString(std::string_view URLString);
    static SVC_TBXURLBuilder builderWithURL(const platform::URL& URL);

    const std::string& baseURLString() const { return baseURLString_; }

    void setValue(std::string_view value, std::string_view parameter);
    // Written in decimal.
    void setIntegerValue(long value, std::string_view parameter);
    // The value as the URL carries it (numbers in decimal); nothing when absent.
    std::optional<std::string> valueForParameter(std::string_view parameter) const;
    // The value's leading integer; 0 when absent or not a number.
    long integerValueForParameter(std::string_view parameter) const;
    void removeParameter(std::string_view parameter);
    void setParameters(platform::Dictionary parameters) { parameters_ = std::move(parameters); }
    const platform::Dictionary& parameters() const { return parameters_; }

    // The base, then "?" and the escaped parameters when there are any, put before the base's
    // fragment when it has one. Nothing only when the base no longer makes a URL with them, which
    // valid input cannot cause.
    std::optional<platform::URL> URL() const;
    std::string URLString() const;

    bool isEqual(const SVC_TBXURLBuilder* other) const;
    std::size_t hash() const;
    friend bool operator==(const SVC_TBXURLBuilder& a, const SVC_TBXURLBuilder& b) { return a.isEqual(&b); }

private:
    SVC_TBXURLBuilder(std::string baseURLString, platform::Dictionary parameters)
        : baseURLString_(std::move(baseURLString)), parameters_(std::move(parameters))
    {
    }

    std::string baseURLString_;
    platform::Dictionary parameters_;
};
