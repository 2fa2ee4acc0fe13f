/*
 * Turns a source's change notices into callbacks on a run loop. Scheduling registers an observer
 * with the source and queues a first reading; both lead to evaluate(), which reads the flags,
 * compares them with the last seen and posts the callback to the loop. The mutex guards the shared
 * state but is released around calls to the source and the callback. A generation number marks
 * readings that a later schedule or unschedule has made stale.
 */
#include "platform/net/Reachability.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"

namespace platform {

namespace {

SharedDefault<ReachabilitySource>& installedSource()
{
    static SharedDefault<ReachabilitySource> source([] { return makeLinuxReachabilitySource(); });
    return source;
}

} // namespace

std::shared_ptr<ReachabilitySource> Reachability::source()
{
    return installedSource().get();
}

std::shared_ptr<ReachabilitySource> Reachability::setSourceForTesting(std::shared_ptr<ReachabilitySource> source)
{
    return installedSource().replace(std::move(source));
}

std::shared_ptr<Reachability> Reachability::withHostName(std::string hostName)
{
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr must own the
    // object, since weak_from_this() supplies the references used in scheduling.
    return std::shared_ptr<Reachability>(new Reachability(std::move(hostName)));
}

std::shared_ptr<Reachability> Reachability::withAddress(std::string address)
{
    return std::shared_ptr<Reachability>(new Reachability(std::move(address)));
}

Reachability::~Reachability()
{
    unscheduleFromRunLoop();
}

ReachabilityFlags Reachability::flags() const
{
    return source()->flagsForTarget(target_);
}

void Reachability::setCallback(Callback callback)
{
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

bool Reachability::scheduleWithRunLoop(std::shared_ptr<RunLoop> loop)
{
    // Kept for the whole schedule, so the token goes back to the source that issued it even if
    // another is installed meanwhile.
    std::shared_ptr<ReachabilitySource> watched = source();
    {
        std::lock_guard lock(mutex_);
        if (scheduledSource_)
            return false;
        scheduledSource_ = watched;
        loop_ = loop;
        // An empty value equals no flags, so the first reading is posted even when it is 0.
        lastFlags_.reset();
        ++generation_;
    }
    std::weak_ptr<Reachability> weak = weak_from_this();
    int token = watched->addChangeObserver([weak] {
        if (auto self = weak.lock())
            self->evaluate();
    });
    {
        std::lock_guard lock(mutex_);
        observerToken_ = token;
    }
    // The first reading may wait for DNS, so it is taken off the caller's thread.
    DispatchQueue::global()->async([weak] {
        if (auto self = weak.lock())
            self->evaluate();
    });
    return true;
}

void Reachability::unscheduleFromRunLoop()
{
    std::shared_ptr<ReachabilitySource> watched;
    std::optional<int> token;
    {
        std::lock_guard lock(mutex_);
        watched = std::move(scheduledSource_);
        token = observerToken_;
        observerToken_.reset();
        // Outdates work in flight: scheduling a new object makes this 1, unscheduling makes it 2,
        // and a callback posted under 1 is then dropped.
        ++generation_;
    }
    if (watched && token)
        watched->removeChangeObserver(*token);
}

void Reachability::evaluate()
{
    std::shared_ptr<ReachabilitySource> watched;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!scheduledSource_)
            return;
        watched = scheduledSource_;
        generation = generation_;
    }
    // Read without the lock, as name resolution may block.
    ReachabilityFlags flags = watched->flagsForTarget(target_);
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || lastFlags_ == flags)
            return;
        lastFlags_ = flags;
        loop = loop_.lock();
    }
    if (!loop)
        return;
    loop->post([weak = weak_from_this(), flags, generation] {
        auto self = weak.lock();
        if (!self)
            return;
        Callback callback;
        {
            std::lock_guard lock(self->mutex_);
            if (generation != self->generation_)
                return;
            // Copied so that the callback runs unlocked and may itself call setCallback() or
            // unscheduleFromRunLoop().
            callback = self->callback_;
        }
        if (callback)
            callback(flags);
    });
}

} // namespace platform
