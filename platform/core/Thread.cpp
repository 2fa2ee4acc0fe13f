/*
 * Starts named threads and lets them be cancelled, joined or recognised from inside. A Thread and
 * the body it runs share one State through shared_ptr, so the body can still read its name and
 * cancellation flag after the Thread object is gone. The new thread installs a signal stack,
 * publishes its State in a thread-local, takes its name and then runs the body; the static queries
 * read that thread-local. Destruction cancels before it joins, so a body that ignores cancellation
 * blocks the destructor.
 */
#include "platform/core/Thread.h"

#include "platform/core/RunLoop.h"

#include <cassert>
#include <csignal>
#include <future>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

struct Thread::State {
    std::string name;
    std::atomic<bool> cancelled{false};
    // Set once by start, before anyone else can see the Thread.
    std::shared_ptr<RunLoop> loop;
};

namespace {
thread_local std::string tName;

void setOSName(std::string_view name) { pthread_setname_np(pthread_self(), Thread::osName(name).c_str()); }
} // namespace

std::string Thread::osName(std::string_view name)
{
    if (name.size() <= kMaxOSNameLength)
        return std::string(name);
    // name[cut] is the first byte dropped. With a two-byte character at bytes 14 and 15, name[15]
    // is a continuation byte, so cut moves to 14 and the whole character goes.
    std::size_t cut = kMaxOSNameLength;
    // Step back over UTF-8 continuation bytes (10xxxxxx) so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut));
}

thread_local std::shared_ptr<Thread::State> Thread::currentState_;

namespace {
// Below the stack, so that a handler overflowing the alternate stack faults instead of writing over
// whatever is mapped there.
std::size_t guardSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
} // namespace

AlternateSignalStack::AlternateSignalStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    void* mapping = mmap(nullptr, guardSize() + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    mprotect(mapping, guardSize(), PROT_NONE);
    stack_t stack{};
    // The guard page is at the low end because stacks grow downwards. With 4096-byte pages the
    // mapping is 266240 bytes and the usable 262144 start at offset 4096.
    stack.ss_sp = static_cast<char*>(mapping) + guardSize();
    stack.ss_size = kSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, guardSize() + kSize);
        return;
    }
    mapping_ = mapping;
}

AlternateSignalStack::~AlternateSignalStack()
{
    if (!mapping_)
        return;
    stack_t disabled{};
    disabled.ss_flags = SS_DISABLE;
    // Disabled before the unmapping, or the kernel could still deliver a signal onto memory that
    // is gone.
    sigaltstack(&disabled, nullptr);
    munmap(mapping_, guardSize() + kSize);
}

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<Thread> Thread::start(std::string name, std::function<void()> body)
{
    auto state = std::make_shared<State>();
    state->name = std::move(name);
    std::shared_ptr<Thread> thread(new Thread(state));
    // The lambda captures the State and not the Thread: the body may run before thread_ is
    // assigned, and may outlive the Thread once detached.
    thread->thread_ = std::thread([state, body = std::move(body)] {
        const AlternateSignalStack signalStack;
        currentState_ = state;
        setCurrentName(state->name);
        body();
    });
    return thread;
}

std::shared_ptr<Thread> Thread::startWithRunLoop(std::string name)
{
    std::promise<std::shared_ptr<RunLoop>> loopReady;
    std::future<std::shared_ptr<RunLoop>> loop = loopReady.get_future();
    std::shared_ptr<Thread> thread = start(std::move(name), [&loopReady] {
        std::shared_ptr<RunLoop> own = RunLoop::currentShared();
        loopReady.set_value(own); // `loopReady` is not touched after this: its owner stops waiting.
        own->run();
    });
    // Blocks until the new thread has handed over its loop.
    thread->state_->loop = loop.get();
    return thread;
}

Thread::~Thread()
{
    if (!thread_.joinable())
        return;
    // A thread cannot join itself, and destroying a joinable std::thread terminates the process,
    // so detaching is the way out here.
    if (isCurrent()) {
        thread_.detach();
        return;
    }
    cancel();
    thread_.join();
}

const std::string& Thread::name() const { return state_->name; }

void Thread::cancel()
{
    // The flag is set before the loop stops, so code that runs after run() returns already sees
    // the cancellation.
    state_->cancelled = true;
    if (state_->loop)
        state_->loop->stop();
}

bool Thread::isCancelled() const { return state_->cancelled; }

void Thread::join()
{
    assert(!isCurrent());
    if (thread_.joinable())
        thread_.join();
}

// state_ is set for every Thread, so a caller with a null currentState_ never matches.
bool Thread::isCurrent() const { return currentState_ == state_; }

std::shared_ptr<RunLoop> Thread::runLoop() const { return state_->loop; }

bool Thread::currentIsCancelled() { return currentState_ && currentState_->cancelled; }

std::string Thread::currentName()
{
    // An empty tName counts as unnamed and falls through to the OS name.
    if (!tName.empty())
        return tName;
    char buffer[kMaxOSNameLength + 1] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

void Thread::setCurrentName(std::string_view name)
{
    tName = std::string(name);
    setOSName(name);
}

} // namespace platform
