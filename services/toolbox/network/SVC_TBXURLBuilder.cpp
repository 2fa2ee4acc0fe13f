/*
 * Splits a URL into base text and unescaped parameters, lets the parameters be edited, and joins
 * the two again on demand. The joined form is not cached: URLString escapes and assembles the
 * current parameters at each call, and URL parses that text anew. The setters therefore take plain
 * text, as an already escaped "%20" would come out as "%2520".
 */
#include "services/toolbox/network/SVC_TBXURLBuilder.h"

#include "platform/foundation/StringUtils.h"
#include "services/toolbox/network/Dictionary+TBXNSDictionaryURLArgumentsAdditions.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

using platform::Dictionary;
using platform::Value;

SVC_TBXURLBuilder SVC_TBXURLBuilder::builderWithString(std::string_view URLString)
{
    std::optional<platform::URL> url = platform::URL::URLWithString(URLString);
    if (!url)
        throw std::invalid_argument("URL is invalid");
    return builderWithURL(*url);
}

SVC_TBXURLBuilder SVC_TBXURLBuilder::builderWithURL(const platform::URL& URL)
{
    std::string base = URL.absoluteString();
    Dictionary parameters;
    if (const std::optional<std::string>& query = URL.query()) {
        // Scheme, authority and path hold no "?", so the first one opens the query.
        base.erase(base.find('?'));
        // A repeated key collapses here: "a=1&a=2" leaves only a = 1, so the rebuilt URL can carry
        // fewer pairs than the one given.
        parameters = tbx_dictionaryWithHttpArgumentsString(*query);
    }
    return SVC_TBXURLBuilder(std::move(base), std::move(parameters));
}

void SVC_TBXURLBuilder::setValue(std::string_view value, std::string_view parameter)
{
    parameters_.set(std::string(parameter), std::string(value));
}

void SVC_TBXURLBuilder::setIntegerValue(long value, std::string_view parameter)
{
    // Stored as text, so 2 set here compares equal to "2" set through setValue.
    parameters_.set(std::string(parameter), std::to_string(value));
}

std::optional<std::string> SVC_TBXURLBuilder::valueForParameter(std::string_view parameter) const
{
    // Values given through setParameters may be numbers; they read as the text the URL carries.
    const Value* value = parameters_.find(parameter);
    return value ? std::optional<std::string>(tbx_httpArgumentText(*value)) : std::nullopt;
}

long SVC_TBXURLBuilder::integerValueForParameter(std::string_view parameter) const
{
    std::optional<std::string> text = valueForParameter(parameter);
    return text ? static_cast<long>(platform::integerValue(*text)) : 0;
}

void SVC_TBXURLBuilder::removeParameter(std::string_view parameter)
{
    parameters_.erase(parameter);
}

std::string SVC_TBXURLBuilder::URLString() const
{
    if (parameters_.empty())
        return baseURLString_;
    // A base kept its fragment (it had no query); the query goes before it. The first "#" opens
    // the fragment, as scheme, authority and path hold none.
    const std::string_view base = baseURLString_;
    // Without a "#", find gives npos and the minimum turns it into the end of the base, so the
    // tail is empty. With q = 1, a base ending in "/p#top" comes out ending in "/p?q=1#top".
    const std::size_t fragment = std::min(base.find('#'), base.size());
    return std::string(base.substr(0, fragment)) + "?" + tbx_httpArgumentsString(parameters_)
        + std::string(base.substr(fragment));
}

std::optional<platform::URL> SVC_TBXURLBuilder::URL() const
{
    return platform::URL::URLWithString(URLString());
}

bool SVC_TBXURLBuilder::isEqual(const SVC_TBXURLBuilder* other) const
{
    // A null other is simply unequal.
    return other && other->baseURLString_ == baseURLString_ && other->parameters_ == parameters_;
}

std::size_t SVC_TBXURLBuilder::hash() const
{
    // Summing makes the result independent of the order in which the entries are visited, and
    // overflow merely wraps, as std::size_t is unsigned. Base and parameters are also what isEqual
    // compares; the two methods must change together.
    std::size_t parametersHash = 0;
    for (const Dictionary::Entry& entry : parameters_)
        parametersHash += std::hash<std::string>()(entry.key) ^ std::hash<std::string>()(entry.value.debugDescription());
    return std::hash<std::string>()(baseURLString_) * 17 + parametersHash * 37;
}
