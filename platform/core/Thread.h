#pragma once
// Thread: a named thread with a cancellation flag, optionally serving its own run loop.
//
// The name is kept whole for logs; the operating system's copy is cut to its 15-byte limit (on a
// character boundary), so "ParseThread" shows as it is and "APParseController" as "APParseControll".
// Cancellation is a request the body reads with Thread::currentIsCancelled(); nothing is interrupted.
//
// Life cycle: 1. Running (after start)  2. Finished (body returned)  3. Joined (destroyed or join()).
// Destroying the Thread cancels it, stops its run loop if it has one, and joins; when the last
// reference goes away on the thread itself, it detaches instead.
//
// Thread: any, unless a method says otherwise.
//
// Usage:
//   auto worker = Thread::startWithRunLoop("WATThread");
//   worker->runLoop()->post([] { ... });          // runs on WATThread
//   auto parser = Thread::start("ParseThread", [] { while (!Thread::currentIsCancelled()) ...; });

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <pthread.h>

namespace platform {

class RunLoop;

class Thread {
public:
    static constexpr std::size_t kMaxOSNameLength = 15;

    // Starts a thread named `name` that runs `body`.
    static std::shared_ptr<Thread> start(std::string name, std::function<void()> body);
    // Starts a thread named `name` that runs its own run loop until the Thread is destroyed.
    // runLoop() is ready when this returns.
    static std::shared_ptr<Thread> startWithRunLoop(std::string name);

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    const std::string& name() const;
    // Asks the body to finish; it reads the request with currentIsCancelled(). Also stops the run loop.
    void cancel();
    bool isCancelled() const;
    // Waits for the body to return. Requires: not called on this thread.
    void join();
    // Whether the calling thread is this one.
    bool isCurrent() const;
    // The thread's run loop when started with one, else nullptr.
    std::shared_ptr<RunLoop> runLoop() const;

    // The calling thread's cancellation request; false on threads not started through Thread.
    static bool currentIsCancelled();
    // The calling thread's full name; the OS name for threads not started through Thread.
    static std::string currentName();
    // Names the calling thread (whole for currentName(), cut to the OS limit for the OS).
    static void setCurrentName(std::string_view name);
    // `name` cut to at most kMaxOSNameLength bytes without splitting a UTF-8 character.
    static std::string osName(std::string_view name);

private:
    struct State;
    explicit Thread(std::shared_ptr<State> state);
    // The State of the thread running the caller; null on threads not started here.
    static thread_local std::shared_ptr<State> currentState_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The calling thread's alternate signal stack for as long as the object lives: a handler of a fatal
// signal installed with SA_ONSTACK (the crash kit's) still runs after the thread overflowed its own
// stack. Every thread the platform starts holds one for its whole life; a thread that already has an
// alternate stack (a sanitizer's, a caller's) keeps it and this object does nothing.
//
// Thread: made and destroyed on the thread it serves.
class AlternateSignalStack {
public:
    // Room for a crash handler's record of every thread; mapped on demand, so an unused stack costs
    // address space only.
    static constexpr std::size_t kSize = 256 * 1024;

    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    // Whether this object installed the thread's alternate stack.
    bool installed() const { return mapping_ != nullptr; }

private:
    void* mapping_ = nullptr;
};

// One T per thread and per ThreadLocal object, made on first use with T's default constructor and
// destroyed when its thread ends. For per-thread caches (formatters, locales) owned by a long-lived
// object; ThreadLocal itself should outlive the threads that use it (typically a static).
//
// Thread: any; each thread sees only its own T.
template <typename T>
class ThreadLocal {
public:
    ThreadLocal() { pthread_key_create(&key_, [](void* p) { delete static_cast<T*>(p); }); }
    ~ThreadLocal()
    {
        delete static_cast<T*>(pthread_getspecific(key_));
        pthread_key_delete(key_);
    }
    ThreadLocal(const ThreadLocal&) = delete;
    ThreadLocal& operator=(const ThreadLocal&) = delete;

    // The calling thread's T, owned by this object, valid until the thread ends.
    T& get()
    {
        T* value = static_cast<T*>(pthread_getspecific(key_));
        if (!value) {
            value = new T();
            pthread_setspecific(key_, value);
        }
        return *value;
    }
    T* operator->() { return &get(); }
    T& operator*() { return get(); }

private:
    pthread_key_t key_;
};

} // namespace platform
