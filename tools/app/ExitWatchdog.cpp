#include "tools/app/ExitWatchdog.h"

#include "platform/core/Log.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace weather {

namespace {

// What the flush shares with the watchdog, which may leave before the flush returns.
struct Flush {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

[[noreturn]] void leave(double flushSeconds, int status, const std::string& line)
{
    // The line and the buffers go out on a thread of their own: the stream they go to may be the
    // very thing the process is blocked on, and the watchdog must not wait on it past its bound.
    auto flush = std::make_shared<Flush>();
    std::thread([flush, line] {
        platform::Log::warning("ze-weather", line);
        std::cout.flush();
        std::fflush(nullptr);
        std::lock_guard lock(flush->mutex);
        flush->finished = true;
        flush->done.notify_all();
    }).detach();
    {
        std::unique_lock lock(flush->mutex);
        flush->done.wait_for(lock, std::chrono::duration<double>(flushSeconds), [&] { return flush->finished; });
    }
    // No exit handlers and no destructors: they are the ending that did not finish, and may wait on
    // what holds the process.
    ::_exit(status);
}

} // namespace

void ExitWatchdog::arm(double seconds, int status, std::string line)
{
    static std::once_flag armed;
    std::call_once(armed, [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds - kFlushSeconds, 0.0));
        std::thread([deadline, status, line = std::move(line)] {
            std::this_thread::sleep_until(deadline);
            leave(kFlushSeconds, status, line);
        }).detach();
    });
}

} // namespace weather
