#pragma once
// What the acceptance suites stand on: WeatherAgainstSandbox (one recording ze-sandbox, one
// container), whole ze-weather runs timed from start, last screen and end, runs side by side on
// one container, and what the services' servers took (ServiceArrivals).

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/tools/app/WeatherAgainstSandbox.h"
#include "tests/tools/app/acceptance/ServiceArrivals.h"
#include "tests/tools/app/acceptance/UsedContainers.h"

#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace weather::testing {

using Seconds = std::chrono::duration<double>;

// Success for an empty list (of repeatedArrivals, arrivedBefore); else a failure that shows it, a
// line each.
inline ::testing::AssertionResult noneListed(const std::string& listed)
{
    if (listed.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n" << listed;
}

// What a run says when the crash kit ended with a report it could not send: with no crash it
// means the run took another one's launch for a crash, or waited for a report another run sends.
inline constexpr const char* kCrashReportNotSent = "a crash report was not sent";

// What a line says when a store cannot write or read its files, or finds one damaged, in this
// system's words, the system's or SQLite's, lower-cased.
inline const std::vector<std::string> kStoreFaultWords = {"no space left", "disk is full", "read-only", "readonly",
    "permission denied", "disk i/o error", "unable to open", "cannot write", "could not be saved", "failed to create",
    "failed to save", "error creating", "nothing more is stored", "failed to open database", "failed to end transaction",
    "could not write", "could not be written", "cannot be written", "not open", "unable to setup", "write failed",
    "failed to write", "unable to write", "unable to save", "could not keep", "could not remove", "could not create",
    "exited write loop", "is damaged", "malformed", "not a database", "corrupt", "does not unseal", "unable to read",
    "cannot be read", "could not be read"};

// Which store (or part) a line speaks for: its category, the text before the first ": " (or the
// bracketed tag of the crash kit's lines, "[Mayday:Crash]", or the engine's tag without its level,
// "<RUZOzodidavo").
inline std::string speakerOf(const std::string& line)
{
    if (line.starts_with("["))
        return line.substr(0, line.find(']') + 1);
    if (line.starts_with("<"))
        return line.substr(0, line.find_first_of("/>"));
    return line.substr(0, line.find(": "));
}

// The lines of `lines` about a store that cannot write or read, by who said them.
inline std::map<std::string, std::vector<std::string>> storeFaultLines(const std::vector<std::string>& lines)
{
    std::map<std::string, std::vector<std::string>> bySpeaker;
    for (const std::string& line : lines) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (std::any_of(kStoreFaultWords.begin(), kStoreFaultWords.end(),
                [&](const std::string& word) { return lower.find(word) != std::string::npos; }))
            bySpeaker[speakerOf(line)].push_back(line);
    }
    return bySpeaker;
}

// Who said how many lines about a store fault, for a measured figure (" ZVRDiaglogQueue x1;").
inline std::string faultLineCounts(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& [speaker, said] : storeFaultLines(lines))
        text += " " + speaker + " x" + std::to_string(said.size()) + ";";
    return text.empty() ? " none" : text;
}

// Success when no one said more than one line about a store fault; else a failure listing who said
// how many, with the first lines of each.
inline ::testing::AssertionResult atMostOneFaultLineEach(const std::vector<std::string>& lines)
{
    std::string listed;
    for (const auto& [speaker, said] : storeFaultLines(lines)) {
        if (said.size() <= 1)
            continue;
        listed += "\n  " + speaker + ": " + std::to_string(said.size()) + " lines, such as";
        for (std::size_t i = 0; i < said.size() && i < 3; ++i)
            listed += "\n    " + said[i];
    }
    if (listed.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << listed;
}

// How many whole runs a case may play side by side, at most `most`: half the processors this
// process may run on (its affinity, not the machine's count: CI pins the suite to two of them),
// shared with the other suites CTest runs at once (scripts/test.sh says how many in ZE_TEST_JOBS).
// A run keeps about two processors busy itself (the interface, the services, their uploads), so
// more at once only make each slower, and on a busy machine slow enough to run out the services'
// ending: eight suites on eight processors each playing four runs at once did.
inline std::size_t runsSideBySide(std::size_t most)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const std::size_t processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
        ? static_cast<std::size_t>(CPU_COUNT(&allowed))
        : std::max(1u, std::thread::hardware_concurrency());
    std::size_t suites = 1;
    if (const char* jobs = std::getenv("ZE_TEST_JOBS"))
        suites = std::clamp<std::size_t>(std::strtoul(jobs, nullptr, 10), 1, processors);
    return std::clamp<std::size_t>(processors / (2 * suites), 1, std::max<std::size_t>(most, 1));
}

