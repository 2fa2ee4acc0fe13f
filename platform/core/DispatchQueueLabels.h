#pragma once
// DispatchQueueLabels: the label of the dispatch queue whose task each thread is running, kept where
// a crash handler can read it: a fixed table of per-thread slots, each a thread id and a copy of the
// label (cut to kDispatchQueueLabelCapacity - 1 bytes). A thread takes a slot the first time it runs
// a queue's task and gives it back when it ends; the queues publish the label as a task starts and
// put back the outer one (or "") as it returns, so a thread between tasks shows "".
//
// The reader allocates nothing, takes no lock and makes no call but reads of this table, so it may
// run inside a signal handler while the thread it asks about is stopped anywhere, even in the middle
// of publishing (a label caught half-written reads as ""). It is header-only, like ELFImage.h, so
// the crash kit reads the one table without linking the dispatch classes: a program without them
// has an empty table.
//
//   char label[platform::kDispatchQueueLabelCapacity];
//   platform::DispatchQueueLabelOfThread(tid, label, sizeof label);   // "" when none
//
// Thread: the reader from any thread and inside signal handlers; publishing (DispatchQueue's) only on
// the thread the label belongs to.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr std::size_t kDispatchQueueLabelCapacity = 128;
// Every pool worker may run a queue's task at once, and run-loop threads and sync callers besides.
inline constexpr std::size_t kDispatchQueueLabelSlots = 640;

struct DispatchQueueLabelSlot {
    // The kernel's id of the owning thread; 0 marks a free slot.
    std::atomic<int> thread;
    // Odd while the owner writes the label.
    std::atomic<uint32_t> sequence;
    char label[kDispatchQueueLabelCapacity];
};

inline DispatchQueueLabelSlot gDispatchQueueLabelSlots[kDispatchQueueLabelSlots];

// Copies the label `thread` (a kernel thread id) publishes into `out` (terminated, cut to fit);
// false, with "" in `out`, when it publishes none or was caught writing it.
inline bool DispatchQueueLabelOfThread(int thread, char* out, std::size_t capacity)
{
    if (!out || capacity == 0)
        return false;
    out[0] = '\0';
    if (thread <= 0)
        return false;
    for (DispatchQueueLabelSlot& slot : gDispatchQueueLabelSlots) {
        if (slot.thread.load(std::memory_order_acquire) != thread)
            continue;
        const uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before & 1)
            return false;
        std::size_t length = 0;
        // Byte by byte through a volatile view: the owner may be stopped mid-write, and a torn copy
        // is detected by the sequence below rather than trusted.
        const volatile char* label = slot.label;
        while (length + 1 < capacity && length < kDispatchQueueLabelCapacity && label[length] != '\0') {
            out[length] = label[length];
            ++length;
        }
        out[length] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before) {
            out[0] = '\0';
            return false;
        }
        return length > 0;
    }
    return false;
}

// Publishes `label` as the calling thread's (empty: runs no queue's task). Takes a slot on first
// use; a thread that finds the table full publishes nothing.
void DispatchQueuePublishCurrentLabel(std::string_view label);

} // namespace platform
