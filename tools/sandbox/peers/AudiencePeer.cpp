/*
 * Turns a measurement request's path into a recorded value, or into a 400 reply that says why it
 * was refused. The handler passes the raw path and the "lt" value to measurementRecord(), which
 * checks both, has Parser read the text after the prefix, and then tests the shape of each event.
 * The path must still be percent-encoded when it arrives, since escapes are what keep separators
 * inside a token apart from real ones. An error at any step ends the request, so no partial list
 * is recorded.
 */
#include "tools/sandbox/peers/AudiencePeer.h"

#include "tools/sandbox/PeerSupport.h"

#include "platform/core/Log.h"
#include "platform/foundation/PercentEncoding.h"

#include <algorithm>

namespace sandbox {
namespace {

// Bounds the recursion of parseValue(), whose depth is set by the request's text. The outermost
// value has depth 0, so depth 32 is still read and 33 is refused.
constexpr int kMaximumDepth = 32;
constexpr std::string_view kPrefix = "/j0=";

platform::Error refused(std::string reason) { return platform::Error::make("AudiencePeer", 400, std::move(reason)); }

// A recursive-descent reader with one cursor, position_, that moves forward only, so an object
// serves for a single parseAll(). It holds a view: the text must outlive it.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    platform::Result<platform::Value> parseAll()
    {
        platform::Value value = ZE_TRY(parseValue(0));
        if (position_ != text_.size())
            return refused("unexpected text after the events at " + std::to_string(position_));
        return value;
    }

private:
    bool at(char c) const { return position_ < text_.size() && text_[position_] == c; }

    // Reads up to the next separator or the end of the text; an empty token is valid and gives an
    // empty string.
    platform::Result<std::string> parseToken()
    {
        const std::size_t start = position_;
        while (position_ < text_.size() && std::string_view(",+;=").find(text_[position_]) == std::string_view::npos)
            ++position_;
        // Decoding comes after the token is cut out, so an escaped "%2C" becomes a comma in the
        // text and does not start a list.
        std::optional<std::string> decoded = platform::stringByRemovingPercentEncoding(text_.substr(start, position_ - start));
        if (!decoded)
            return refused("a bad escape at " + std::to_string(start));
        return *decoded;
    }

