/*
 * Encodes a stored hit into a form payload and wraps such a payload in a GET or POST request.
 * parametersForHit() takes the hit's own entries from encodeParameters(), adds the times and the
 * cache buster, and joins them with "&". The caller then gives the payload to requestGetUrl() or
 * requestPostUrl(), which both start from baseRequest() for the cache policy, content type and
 * user agent.
 */
#include "services/webanalytics/WATRequestBuilder.h"

#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATCompressionUtil.h"
#include "services/webanalytics/WATHitUtil.h"
#include "services/webanalytics/WATLogger.h"
#include "services/webanalytics/WATStringUtil.h"
#include "services/webanalytics/WATUtil.h"

#include <cmath>

WATRequestBuilder::WATRequestBuilder() : userAgent_(WATHitUtil::userAgentString()) {}

std::optional<std::string> WATRequestBuilder::parameterValueToString(const platform::Value& value)
{
    if (const std::string* text = value.asString())
        return *text;
    if (value.isNumber() || value.isBool()) {
        // Numbers and booleans take the same path through WATUtil; when that gives no text, the
        // value counts as having none and its parameter is left out.
        const platform::Value decimal = WATUtil::valueForNumber(value);
        if (const std::string* text = decimal.asString())
            return *text;
    }
    return std::nullopt;
}

std::string WATRequestBuilder::encodeParameter(std::string_view name, std::string_view value)
{
    // The ampersand goes before encoding, as it would otherwise be escaped into the name. An empty
    // value leaves the bare name without "=", so "&cd" with no text gives "cd".
    const std::string encodedName = WATStringUtil::percentEncode(WATStringUtil::stripLeadingAmpersand(name));
    if (value.empty())
        return encodedName;
    return encodedName + "=" + WATStringUtil::percentEncode(value);
}

std::vector<std::string> WATRequestBuilder::encodeParameters(const WATParameters& parameters) const
{
    std::vector<std::string> entries;
    for (const auto& [name, value] : parameters) {
        // The cache buster is held back here because parametersForHit() appends it after the time
        // entries.
        if (!name.starts_with('&') || name == WATHitParameterNames::kCacheBuster)
            continue;
        if (std::optional<std::string> text = parameterValueToString(value))
            entries.push_back(encodeParameter(name, *text));
    }
    return entries;
}

std::string WATRequestBuilder::parametersForHit(const WATHitRecord& hit, platform::Date now) const
{
    std::vector<std::string> entries = encodeParameters(hit.parameters);
    // Rounded down to whole milliseconds: 1.2345 seconds after 1970 gives "ht=1234". A time before
    // 1970 is sent as 0, since converting a negative double to an unsigned integer is undefined.
    const double hitTimeMs = std::floor(hit.timestamp.timeIntervalSince1970() * 1000.0);
    entries.push_back("ht=" + WATStringUtil::uintString(hitTimeMs > 0 ? static_cast<std::uint64_t>(hitTimeMs) : 0));
    const std::int64_t queueTime = WATHitUtil::millisecondsElapsed(hit.timestamp, now);
    // A hit sent within the same millisecond, or one whose timestamp lies after now because the
    // clock was set back, gets no "qt"; the test also keeps the unsigned cast from wrapping.
    if (queueTime >= 1)
        entries.push_back("qt=" + WATStringUtil::uintString(static_cast<std::uint64_t>(queueTime)));
    if (auto z = hit.parameters.find(WATHitParameterNames::kCacheBuster); z != hit.parameters.end())
        if (std::optional<std::string> text = parameterValueToString(z->second))
            entries.push_back(encodeParameter("z", *text));
    std::string payload;
    for (const std::string& entry : entries) {
        if (!payload.empty())
            payload += '&';
        payload += entry;
    }
    return payload;
}

platform::URLRequest WATRequestBuilder::baseRequest(const std::string& url) const
{
    platform::URLRequest request(url, platform::kDefaultURLRequestTimeoutInterval,
        platform::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
    request.setValue("application/x-www-form-urlencoded; charset=UTF-8", "Content-Type");
    request.setValue(userAgent_, "User-Agent");
    return request;
}

platform::URLRequest WATRequestBuilder::requestPostUrl(const std::string& url, const std::string& payload, int compression) const
{
    WAT_LOG(verbose, "building URLRequest for POST");
    platform::URLRequest request = baseRequest(url);
    request.setHTTPMethod("POST");
    platform::Data body(payload.begin(), payload.end());
    // Values other than Deflate and Gzip leave the body as it is.
    if (compression == Deflate || compression == Gzip) {
        std::optional<platform::Data> compressed = compression == Gzip ? WATCompressionUtil::wat_dataByGzippingData(body)
                                                                       : WATCompressionUtil::wat_dataByDeflatingData(body);
        // An empty result counts as a failure too. The header is set only together with the
        // replaced body, so the two agree.
        if (compressed && !compressed->empty()) {
            body = std::move(*compressed);
            request.setValue(compression == Gzip ? "gzip" : "deflate", "Content-Encoding");
        } else {
            WAT_LOG(warning, "Compression failed; sending the payload uncompressed");
        }
    }
    // Measured after compression, so it is the length of the bytes sent, and before the body is
    // moved away in the next statement.
    request.setValue(std::to_string(body.size()), "Content-Length");
    request.setHTTPBody(std::move(body));
    return request;
}

platform::URLRequest WATRequestBuilder::requestGetUrl(const std::string& url, const std::string& payload) const
{
    WAT_LOG(verbose, "building URLRequest for GET");
    // The payload is percent-encoded already and is joined unchanged; the url must bring no query
    // of its own.
    return baseRequest(url + "?" + payload);
}
