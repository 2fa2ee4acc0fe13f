#pragma once
// MDYWebViewErrorBridge: script errors of the application's web pages, recorded as custom
// exceptions of the crash kit (type "javascript", name "exception", the message as reason).
//
// The page script (commonScript() followed by one of the two variants) replaces the page's error
// handler, keeps calling the page's own, and hands each error's message to native code either by
// loading "mayday://exception/uiwebkit?msg=…&url=…&line=…[&column=…]" in a hidden frame (the
// application forwards such load requests to handleLoadRequest) or by posting {msg, url, line,
// column} to the script message handler "mayday" (handleScriptMessage).
//
// A page is outside input: a message is cut to kMaximumMessageBytes (at a character boundary) and
// at most kMaximumMessagesPerMinute are recorded per minute (on the injectable clock); the rest are
// consumed without a record, so a looping page cannot fill the disk or crowd out real reports.
//
// The platform's web view has no script engine, so injecting the script is up to a web view that
// has one; the handlers here are what the kit's public object calls.
//
// Thread: any; the rate limit is locked.

#include "platform/core/Value.h"

#include <cstddef>
#include <optional>
#include <string>

class MDYWebViewErrorBridge {
public:
    static constexpr size_t kMaximumMessageBytes = 16 * 1024;
    static constexpr unsigned kMaximumMessagesPerMinute = 20;

    static const std::string& commonScript();
    static const std::string& urlLoadingScript();
    static const std::string& messagePostingScript();
    // The probe telling whether the script is in a page: "undefined" when it is not.
    static const char* probeExpression() { return "typeof maydayOnError"; }

    // True when `address` is the bridge's own request (scheme "mayday"), which the web view must not
    // load; its "msg" is recorded.
    static bool handleLoadRequest(const std::string& address);
    // True when `body` is a dictionary; its "msg" is recorded.
    static bool handleScriptMessage(const platform::Value& body);
    // The query members of a bridge address (values as they stand, not decoded); nothing for
    // another scheme.
    static std::optional<platform::Dictionary> parametersOfLoadRequest(const std::string& address);
    // Records a message (cut, rate-limited); false when the limit dropped it.
    static bool recordMessage(const std::optional<std::string>& message);
    // `message` cut to at most `limit` bytes without splitting a UTF-8 sequence.
    static std::string truncatedMessage(const std::string& message, size_t limit = kMaximumMessageBytes);
    // Forgets the messages counted so far (a new page session, and tests).
    static void resetRateLimit();
};
