#include "platform/core/DispatchQueue.h"

#include "platform/core/DispatchQueueLabels.h"
#include "platform/core/DispatchWorkers.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"

#include <array>
#include <condition_variable>
#include <string_view>
#include <vector>

namespace platform {

namespace {
// How wide a concurrent pool queue may run: the pool's size, so one queue can keep it busy.
constexpr int kConcurrentWidth = DispatchWorkerPool::kMaxThreads;
// The global queues are shared by every service (each operation queue runs on one), so their width
// is the pool's whole thread limit: the pool itself keeps the running threads within its size, and
// a task blocked in a wait (a synchronous request to a server that does not answer) gives its
// thread's place to the next. Were they only as wide as the pool, one service whose requests all
// wait on a held server would fill a global queue and hold every other service's work behind it.
constexpr int kGlobalWidth = DispatchWorkerPool::kThreadLimit;

// Marks the calling thread as running a task of `queue`, and publishes the queue's label where a
// crash report can name it (DispatchQueueLabels.h). The marks of a thread form a list through the
// stack frames that hold them, innermost first (sync nests them): nothing is allocated, and the
// thread's head pointer is trivially destructible, so a queue used after the thread's own
// thread-local objects were destroyed (a static destructor at exit, on the main thread) still finds
// a sound, empty list instead of freed memory.
struct QueueMark {
    explicit QueueMark(const DispatchQueue* marked) : queue(marked), outer(innermost)
    {
        innermost = this;
        DispatchQueuePublishCurrentLabel(queue->label());
    }
    ~QueueMark()
    {
        innermost = outer;
        DispatchQueuePublishCurrentLabel(outer ? std::string_view(outer->queue->label()) : std::string_view());
    }
    QueueMark(const QueueMark&) = delete;
    QueueMark& operator=(const QueueMark&) = delete;

    const DispatchQueue* const queue;
    const QueueMark* const outer;
    static thread_local const QueueMark* innermost;
};

thread_local const QueueMark* QueueMark::innermost = nullptr;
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
    const auto make = [](const char* label) {
        return std::shared_ptr<DispatchQueue>(new DispatchQueue(label, kGlobalWidth, nullptr));
    };
    static auto* queues = new std::array<std::shared_ptr<DispatchQueue>, 5>{
        make("ze.global.background"),
        make("ze.global.utility"),
        make("ze.global.default"),
        make("ze.global.user-initiated"),
        make("ze.global.user-interactive"),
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
    for (const QueueMark* mark = QueueMark::innermost; mark; mark = mark->outer)
        if (mark->queue == this)
            return true;
    return false;
}

std::string DispatchQueue::currentLabel()
{
    if (const QueueMark* mark = QueueMark::innermost)
        return mark->queue->label();
    return RunLoop::isMainThread() ? main()->label() : std::string();
}

std::weak_ptr<const DispatchQueue> DispatchQueue::currentSerial()
{
    for (const QueueMark* mark = QueueMark::innermost; mark; mark = mark->outer)
        if (mark->queue->isSerial())
            return mark->queue->weak_from_this();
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
