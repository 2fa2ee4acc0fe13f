/*
 * Turns script errors of web pages into crash kit exceptions. A load request and a posted script
 * message are both reduced to an optional "msg" text and end in recordMessage(), which first takes
 * a slot in a process-wide one-minute budget and then cuts and records the text. The page side
 * comes in two halves: the common script installs maydayOnError, and one of the two variants
 * declares it and chooses how the error travels.
 */
#include "services/crash/kit/MDYWebViewErrorBridge.h"

#include "services/crash/MDYException.h"

#include "platform/core/Clock.h"
#include "platform/core/SharedState.h"


namespace {

// The messages counted in the current minute: shared state, so a reset between tests starts afresh.
struct RateLimit {
    // A negative start means no window is open, so the first message opens one whatever the clock
    // reads.
    double windowStart = -1;
    unsigned count = 0;
};

platform::SharedState<RateLimit>& rateLimit()
{
    static platform::SharedState<RateLimit> limit;
    return limit;
}

} // namespace

const std::string& MDYWebViewErrorBridge::commonScript()
{
    // maydayOnError is declared in the variant that follows; function hoisting makes it usable
    // here when both halves run as one script. The check at load catches a page that set its own
    // onerror meanwhile: that handler becomes the one to call through to.
    static const std::string script = R"JS(
var maydayOriginalOnLoad = window.onload;
var maydayOriginalOnError = window.onerror;
window.onerror = maydayOnError;
function maydayOnLoad() {
    if (window.onerror !== maydayOnError) {
        maydayOriginalOnError = window.onerror;
        window.onerror = maydayOnError;
    }
    if (typeof maydayOriginalOnLoad === 'function') {
        maydayOriginalOnLoad.apply(this, arguments);
    }
}
window.onload = maydayOnLoad;
)JS";
    return script;
}

const std::string& MDYWebViewErrorBridge::urlLoadingScript()
{
    // Encoding keeps "&", "=" and "#" inside a message from splitting the query. The frame exists
    // just to start the load, so it is removed at once.
    static const std::string script = R"JS(
function maydayExecute(url) {
    var frame = document.createElement('iframe');
    frame.setAttribute('src', url);
    frame.style.display = 'none';
    document.documentElement.appendChild(frame);
    frame.parentNode.removeChild(frame);
}
function maydayOnError(msg, url, line, column, error) {
    var address = 'mayday://exception/uiwebkit?msg=' + encodeURIComponent(msg) + '&url=' + encodeURIComponent(url)
        + '&line=' + encodeURIComponent(line);
    if (column !== undefined && column !== null) {
        address += '&column=' + encodeURIComponent(column);
    }
    maydayExecute(address);
    if (typeof maydayOriginalOnError === 'function') {
        return maydayOriginalOnError(msg, url, line, column, error);
    }
    return false;
}
"loaded";
)JS";
    return script;
}

const std::string& MDYWebViewErrorBridge::messagePostingScript()
{
    static const std::string script = R"JS(
function maydayOnError(msg, url, line, column, error) {
    window.webkit.messageHandlers.mayday.postMessage({msg: msg, url: url, line: line, column: column});
    if (typeof maydayOriginalOnError === 'function') {
        return maydayOriginalOnError(msg, url, line, column, error);
    }
    return false;
}
)JS";
    return script;
}

std::optional<platform::Dictionary> MDYWebViewErrorBridge::parametersOfLoadRequest(const std::string& address)
{
    const size_t colon = address.find(':');
    if (colon == std::string::npos || address.compare(0, colon, "mayday") != 0)
        return std::nullopt;
    platform::Dictionary parameters;
    const size_t question = address.find('?', colon);
    // An address without a query is still the bridge's own: the empty dictionary, unlike nullopt,
    // makes handleLoadRequest() claim it.
    if (question == std::string::npos)
        return parameters;
    std::string_view query(address);
    query.remove_prefix(question + 1);
    if (const size_t hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    // With "msg=a%3Db&line=3&x", msg becomes "a%3Db" and line "3", while "x" is skipped for want
    // of an equals sign.
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const size_t equals = piece.find('=');
        // Only pieces of exactly two parts make a member.
        if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos)
            parameters.set(std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1)));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return parameters;
}

bool MDYWebViewErrorBridge::handleLoadRequest(const std::string& address)
{
    const std::optional<platform::Dictionary> parameters = parametersOfLoadRequest(address);
    if (!parameters)
        return false;
    const platform::Value* message = parameters->find("msg");
    recordMessage(message && message->asString() ? std::optional<std::string>(*message->asString()) : std::nullopt);
    // True even when the limit dropped the message, since the address must not be loaded either
    // way.
    return true;
}

bool MDYWebViewErrorBridge::handleScriptMessage(const platform::Value& body)
{
    if (!body.isDictionary())
        return false;
    const std::string* message = body["msg"].asString();
    recordMessage(message ? std::optional<std::string>(*message) : std::nullopt);
    return true;
}

std::string MDYWebViewErrorBridge::truncatedMessage(const std::string& message, size_t limit)
{
    if (message.size() <= limit)
        return message;
    // message[end] is the first byte cut off, in range because the message is longer than the
    // limit. For "aé" (61 C3 A9) and limit 2 it is A9, a continuation byte, so end steps back to 1
    // and "a" remains.
    size_t end = limit;
    // Step back over continuation bytes so the cut falls between characters.
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80)
        --end;
    return message.substr(0, end);
}

bool MDYWebViewErrorBridge::recordMessage(const std::optional<std::string>& message)
{
    const double now = platform::Clock::current().monotonicSeconds();
    // Checking and counting share one lock, so two threads cannot both take the last slot.
    const bool counted = rateLimit().with([&](RateLimit& limit) {
        // The window opens with a message, not on a clock minute: one opened at second 5 still
        // counts a message at 64, and a message at 65 opens the next.
        if (limit.windowStart < 0 || now - limit.windowStart >= 60.0) {
            limit.windowStart = now;
            limit.count = 0;
        }
        if (limit.count >= kMaximumMessagesPerMinute)
            return false;
        ++limit.count;
        return true;
    });
    if (!counted)
        return false;
    // Cutting waits until the message is counted, so dropped ones cost no copy. The local keeps
    // the text alive for the c_str() below.
    const std::optional<std::string> reason = message ? std::optional<std::string>(truncatedMessage(*message)) : std::nullopt;
    MDYExceptionRecord(MDYExceptionTypeJavaScript, "exception", reason ? reason->c_str() : nullptr, {}, false);
    return true;
}

void MDYWebViewErrorBridge::resetRateLimit()
{
    rateLimit().with([](RateLimit& limit) { limit = {}; });
}