// A whole run read to its end.
struct TimedRun : ProgramRun {
    // From its start to its last screen, and to its end (its output closed and the process gone).
    Seconds lastScreen{0};
    Seconds total{0};
    bool ended = false;

    // The run's last lines, for a failure message.
    std::string tail(std::size_t count = 15) const
    {
        std::string text;
        for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
            text += "\n    " + lines[i];
        return text;
    }
    // Its lines containing `part`, for a failure message.
    std::string linesWith(const std::string& part) const
    {
        std::string text;
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos)
                text += "\n    " + line;
        return text;
    }
};

// Runs `arguments` to the end (given up `limitSeconds` after the start), timing it; `onLine`, when
// given, sees each line as it comes (to act while the run goes on). Touches nothing but its own
// child process, so runs may go side by side on threads of their own.
inline TimedRun timedRun(const std::vector<std::string>& arguments, double limitSeconds = 240,
    const std::function<void(const std::string&)>& onLine = {})
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    platform::testing::ChildProcess program(arguments, platform::testing::ChildProcess::ErrorOutput::Read);
    TimedRun run;
    for (;;) {
        const double left = limitSeconds - Seconds(Clock::now() - started).count();
        std::optional<std::string> line = left > 0 ? program.readLine(left) : std::nullopt;
        if (!line)
            break;
        if (line->find("ze-weather: screen ") != std::string::npos)
            run.lastScreen = Clock::now() - started;
        if (onLine)
            onLine(*line);
        run.lines.push_back(std::move(*line));
    }
    const double left = limitSeconds - Seconds(Clock::now() - started).count();
    const std::optional<int> exited = program.waitForExit(std::max(left, 0.0));
    run.total = Clock::now() - started;
    run.ended = exited && WIFEXITED(*exited);
    run.status = run.ended ? WEXITSTATUS(*exited) : program.stop(SIGKILL);
    return run;
}

class AcceptanceRuns : public WeatherAgainstSandbox {
protected:
    // ze-weather's command line writing its screens into `screens` (runs side by side each need
    // their own folder).
    std::vector<std::string> argumentsWithScreens(const std::filesystem::path& screens, const std::vector<std::string>& more) const
    {
        std::vector<std::string> all = arguments(more);
        for (std::size_t i = 0; i + 1 < all.size(); ++i)
            if (all[i] == "--screens")
                all[i + 1] = screens.string();
        return all;
    }

    TimedRun run(const std::vector<std::string>& more) { return timedRun(arguments(more)); }

    // Runs side by side, started together, each with its own screens folder.
    std::vector<TimedRun> runTogether(std::size_t count, const std::vector<std::string>& more)
    {
        std::vector<TimedRun> runs(count);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<std::string> line = argumentsWithScreens(screens_ / ("together-" + std::to_string(i)), more);
            threads.emplace_back([&runs, i, line = std::move(line)] { runs[i] = timedRun(line); });
        }
        for (std::thread& thread : threads)
            thread.join();
        return runs;
    }

    ServiceArrivals received() const { return ServiceArrivals(received_); }

    // The case's container holds what `launches` (runs of this test) leave, played on an empty
    // container once in the program for `kind` and copied, with what this sandbox recorded of
    // them (see UsedContainers.h). Called before the case's first run.
    void startFromUsedContainer(const std::string& kind, const std::function<void()>& launches)
    {
        ASSERT_TRUE(copyUsedContainer(kind, container_.path(), [&](const std::filesystem::path& root) {
            platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", root.string());
            launches();
        }, received_));
    }

    // startFromUsedContainer with one launch showing Oslo, played once for `kind`: a first launch,
    // the same in every case of a suite.
    void startFromAFirstLaunch(const std::string& kind)
    {
        startFromUsedContainer(kind, [this] {
            const TimedRun first = run({"Oslo"});
            ASSERT_TRUE(first.ended) << first.tail();
            ASSERT_EQ(first.status, 0) << first.tail();
        });
    }

    // The runs from now on go to `server`, which this test does not own and which goes on serving
    // after it: the server a used container was used with (see UsedContainers.h). This test's own
    // sandbox, if it started one, is stopped.
    void useServer(const UsedServer& server)
    {
        ASSERT_TRUE(server.started) << "the used containers' sandbox did not start";
        if (sandbox_)
            sandbox_->stop(SIGTERM);
        sandbox_.reset();
        server_ = server.address;
        caFile_ = server.caFile;
        received_ = server.received;
    }
};

} // namespace weather::testing
