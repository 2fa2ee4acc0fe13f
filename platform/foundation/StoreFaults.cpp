#include "platform/foundation/StoreFaults.h"

#include "platform/core/Log.h"
#include "platform/core/SharedDefault.h"
#include "platform/core/SharedState.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/FoundationErrors.h"

#include <cerrno>
#include <set>
#include <utility>

namespace platform {

namespace {

struct Faults {
    std::set<std::string, std::less<>> stores;
    std::optional<std::string> container;
};

SharedState<Faults>& faults()
{
    // Stores on threads of their own may still write while the process exits.
    static NeverDestroyed<SharedState<Faults>> state;
    return *state;
}

// The POSIX error of `error`, or the one it carries under kUnderlyingErrorKey.
std::optional<std::int64_t> posixCause(const Error& error)
{
    if (error.domain() == kPOSIXErrorDomain)
        return error.code();
    const Value* cause = error.userInfo().find(kUnderlyingErrorKey);
    if (!cause)
        return std::nullopt;
    const std::string* domain = (*cause)["domain"].asString();
    const std::optional<std::int64_t> code = (*cause)["code"].asInteger();
    if (domain && *domain == kPOSIXErrorDomain && code)
        return code;
    return std::nullopt;
}

} // namespace

std::optional<std::string> StoreFaults::causeOfErrno(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return "no space left on the device";
    case EROFS:
        return "the file system is read-only";
    case EACCES:
    case EPERM:
        return "no permission to write there";
    case EWOULDBLOCK:
        // Only after the bounded wait (FileLock.h, SQLiteError.h): an instant's lock of another
        // launch is waited for and never said.
        return "another process holds it locked";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> StoreFaults::causeOf(const Error& error)
{
    const std::optional<std::int64_t> code = posixCause(error);
    return code ? causeOfErrno(static_cast<int>(*code)) : std::nullopt;
}

bool StoreFaults::report(std::string_view store, std::string_view path, const Error& error)
{
    // On a container found unusable at the start (said once for the run) any failure to write is
    // that fault: a missing folder that cannot be made is no cause of its own.
    const std::optional<std::string> cause = causeOf(error);
    if (!cause)
        return containerFault().has_value();
    if (hasFailed(store) || containerAtFault(error))
        return true;
    const bool first = faults().with([&](Faults& f) { return !f.container && f.stores.emplace(store).second; });
    if (!first)
        return true;
    // A lock met on a file of the store's other than the one named (a database's shared-memory
    // index) names the file that is held.
    std::string said = *cause;
    if (const Value* file = error.userInfo().find(kFilePathErrorKey); file && file->asString() && *file->asString() != path
        && *cause == causeOfErrno(EWOULDBLOCK))
        said = heldElsewhere(*file->asString());
    Log::error(store, strCat("cannot write ", path.empty() ? std::string_view("its files") : path, ": ", said,
                          "; nothing more is stored until the next launch"));
    return true;
}

bool StoreFaults::containerAtFault(const Error& error)
{
    if (containerFault())
        return true;
    const std::optional<std::int64_t> code = posixCause(error);
    if (!code || (*code != EROFS && *code != EACCES && *code != EPERM))
        return false;
    return containerAtFault();
}

bool StoreFaults::containerAtFault()
{
    if (containerFault())
        return true;
    // A container that went read-only, unreadable or unwritable during the run fails every store
    // at once: it is said once, as the container's fault, not once by each store that meets it.
    std::optional<std::string> fault = Container::fault();
    if (!fault)
        return false;
    if (faults().with([&](Faults& f) { return !std::exchange(f.container, *fault); }))
        Log::error("Container", strCat("the container ", Container::rootPath(), " ", *fault, " now: nothing more of this run is stored"));
    return true;
}

bool StoreFaults::report(std::string_view store, std::string_view path, int err)
{
    return report(store, path, Error(kPOSIXErrorDomain, err));
}

bool StoreFaults::record(std::string_view store, const Error& error)
{
    if (!causeOf(error))
        return containerFault().has_value();
    faults().with([&](Faults& f) { f.stores.emplace(store); });
    return true;
}

bool StoreFaults::hasFailed(std::string_view store)
{
    return faults().with([&](const Faults& f) { return f.container || f.stores.contains(store); });
}

void StoreFaults::containerFailed(std::string_view cause)
{
    faults().with([&](Faults& f) { f.container = std::string(cause); });
}

void StoreFaults::forgetForNextLaunch()
{
    faults().with([](Faults& f) { f = Faults(); });
}

std::optional<std::string> StoreFaults::containerFault()
{
    return faults().with([](const Faults& f) { return f.container; });
}

} // namespace platform
