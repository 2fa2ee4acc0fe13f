/*
 * Keeps one entry per named kind for the life of the process, holding a folder, an optional
 * sandbox and the state of the container's making. Both usedServer and copyUsedContainer find
 * their entry by name, so a `make` that runs against the kind's own server shares its folder. The
 * first copyUsedContainer call for a name fills the container. That call and the later ones then
 * copy it out through copyTreeExactly, which runs cp as a child process.
 */
#include "tests/tools/app/acceptance/UsedContainers.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/HermeticEnvironment.h"
#include "tests/support/SandboxWeather.h"

#include <sys/wait.h>

#include <map>
#include <memory>
#include <optional>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

struct UsedContainerKind {
    fs::path folder;
    UsedServer server;
    std::unique_ptr<platform::testing::ChildProcess> sandbox;
    // `made` says the making was tried, `whole` that it ended without a fatal failure; made but
    // not whole is a kind that fails every case asking for it.
    bool made = false;
    bool whole = false;
    // What the making's servers recorded, when it ran against the case's own sandbox.
    std::optional<fs::path> records;
};

// The kinds of this process, by name. Their sandboxes are stopped as the program ends.
std::map<std::string, UsedContainerKind>& usedContainerKinds()
{
    static std::map<std::string, UsedContainerKind> all;
    return all;
}

UsedContainerKind& usedContainerKind(const std::string& name)
{
    std::map<std::string, UsedContainerKind>& all = usedContainerKinds();
    auto found = all.find(name);
    if (found == all.end()) {
        UsedContainerKind kind;
        // The folder is numbered by the entries so far ("0" for the first kind, "1" for the next),
        // so a name with spaces never becomes a path. Entries are never erased, so no number comes
        // twice.
        kind.folder = fs::path(platform::testing::HermeticEnvironment::root()) / "used-containers" / std::to_string(all.size());
        found = all.emplace(name, std::move(kind)).first;
    }
    // A map's elements stay where they are when others are added, so callers may keep this
    // reference.
    return found->second;
}

} // namespace

const UsedServer& usedServer(const std::string& name)
{
    UsedContainerKind& kind = usedContainerKind(name);
    // Set even when the start failed: later calls then get the same `started == false` instead of
    // another try.
    if (kind.sandbox)
        return kind.server;
    const fs::path certificates = kind.folder / "sandbox";
    fs::create_directories(certificates);
    kind.server.caFile = (certificates / "ca.pem").string();
    kind.server.received = kind.folder / "received";
    kind.sandbox = std::make_unique<platform::testing::ChildProcess>(std::vector<std::string>{ZE_SANDBOX_PROGRAM, "--port", "0",
        "--cert-dir", certificates.string(), "--record", kind.server.received.string(), "--weather-from",
        platform::testing::kSandboxWeatherMoment});
    // Port 0 lets the system choose a free port, so the address is known only from this line:
    // "listening on X" gives the address X.
    const std::string listening = kind.sandbox->started() ? kind.sandbox->readLine(30).value_or("") : "";
    const std::string prefix = "listening on ";
    kind.server.started = listening.starts_with(prefix);
    if (kind.server.started)
        kind.server.address = listening.substr(prefix.size());
    return kind.server;
}

bool copyTreeExactly(const fs::path& from, const fs::path& into, std::string& why)
{
    // cp -a keeps what the launches left as they left it (fs::copy keeps neither times nor extended
    // attributes, and turns hard links into copies); -T copies into `into` itself, made or not.
    platform::testing::ChildProcess copy({"/bin/cp", "-a", "-T", "--", from.string(), into.string()},
        platform::testing::ChildProcess::ErrorOutput::Read);
    std::string said;
    // Reads the output to its end before waiting, as cp could block on a full pipe.
    while (const std::optional<std::string> line = copy.readLine(300))
        said += "\n  " + *line;
    const std::optional<int> status = copy.waitForExit(60);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        return true;
    why = "cp -a " + from.string() + " " + into.string() + " failed" + (said.empty() ? std::string() : ":" + said);
    return false;
}

::testing::AssertionResult copyUsedContainer(const std::string& name, const fs::path& into,
    const std::function<void(const fs::path& root)>& make, const fs::path& records)
{
    UsedContainerKind& kind = usedContainerKind(name);
    const fs::path root = kind.folder / "container";
    std::string why;
    if (!kind.made) {
        // Set before `make` runs, so that a failed making is not tried again over its leftovers.
        kind.made = true;
        fs::create_directories(root);
        make(root);
        // A fatal assertion inside `make` only returns from it, so the test's state is asked. It
        // covers the whole case so far, including what failed before this call.
        kind.whole = !::testing::Test::HasFatalFailure();
        if (kind.whole && !records.empty()) {
            kind.records = kind.folder / "received";
            fs::create_directories(*kind.records);
            if (fs::is_directory(records) && !copyTreeExactly(records, *kind.records, why))
                return ::testing::AssertionFailure() << why;
        }
    } else if (kind.whole && (kind.records.has_value() != !records.empty())) {
        return ::testing::AssertionFailure() << "the used container \"" << name
                                             << "\" is asked for both with and without the case's records";
    } else if (kind.whole && kind.records && !copyTreeExactly(*kind.records, records, why)) {
        return ::testing::AssertionFailure() << why;
    }
    if (!kind.whole)
        return ::testing::AssertionFailure() << "the used container \"" << name << "\" could not be made (see the first case that asked for it)";
    if (!copyTreeExactly(root, into, why))
        return ::testing::AssertionFailure() << why;
    return ::testing::AssertionSuccess();
}

} // namespace weather::testing
