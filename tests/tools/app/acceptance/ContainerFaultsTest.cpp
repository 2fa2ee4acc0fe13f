// ze-weather on a container it cannot write or read, after a run filled it with what every store
// has yet to send: the run says so once, plainly, shows the forecast, waits for no report it cannot
// send (a crash report above all, which made it wait out the whole ending), sends nothing whose
// sending it cannot record, and says no more than one line per store about the fault. Once the
// container is writable again, the next run works as ever and sends nothing twice. A first launch
// on a read-only container, with nothing in it yet, is recognised as well.
//
// The container is made read-only as `mount --bind C C; mount -o remount,bind,ro C` makes it (root
// writes through permission bits, so a mode alone cannot), and unreadable by its mode with the run's
// privilege to pass permission bits taken away (setpriv). Where the test may not mount, or setpriv
// is missing, it is skipped and says why.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

// Runs with the privilege to pass permission bits taken away: root then meets a folder's mode as
// its owner does.
constexpr const char* kSetpriv = "/usr/bin/setpriv";
const std::vector<std::string> kWithoutPassingPermissions = {kSetpriv, "--bounding-set", "-dac_override,-dac_read_search", "--"};

// How often a run said that the container is read-only or unreadable.
std::size_t containerLines(const TimedRun& run)
{
    return static_cast<std::size_t>(std::count_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
        return line.starts_with("ze-weather: the container ") && line.find("nothing of this run is stored") != std::string::npos;
    }));
}

class ContainerFaultsTest : public AcceptanceRuns {
protected:
    // The application's container: a folder of its own, so that the sandbox's records and the
    // screens, in the test's container root, stay writable.
    void SetUp() override
    {
        AcceptanceRuns::SetUp();
        std::filesystem::create_directories(applicationContainer_);
        containerVariable_.emplace("ZE_CONTAINER", applicationContainer_);
    }

    // A first run that fills the container: places, preferences, every service's stores. Its
    // servers refuse every upload, so that every store keeps what it has to send; they take
    // everything again afterwards. The same for every case: played once, its container copied.
    void fillContainer()
    {
        ASSERT_TRUE(copyUsedContainer("ContainerFaultsTest: a run whose servers refused everything", applicationContainer_,
            [&](const std::filesystem::path& root) {
                std::vector<std::string> refusing;
                for (const std::string& service : kCountedServices)
                    refusing.insert(refusing.end(), {"--fault", service + "=503"});
                startSandbox(refusing);
                platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", root.string());
                const TimedRun first = run({"Oslo"});
                ASSERT_TRUE(first.ended) << first.tail();
                ASSERT_EQ(first.status, 0) << first.tail();
                startSandbox({});
            },
            received_));
    }

    // What every run on a container it cannot use must show.
    static void expectSaidOnceAndNoWait(const TimedRun& run, const std::string& which, const std::string& cause)
    {
        std::printf("[ measured ] %s: %zu lines, %.1f s (last screen at %.1f s); fault lines:%s\n", which.c_str(), run.lines.size(),
            run.total.count(), run.lastScreen.count(), faultLineCounts(run.lines).c_str());
        EXPECT_TRUE(run.ended) << which << " did not end:" << run.tail();
        // The forecast was shown; the places could not be kept, which the container's line says.
        EXPECT_EQ(run.status, 1) << which << ":" << run.tail();
        EXPECT_TRUE(run.hasLine("Oslo (Oslo, ")) << which << " printed no forecast:" << run.tail();
        EXPECT_EQ(containerLines(run), 1u) << which << " did not say once that the container " << cause << ":" << run.tail(40);
        EXPECT_TRUE(run.hasLineContaining(cause)) << which << ":" << run.linesWith("ze-weather: the container");
        EXPECT_TRUE(atMostOneFaultLineEach(run.lines)) << which << " said more than one line about a store";
        // The kit host's settings download, whose file cannot even be made there, is one more thing
        // the container's line has said.
        EXPECT_FALSE(run.hasLineContaining("failed to download settings")) << which << ":" << run.linesWith("failed to download");
        EXPECT_FALSE(run.hasLineContaining(kCrashReportNotSent)) << which << " waited for a crash report it cannot send";
        EXPECT_FALSE(run.hasLineContaining("the services' time is up")) << which << " waited out the services' ending:" << run.tail(40);
    }

