#include "services/measurement/engine/ZVRAScheduler.h"

#include "platform/core/RunLoop.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

ZVRAScheduler::ZVRAScheduler(std::string workerQueueLabel)
    : workerQueue_(platform::DispatchQueue::create(std::move(workerQueueLabel)))
{
}

ZVRAScheduler::~ZVRAScheduler()
{
    shutdown();
}

bool ZVRAScheduler::scheduleOnWorkerQueueBlockID(std::string_view, std::function<void()> block)
{
    if (shutDown_.load() || !block)
        return false;
    workerQueue_->async(std::move(block));
    return true;
}

bool ZVRAScheduler::drain()
{
    return workerQueue_->sync([] {});
}

void ZVRAScheduler::shutdown()
{
    shutDown_.store(true);
    // A serial queue runs in order: once this empty block ran, everything queued before it has too.
    if (!workerQueue_->isCurrent())
        workerQueue_->sync([] {});
}

bool ZVRAScheduler::checkOnBackgroundThreadWithMethodName(std::string_view methodName)
{
    if (!platform::RunLoop::isMainThread())
        return true;
    ZVRAMonitor::current()->logWithLevel(1, "Method %@ should execute on background thread",
        {platform::Value(methodName.empty() ? std::string("<empty method name>") : std::string(methodName))});
    return false;
}
