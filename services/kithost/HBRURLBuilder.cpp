/*
 * Builds the URL as one growing string, with queryParams_ counting the parameters written so far.
 * Path components have to be appended before the first value, since nothing reorders them, and the
 * text is checked only when URL() is called.
 */
#include "services/kithost/HBRURLBuilder.h"

#include "platform/core/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/URL.h"

HBRURLBuilder HBRURLBuilder::URLWithBase(std::string_view base)
{
    HBRURLBuilder builder;
    builder.URLString_ = std::string(base);
    return builder;
}

void HBRURLBuilder::appendComponent(std::string_view component)
{
    URLString_ += component;
}

void HBRURLBuilder::escapeAndAppendComponent(std::string_view component)
{
    URLString_ += escapeString(component);
}

std::string HBRURLBuilder::escapeString(std::string_view text)
{
    return platform::stringByAddingLegalURLPercentEscapes(text);
}

void HBRURLBuilder::appendValue(const platform::Value& value, std::string_view forQueryParam)
{
    std::string text;
    if (const std::string* string = value.asString())
        text = *string;
    else if (value.isNull())
        return;
    else if (std::optional<std::int64_t> integer = value.asInteger())
        text = std::to_string(*integer);
    else if (std::optional<bool> flag = value.asBool())
        text = *flag ? "1" : "0";
    else if (std::optional<double> number = value.asDouble())
        text = platform::strCat(*number);
    else
        text = value.debugDescription();
    // The first parameter written takes "?", later ones "&": 7 and then 1 give
    // ?build_version=7&source=1. A null value has returned before this point, so it does not use
    // up the "?".
    URLString_ += queryParams_ == 0 ? "?" : "&";
    ++queryParams_;
    URLString_ += forQueryParam;
    URLString_ += "=";
    escapeAndAppendComponent(text);
}

std::optional<std::string> HBRURLBuilder::URL() const
{
    // Parsing serves only as a test; the text is returned exactly as it was assembled.
    if (!platform::URL::URLWithString(URLString_))
        return std::nullopt;
    return URLString_;
}