    // After the fault is gone, a run works as on any container. What the run on the faulty
    // container sent (from `before` on) does not come again: it sent nothing whose sending it could
    // not record.
    void expectWholeAgain(const std::string& which, const ServiceArrivals::Mark& beforeFault = {})
    {
        const ServiceArrivals::Mark before = received().mark();
        const TimedRun again = run({"Oslo"});
        EXPECT_TRUE(again.ended) << which << " did not end:" << again.tail();
        EXPECT_EQ(again.status, 0) << which << ":" << again.tail();
        EXPECT_EQ(containerLines(again), 0u) << which << ":" << again.tail();
        EXPECT_TRUE(storeFaultLines(again.lines).empty()) << which << " still spoke of a fault:" << faultLineCounts(again.lines);
        // Its own start arrives, and the filling run's, which its server had refused, once.
        EXPECT_EQ(countArrivals(received().since(before), "audience", "measurement", "gauge.STARTED"), 2u) << which;
        EXPECT_TRUE(noneListed(arrivedBefore(received().since(beforeFault, before), received().since(before))))
            << which << " sent again what the run on the faulty container had sent";
    }

    const std::string applicationContainer_ = container_.path() + "/application";
    std::optional<platform::testing::ScopedEnvironmentVariable> containerVariable_;
};

TEST_F(ContainerFaultsTest, AReadOnlyContainerIsSaidOnceAndWaitsForNothing)
{
    fillContainer();
    ServiceArrivals::Mark beforeReadOnly;
    {
        platform::testing::ScopedReadOnlyFolder readOnly(applicationContainer_);
        if (!readOnly.mounted())
            GTEST_SKIP() << "no read-only container can be made here: " << readOnly.reason();
        const ServiceArrivals::Mark before = received().mark();
        const TimedRun onReadOnly = run({"Oslo"});
        expectSaidOnceAndNoWait(onReadOnly, "the run on the read-only container", "is read-only");
        beforeReadOnly = before;
    }
    expectWholeAgain("the run once the container was writable again", beforeReadOnly);
}

