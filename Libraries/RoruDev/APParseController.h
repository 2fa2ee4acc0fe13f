#pragma once
// APParseController: runs one parse of a block of bytes on a thread of its own ("ParseThread") and
// reports the outcome back on the main thread. It knows nothing of formats: the parser
// (APParserDelegate) turns bytes into a result, the delegate (APParseControllerDelegate) hears it.
//
// Life cycle (one parse per controller):
//   1. Idle: made.
//   2. Parsing: after startParsingData; further starts are ignored while the thread is held.
//   3. Delivered: exactly one of didFinishParsingData, didFinishParsing or didFailParsing arrived on
//      the main thread; the thread stays held (and starts stay ignored) until stopParsingData.
//   4. Stopped: after stopParsingData nothing is delivered any more, even an outcome that the parse
//      thread had already sent on its way. The parser is not interrupted: it finishes on its thread.
// A controller dropped while its parse runs does not block the main thread: the parse thread ends
// on its own and nothing is delivered.
//
// The delegate is held weakly and kept alive for each call. The parser is owned: the controller and
// its running parse thread share it.
//
//   auto controller = std::make_shared<APParseController>();
//   controller->setDelegate(self);
//   controller->setParser(makeParserDelegate<ZEForecastDocument>([](const Data& d) { return parse(d); }));
//   controller->startParsingData(std::make_shared<const Data>(std::move(body)));
//
// Thread: the main thread (its run loop receives the outcome); the parser runs on the parse thread.

#include "platform/core/Error.h"
#include "platform/core/Result.h"
#include "platform/core/ThreadChecker.h"
#include "platform/core/Value.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Thread;
}

class APParseController;

// Turns bytes into a result. Called on the parse thread, never on the main thread.
class APParserDelegate {
public:
    virtual ~APParserDelegate() = default;
    // The parsed result (any type the parser's owner knows), an empty std::any for a parser that
    // only answers yes, or the error that made the bytes unusable. An exception thrown here counts
    // as a failure.
    virtual platform::Result<std::any> parseData(const platform::Data& data) = 0;
};

// A parser made of a function that returns a typed result; the outcome carries a T.
template <typename T>
std::shared_ptr<APParserDelegate> makeParserDelegate(std::function<platform::Result<T>(const platform::Data&)> parse)
{
    class FunctionParser final : public APParserDelegate {
    public:
        explicit FunctionParser(std::function<platform::Result<T>(const platform::Data&)> f) : parse_(std::move(f)) {}
        platform::Result<std::any> parseData(const platform::Data& data) override
        {
            platform::Result<T> result = parse_(data);
            if (!result.ok())
                return result.error();
            return std::any(std::move(result).value());
        }

    private:
        std::function<platform::Result<T>(const platform::Data&)> parse_;
    };
    return std::make_shared<FunctionParser>(std::move(parse));
}

// Hears the outcome of a parse, on the main thread.
class APParseControllerDelegate {
public:
    virtual ~APParseControllerDelegate() = default;
    // The parser said yes without a result.
    virtual void didFinishParsing(APParseController& /*controller*/) {}
    // The parser returned `result`.
    virtual void didFinishParsingData(APParseController& /*controller*/, const std::any& /*result*/) {}
    // The parser failed; `error` is its reason.
    virtual void didFailParsing(APParseController& /*controller*/, const platform::Error& /*error*/) {}
};

class APParseController : public std::enable_shared_from_this<APParseController> {
public:
    // The name the parse thread carries while it parses.
    static constexpr const char* kParseThreadName = "ParseThread";
    static constexpr const char* kErrorDomain = "APParseControllerErrorDomain";

    APParseController();
    // Stops the parse (nothing more is delivered) without waiting for the parse thread.
    ~APParseController();
    APParseController(const APParseController&) = delete;
    APParseController& operator=(const APParseController&) = delete;

    std::shared_ptr<APParseControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<APParseControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<APParserDelegate>& parser() const { return parser_; }
    void setParser(std::shared_ptr<APParserDelegate> parser) { parser_ = std::move(parser); }

    // Starts parsing `data` with the parser on a new thread. Ignored while a parse is held (until
    // stopParsingData). Requires: a parser is set; the controller is held by a std::shared_ptr.
    void startParsingData(std::shared_ptr<const platform::Data> data);
    // Reads the whole file at `path` and parses its bytes; an unreadable file reaches the parser as
    // empty bytes.
    void startParsingDataFromFile(const std::string& path);
    // Cancels the parse: from now on nothing of it is delivered. Safe when idle.
    void stopParsingData();
    // Whether a parse is held (started and not yet stopped).
    bool isParsing() const { return parseThread_ != nullptr; }

private:
    // Main thread: hands the outcome of parse `generation` to the delegate unless that parse was
    // stopped in the meantime.
    void deliver(std::uint64_t generation, platform::Result<std::any> result);

    std::weak_ptr<APParseControllerDelegate> delegate_;
    std::shared_ptr<APParserDelegate> parser_;
    std::shared_ptr<platform::Thread> parseThread_;
    // Counts starts and stops, so an outcome can tell whether its parse is still the held one.
    std::uint64_t generation_ = 0;
    platform::ThreadChecker threadChecker_;
};
