#include "platform/core/DispatchQueue.h"

#include "platform/core/DispatchQueueLabels.h"
#include "platform/core/DispatchWorkers.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <vector>

namespace platform {

namespace {
// How wide a concurrent pool queue may run: the pool's size, so one queue can keep it busy.
constexpr int kConcurrentWidth = DispatchWorkerPool::kMaxThreads;

// The queues whose tasks the calling thread is running, innermost last (sync nests them).
thread_local std::vector<const DispatchQueue*> tQueueStack;

// Marks the calling thread as running a task of `queue`, and publishes the queue's label where a
// crash report can name it (DispatchQueueLabels.h).
struct QueueMark {
    explicit QueueMark(const DispatchQueue* queue)
    {
        tQueueStack.push_back(queue);
        DispatchQueuePublishCurrentLabel(queue->label());
    }
    ~QueueMark()
    {
        tQueueStack.pop_back();
        DispatchQueuePublishCurrentLabel(tQueueStack.empty() ? std::string_view() : tQueueStack.back()->label());
    }
    QueueMark(const QueueMark&) = delete;
    QueueMark& operator=(const QueueMark&) = delete;
};
} // namespace

struct DispatchQueue::SyncWaiter {
    std::mutex mutex;
    std::condition_variable changed;
    bool granted = false;
    bool done = false;
};

DispatchQueue::DispatchQueue(std::string label, int width, std::shared_ptr<RunLoop> loop)
    : label_(std::move(label)), width_(width), loop_(std::move(loop))
{
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Attributes attributes)
{
    int width = attributes == Attributes::Serial ? 1 : kConcurrentWidth;
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), width, nullptr));
}

std::shared_ptr<DispatchQueue> DispatchQueue::onRunLoop(std::string label, std::shared_ptr<RunLoop> loop)
{
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), 1, std::move(loop)));
}

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    static NeverDestroyed<std::shared_ptr<DispatchQueue>> queue(onRunLoop("ze.main-thread", RunLoop::mainShared()));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QualityOfService qos)
{
    static auto* queues = new std::array<std::shared_ptr<DispatchQueue>, 5>{
        create("ze.global.background", Attributes::Concurrent),
        create("ze.global.utility", Attributes::Concurrent),
        create("ze.global.default", Attributes::Concurrent),
        create("ze.global.user-initiated", Attributes::Concurrent),
        create("ze.global.user-interactive", Attributes::Concurrent),
    };
    return (*queues)[static_cast<std::size_t>(qos)];
}

void DispatchQueue::async(Task task) { submit(Item{std::move(task), false, nullptr}); }

void DispatchQueue::asyncBarrier(Task task) { submit(Item{std::move(task), true, nullptr}); }

bool DispatchQueue::sync(Task task) { return submitAndWait(std::move(task), false); }

bool DispatchQueue::syncBarrier(Task task) { return submitAndWait(std::move(task), true); }

void DispatchQueue::after(double delaySeconds, Task task)
{
    if (loop_) {
        loop_->postDelayed(delaySeconds, [self = shared_from_this(), task = std::move(task)] { self->runMarked(task); });
        return;
    }
    dispatchTimerLoop()->postDelayed(
        delaySeconds, [self = shared_from_this(), task = std::move(task)]() mutable { self->async(std::move(task)); });
}

bool DispatchQueue::isCurrent() const
{
    if (loop_)
        return loop_->isCurrent();
    return std::find(tQueueStack.begin(), tQueueStack.end(), this) != tQueueStack.end();
}

std::string DispatchQueue::currentLabel()
{
    if (!tQueueStack.empty())
        return tQueueStack.back()->label();
    return RunLoop::isMainThread() ? main()->label() : std::string();
}

std::weak_ptr<const DispatchQueue> DispatchQueue::currentSerial()
{
    for (auto queue = tQueueStack.rbegin(); queue != tQueueStack.rend(); ++queue)
        if ((*queue)->isSerial())
            return (*queue)->weak_from_this();
    return {};
}

void DispatchQueue::runMarked(const Task& task) const
{
    QueueMark mark(this);
    task();
}

void DispatchQueue::submit(Item item)
{
    if (loop_) {
        // The loop runs its posts one at a time in order: it is the serial queue already.
        loop_->post([self = shared_from_this(), item = std::move(item)] {
            self->runMarked(item.task);
            if (item.waiter) {
                std::lock_guard lock(item.waiter->mutex);
                item.waiter->done = true;
                item.waiter->changed.notify_all();
            }
        });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(item));
    }
    startReady();
}

bool DispatchQueue::submitAndWait(Task task, bool barrier)
{
    if (isCurrent()) {
        Log::error("DispatchQueue", strCat("sync onto '", label_, "' from its own thread refused: it would deadlock"));
        return false;
    }
    auto waiter = std::make_shared<SyncWaiter>();
    if (loop_) {
        submit(Item{std::move(task), barrier, waiter});
        DispatchWorkerPool::BlockedScope blocked;
        std::unique_lock lock(waiter->mutex);
        waiter->changed.wait(lock, [&] { return waiter->done; });
        return true;
    }
    submit(Item{nullptr, barrier, waiter});
    {
        DispatchWorkerPool::BlockedScope blocked;
        std::unique_lock lock(waiter->mutex);
        waiter->changed.wait(lock, [&] { return waiter->granted; });
    }
    runMarked(task);
    finished(barrier);
    return true;
}

void DispatchQueue::startReady()
{
    std::vector<Item> ready;
    {
        std::lock_guard lock(mutex_);
        while (!pending_.empty() && !barrierRunning_ && running_ < width_) {
            if (pending_.front().barrier && running_ > 0)
                break;
            ++running_;
            barrierRunning_ = pending_.front().barrier;
            ready.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
    }
    for (Item& item : ready)
        launch(std::move(item));
}

void DispatchQueue::launch(Item item)
{
    if (item.waiter) {
        std::lock_guard lock(item.waiter->mutex);
        item.waiter->granted = true;
        item.waiter->changed.notify_all();
        return;
    }
    DispatchWorkerPool::shared().submit([self = shared_from_this(), item = std::move(item)] {
        self->runMarked(item.task);
        self->finished(item.barrier);
    });
}

void DispatchQueue::finished(bool barrier)
{
    {
        std::lock_guard lock(mutex_);
        --running_;
        if (barrier)
            barrierRunning_ = false;
    }
    startReady();
}

} // namespace platform