// A first launch on a container that is empty and read-only, or missing under a read-only folder:
// there is no Application folder to look at yet, and the container went unrecognised (no line, a
// dozen stores saying it each). --headless, which starts no service, says it too.
TEST_F(ContainerFaultsTest, AFirstLaunchOnAReadOnlyContainerIsSaidOnce)
{
    const std::string parent = container_.path() + "/read-only parent";
    std::filesystem::create_directories(parent);
    const struct {
        const char* which;
        std::string container;
        std::string readOnly;
        bool headless;
    } cases[] = {
        {"the first launch on an empty read-only container", applicationContainer_, applicationContainer_, false},
        {"the first launch on a missing container under a read-only folder", parent + "/missing", parent, false},
        {"the first --headless launch on an empty read-only container", applicationContainer_, applicationContainer_, true},
        {"the first --headless launch on a missing container under a read-only folder", parent + "/missing", parent, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", c.container);
        platform::testing::ScopedReadOnlyFolder readOnly(c.readOnly);
        if (!readOnly.mounted())
            GTEST_SKIP() << "no read-only container can be made here: " << readOnly.reason();
        const TimedRun first = run(c.headless ? std::vector<std::string>{"--headless", "Oslo"} : std::vector<std::string>{"Oslo"});
        expectSaidOnceAndNoWait(first, c.which, "is read-only");
    }
}

// A container that cannot be made at all: its path runs through a dangling link or a file, or lies
// on a file system that makes no folders. Every store used to say so for itself (a hundred lines,
// the preferences alone a quarter of them).
TEST_F(ContainerFaultsTest, AContainerThatCannotBeMadeIsSaidOnce)
{
    const std::string dangling = container_.path() + "/dangling";
    std::filesystem::create_symlink(container_.path() + "/nowhere", dangling);
    const std::string file = container_.path() + "/a file";
    std::ofstream(file) << "not a folder";
    const struct {
        const char* which;
        std::string container;
        bool headless;
    } cases[] = {
        {"a container under a dangling link", dangling + "/container", false},
        {"a container under a file", file + "/container", false},
        {"a container under /proc", "/proc/ze-weather-container", false},
        {"a --headless run on a container under a file", file + "/container", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", c.container);
        const TimedRun run = this->run(c.headless ? std::vector<std::string>{"--headless", "Oslo"} : std::vector<std::string>{"Oslo"});
        expectSaidOnceAndNoWait(run, c.which, "cannot be made (");
    }
}

TEST_F(ContainerFaultsTest, AnUnreadableContainerIsSaidOnceAndWaitsForNothing)
{
    if (::access(kSetpriv, X_OK) != 0)
        GTEST_SKIP() << kSetpriv << " is missing: the run's privilege to pass permission bits cannot be taken away";
    fillContainer();
    ASSERT_EQ(::chmod(applicationContainer_.c_str(), 0), 0);
    std::vector<std::string> line = kWithoutPassingPermissions;
    for (const std::string& argument : arguments({"Oslo"}))
        line.push_back(argument);
    const TimedRun unreadable = timedRun(line);
    ASSERT_EQ(::chmod(applicationContainer_.c_str(), 0700), 0);
    if (unreadable.hasLineContaining("setpriv:"))
        GTEST_SKIP() << "setpriv cannot drop the privilege here:" << unreadable.tail(3);
    expectSaidOnceAndNoWait(unreadable, "the run on the unreadable container", "cannot be read");
    expectWholeAgain("the run once the container was readable again");
}

// A container that turns unreadable or unwritable while a run uses it: its mode is taken away as the
// run starts, or once it has shown its forecast. The run says so once, for the container, instead of once for each store that
// meets it (twelve lines, remote configuration's calling it read-only), and ends by itself.
TEST_F(ContainerFaultsTest, AContainerThatTurnsUnreadableOrUnwritableDuringTheRunIsSaidOnce)
{
    if (::access(kSetpriv, X_OK) != 0)
        GTEST_SKIP() << kSetpriv << " is missing: the run's privilege to pass permission bits cannot be taken away";
    fillContainer();
    // Unreadable: its root may not be searched. Unwritable: none of its folders takes a new name.
    const auto folders = [this] {
        std::vector<std::string> all{applicationContainer_};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(applicationContainer_))
            if (entry.is_directory() && !entry.is_symlink())
                all.push_back(entry.path().string());
        return all;
    };
    // Early (at the run's first line, while its stores open) or late (once its forecast is shown,
    // the places and the ending still to be written).
    const auto early = [](const std::string&) { return true; };
    const auto late = [](const std::string& line) { return line.starts_with("Oslo (Oslo, "); };
    const struct {
        const char* which;
        std::function<bool(const std::string&)> when;
        bool everyFolder;
        mode_t mode;
        const char* cause;
    } cases[] = {
        {"a container made unreadable as the run starts", early, false, 0, " cannot be read (Permission denied) now"},
        {"a container made unwritable once the forecast is shown", late, true, 0500, " cannot be written (Permission denied) now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        std::vector<std::string> line = kWithoutPassingPermissions;
        for (const std::string& argument : arguments({"Oslo"}))
            line.push_back(argument);
        platform::testing::ChildProcess program(line, platform::testing::ChildProcess::ErrorOutput::Read);
        TimedRun run;
        bool changed = false;
        std::vector<std::string> changedFolders;
        while (std::optional<std::string> said = program.readLine(240)) {
            if (!changed && c.when(*said)) {
                changedFolders = c.everyFolder ? folders() : std::vector<std::string>{applicationContainer_};
                // The container's own folders first: a store meeting a folder below already
                // changed meets a container that says so.
                for (const std::string& folder : changedFolders)
                    ::chmod(folder.c_str(), c.mode);
                changed = true;
            }
            run.lines.push_back(std::move(*said));
        }
        const std::optional<int> exited = program.waitForExit(240);
        // A folder the run removed meanwhile (its launch folder, at its end) has nothing to put back.
        for (const std::string& folder : changedFolders)
            ASSERT_TRUE(::chmod(folder.c_str(), 0700) == 0 || errno == ENOENT) << folder << ": " << std::strerror(errno);
        run.ended = exited && WIFEXITED(*exited);
        if (run.hasLineContaining("setpriv:"))
            GTEST_SKIP() << "setpriv cannot drop the privilege here:" << run.tail(3);
        ASSERT_TRUE(changed) << "the run never came to the change:" << run.tail();
        std::printf("[ measured ] %s: %zu lines; fault lines:%s\n", c.which, run.lines.size(), faultLineCounts(run.lines).c_str());
        EXPECT_TRUE(run.ended) << c.which << " did not end:" << run.tail();
        const std::string said = "Container: the container " + applicationContainer_ + c.cause + ": nothing more of this run is stored";
        EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), said), 1) << "not said once:" << run.linesWith("Container:") << run.tail(30);
        std::vector<std::string> others;
        std::copy_if(run.lines.begin(), run.lines.end(), std::back_inserter(others), [&](const std::string& l) { return l != said; });
        std::string spoken;
        for (const auto& [speaker, lines] : storeFaultLines(others))
            for (const std::string& l : lines)
                spoken += "\n    " + l;
        EXPECT_EQ(spoken, "") << "stores spoke of the container's fault themselves";
        // The next run works as ever. (What the faulty run sent as the fault came, and could not
        // mark as sent, may go again: the fault may fall between a sending and its record.)
        const TimedRun again = this->run({"Oslo"});
        EXPECT_TRUE(again.ended) << again.tail();
        EXPECT_EQ(again.status, 0) << again.tail();
        EXPECT_TRUE(storeFaultLines(again.lines).empty()) << "the next run still spoke of a fault:" << faultLineCounts(again.lines);
    }
}

} // namespace
} // namespace weather::testing
