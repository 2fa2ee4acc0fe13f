#include "platform/core/DispatchQueueLabels.h"

#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

int currentThreadId()
{
    return static_cast<int>(syscall(SYS_gettid));
}

// Set on a thread once its SlotHolder was destroyed; trivially destructible, so it stays readable
// for the rest of the thread's life (static destructors run on the main thread after its
// thread-local objects are gone).
thread_local bool tSlotGivenBack = false;

// The calling thread's slot, taken on first use and given back when the thread ends. A queue's task
// that runs after that (from a static destructor at exit) publishes nothing: the slot may belong to
// another thread by then.
class SlotHolder {
public:
    ~SlotHolder()
    {
        tSlotGivenBack = true;
        if (slot_) {
            write("");
            slot_->thread.store(0, std::memory_order_release);
            slot_ = nullptr;
        }
    }

    void publish(std::string_view label)
    {
        if (!slot_ && !label.empty())
            slot_ = take();
        if (slot_)
            write(label);
    }

    // In the child of a fork, on the thread that forked: the only thread there. Its slot now
    // belongs to its new id, and every other slot to a thread the child does not have.
    void adoptAfterFork()
    {
        for (DispatchQueueLabelSlot& slot : gDispatchQueueLabelSlots) {
            if (&slot != slot_)
                slot.thread.store(0, std::memory_order_release);
        }
        if (slot_)
            slot_->thread.store(currentThreadId(), std::memory_order_release);
    }

private:
    static DispatchQueueLabelSlot* take()
    {
        static std::once_flag forkHandler;
        std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, [] { holder().adoptAfterFork(); }); });
        const int self = currentThreadId();
        for (DispatchQueueLabelSlot& slot : gDispatchQueueLabelSlots) {
            int expected = 0;
            if (slot.thread.load(std::memory_order_relaxed) == 0
                && slot.thread.compare_exchange_strong(expected, self, std::memory_order_acq_rel))
                return &slot;
        }
        return nullptr;
    }

    void write(std::string_view label)
    {
        const std::size_t length = std::min(label.size(), kDispatchQueueLabelCapacity - 1);
        const uint32_t sequence = slot_->sequence.load(std::memory_order_relaxed);
        slot_->sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        volatile char* out = slot_->label;
        for (std::size_t i = 0; i < length; ++i)
            out[i] = label[i];
        out[length] = '\0';
        slot_->sequence.store(sequence + 2, std::memory_order_release);
    }

    static SlotHolder& holder();

    DispatchQueueLabelSlot* slot_ = nullptr;
};

thread_local SlotHolder tSlotHolder;

SlotHolder& SlotHolder::holder()
{
    return tSlotHolder;
}

} // namespace

void DispatchQueuePublishCurrentLabel(std::string_view label)
{
    if (!tSlotGivenBack)
        tSlotHolder.publish(label);
}

} // namespace platform
