#include "Libraries/RoruDev/APParseController.h"

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"
#include "platform/foundation/FileManager.h"

#include <cassert>
#include <exception>
#include <future>

namespace {

constexpr const char* kParseControllerLog = "APParseController";

// The parser's answer; an exception escaping the parser is a failed parse, not a dead process.
platform::Result<std::any> runParser(APParserDelegate& parser, const platform::Data& data)
{
    try {
        return parser.parseData(data);
    } catch (const std::exception& exception) {
        platform::Log::error(kParseControllerLog, platform::strCat("The parser threw: ", exception.what()));
        return platform::Error::make(APParseController::kErrorDomain, 1, "The parser stopped with an exception.");
    } catch (...) {
        platform::Log::error(kParseControllerLog, "The parser threw an unknown exception");
        return platform::Error::make(APParseController::kErrorDomain, 1, "The parser stopped with an exception.");
    }
}

} // namespace

APParseController::APParseController()
{
    // Often made on the main thread before use, but nothing binds it until its first call.
    threadChecker_.detach();
}

APParseController::~APParseController()
{
    stopParsingData();
}

void APParseController::startParsingData(std::shared_ptr<const platform::Data> data)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (parseThread_)
        return;
    assert(parser_ && "APParseController: no parser set");
    if (!data)
        data = std::make_shared<const platform::Data>();

    const std::uint64_t generation = ++generation_;
    std::promise<std::shared_ptr<platform::Thread>> ownThread;
    std::shared_future<std::shared_ptr<platform::Thread>> ownThreadReady = ownThread.get_future().share();
    parseThread_ = platform::Thread::start("APParseController",
        [ownThreadReady, weakSelf = weak_from_this(), parser = parser_, data, generation,
            mainLoop = platform::RunLoop::mainShared()] {
            // The thread holds its own Thread object until it ends, so that when the controller is
            // dropped mid-parse the last reference goes away here (and detaches) rather than on the
            // main thread (which would wait for the parse).
            std::shared_ptr<platform::Thread> self = ownThreadReady.get();
            platform::Thread::setCurrentName(kParseThreadName);
            platform::Result<std::any> result = runParser(*parser, *data);
            if (platform::Thread::currentIsCancelled())
                return;
            mainLoop->post([weakSelf, generation, result = std::move(result)]() mutable {
                if (std::shared_ptr<APParseController> controller = weakSelf.lock())
                    controller->deliver(generation, std::move(result));
            });
        });
    ownThread.set_value(parseThread_);
}

void APParseController::startParsingDataFromFile(const std::string& path)
{
    platform::Result<platform::Data> contents = platform::FileManager::defaultManager()->contentsAtPath(path);
    startParsingData(std::make_shared<const platform::Data>(contents.ok() ? std::move(contents).value() : platform::Data()));
}

void APParseController::stopParsingData()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!parseThread_)
        return;
    parseThread_->cancel();
    parseThread_.reset();
    // An outcome already on its way to the main thread carries the old generation and is dropped.
    ++generation_;
}

void APParseController::deliver(std::uint64_t generation, platform::Result<std::any> result)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (generation != generation_ || !parseThread_)
        return;
    std::shared_ptr<APParseControllerDelegate> delegate = delegate_.lock();
    if (!delegate)
        return;
    // The delegate may drop this controller from inside its callback.
    std::shared_ptr<APParseController> protector = shared_from_this();
    if (!result.ok())
        delegate->didFailParsing(*this, result.error());
    else if (result->has_value())
        delegate->didFinishParsingData(*this, *result);
    else
        delegate->didFinishParsing(*this);
}