    // Reads one value and leaves the cursor just behind it. For ",a=1+b=,x+y;;" the first element
    // makes it a dictionary: a is "1", the nested call reads ",x+y;" as the list for b, and the
    // last ";" closes the outer value.
    platform::Result<platform::Value> parseValue(int depth)
    {
        if (depth > kMaximumDepth)
            return refused("nested too deeply");
        if (!at(',')) {
            std::string token = ZE_TRY(parseToken());
            if (token == "null")
                return platform::Value();
            return platform::Value(std::move(token));
        }
        ++position_;
        // Has to be caught before the loop, which would read an empty token here and return a list
        // holding one empty string.
        if (at(';')) {
            ++position_;
            return platform::Value(platform::Array{});
        }
        // A dictionary when the first element is a key followed by "=".
        std::size_t end = position_;
        // Looks ahead without moving position_, so the loop reads the first element again from its
        // start. That element decides for the whole value: a later one without "=" is refused in a
        // dictionary, and one with "=" in a list.
        while (end < text_.size() && std::string_view(",+;=").find(text_[end]) == std::string_view::npos)
            ++end;
        const bool dictionary = !at(',') && end < text_.size() && text_[end] == '=';
        platform::Array list;
        platform::Dictionary fields;
        while (true) {
            if (dictionary) {
                std::string key = ZE_TRY(parseToken());
                if (!at('='))
                    return refused("a dictionary element without \"=\" at " + std::to_string(position_));
                ++position_;
                platform::Value value = ZE_TRY(parseValue(depth + 1));
                // A repeated key is refused, so no value silently replaces another. The check must
                // precede the move of the key.
                if (fields.contains(key))
                    return refused("the key \"" + key + "\" twice");
                fields.set(std::move(key), std::move(value));
            } else {
                list.push_back(ZE_TRY(parseValue(depth + 1)));
            }
            if (at('+')) {
                ++position_;
                continue;
            }
            if (at(';')) {
                ++position_;
                break;
            }
            return refused("expected \"+\" or \";\" at " + std::to_string(position_));
        }
        return dictionary ? platform::Value(std::move(fields)) : platform::Value(std::move(list));
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// The fields of an event object ([], fields); nullptr for another shape.
const platform::Dictionary* eventFields(const platform::Value& object)
{
    const platform::Array* pair = object.asArray();
    if (!pair || pair->size() != 2 || !(*pair)[0].asArray() || !(*pair)[0].asArray()->empty())
        return nullptr;
    return (*pair)[1].asDictionary();
}

// The limit of 13 characters also keeps std::stoll() in measurementRecord() within range: 13
// decimal digits fit easily in 64 bits. Empty text fails.
bool isDigits(const std::string& text, std::string_view digits)
{
    return !text.empty() && text.size() <= 13
        && std::all_of(text.begin(), text.end(), [&](char c) { return digits.find(c) != std::string_view::npos; });
}

} // namespace

platform::Result<platform::Value> parseMeasurementEvents(std::string_view text) { return Parser(text).parseAll(); }

platform::Result<platform::Value> measurementRecord(std::string_view rawPath, std::string_view lt)
{
    if (rawPath.substr(0, kPrefix.size()) != kPrefix)
        return refused("the path does not start with /j0=");
    if (!isDigits(std::string(lt), "0123456789abcdefghijklmnopqrstuvwxyz"))
        return refused("no time in base 36 in \"lt\"");
    platform::Value events = ZE_TRY(parseMeasurementEvents(rawPath.substr(kPrefix.size())));
    const platform::Array* list = events.asArray();
    if (!list || list->empty())
        return refused("no list of events");
    platform::Array recorded;
    for (const platform::Value& element : *list) {
        platform::Dictionary event;
        // The plain form ([], fields) is tried first. Otherwise the element must be a pair whose
        // first part is a decimal time and whose second is the plain form, as for (1700, ([],
        // fields)); the time is then kept as a number in "createTime".
        const platform::Dictionary* fields = eventFields(element);
        if (!fields) {
            const platform::Array* pair = element.asArray();
            const std::string* time = pair && pair->size() == 2 ? (*pair)[0].asString() : nullptr;
            fields = time && isDigits(*time, "0123456789") ? eventFields((*pair)[1]) : nullptr;
            if (!fields)
                return refused("an event of another shape");
            event.set("createTime", std::stoll(*time));
        }
        if (!fields->contains("v") || !fields->contains("app"))
            return refused("an event without \"v\" and \"app\"");
        event.set("fields", *fields);
        recorded.emplace_back(std::move(event));
    }
    platform::Value record(platform::Dictionary{{"path", std::string(rawPath)}, {"lt", std::string(lt)}, {"events", std::move(recorded)}});
    maskSecretFields(record, {"mid", "ai", "ifv"});
    return record;
}

void registerAudiencePeer(PeerRegistry& registry)
{
    registry.add("audience", "GET", "/j0=[^]*", [](const PeerRequest& request) {
        const std::optional<std::string> lt = request.queryValue("lt");
        // A request without "lt" passes an empty string, which isDigits() refuses, so it ends in
        // the same 400 reply as a malformed one.
        platform::Result<platform::Value> record = measurementRecord(request.rawPath, lt.value_or(""));
        if (!record)
            return PeerReply::rejected(400, record.error().localizedDescription());
        std::string summary;
        // measurementRecord() has made sure that "events" is a filled list, so the pointer can be
        // followed. The summary must be built before the record is moved into the reply.
        for (const platform::Value& event : *(*record)["events"].asArray()) {
            const std::string* action = event["fields"]["ac"].asString();
            summary += (summary.empty() ? "" : ", ") + (action ? *action : std::string("(no action)"));
        }
        return PeerReply::accepted({std::move(*record), "measurement " + summary});
    });
}

} // namespace sandbox
