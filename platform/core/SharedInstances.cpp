// What resetAll() does not put back: process-wide state that stays behind a plain mutex rather than
// in a SharedState (SharedState.h), and why. Keep this list whole: state kept so elsewhere gets its
// line here.
// - the crash kit's image-record lock: it guards no state of its own;
// - the service core's class lock and the crash kit's logging lock: the thread that holds them takes
//   them again (recursive, which a `SharedState` is not);
// - the clock's, and the network engine's default transfer options
//   (`NetworkEngine::setDefaultTransferOptions`): a reset leaves them alone, as `ze-weather --ca` and
//   the tests' trusted authorities set them around resets that stand for a restart;
// - web analytics' parameter tables: tests build them again with
//   `WATTrackerModel::reloadClassTablesForTesting()`;
// - web analytics' uncaught-exception chain: it mirrors the application's handler, which a reset
//   leaves alone, and is read while a crashing process exits;
// - the measurement engine's shared instance and start state, and the internal-event logger the kit
//   installs: the kit's shutdown ends them in order (worker queue, uploads) outside the lock, never a
//   reset;
// - remote configuration's shared client: put back by `resetAll()` through a `SharedInstance` whose
//   reset waits for the client outside the lock;
// - the forecast host (`ZEForecastServer`): a relaunch in tests keeps it;
// - the keyed unarchiver's class table (`platform/foundation/KeyedUnarchiver.cpp`): classes register
//   their factories once, and a reset would drop what nothing registers again;
// - the image drawing lock (`platform/graphics/Image.cpp`): it keeps nothing past a drawing (the
//   surfaces released meanwhile are freed when it ends), is recursive, and is left to the process's
//   end, as images are released while it exits;
// - the RSA key made ahead (`platform/security/RSAKey.cpp`): a fresh random key that a worker may
//   still be making while the process exits; a test that takes it gets a key as new as any;
// - the measurement engine's application-delegate proxy (`ZVRAAppDelegateProxy.cpp`): the
//   application it watches and its interceptor, which the kit removes from that application when it
//   stops, never a reset;
// - the crash kit's note of the report folders it has said it leaves alone
//   (`services/crash/kit/MDYFileManager.cpp`, a function-static mutex and set in
//   `MDYFileManager::kitFolderIsOwn`): each such folder is said once a process.
// - the container's root, opened once and held for the run (`platform/foundation/Container.cpp`,
//   `rootDescriptor`): only a root configured otherwise is opened anew (a name that later leads
//   elsewhere is not followed), so a test that points ZE_CONTAINER elsewhere reaches its own without
//   a reset, and it is left to the process's end, as a service's thread may still walk to a file
//   while the process exits;
// - the audience buffers' `marksUse` (`services/audience/AMSPersistentRingBuffer.cpp`): it guards no
//   state of its own, only that the buffers of one process raise their one marks file in turn;
// - the pixel buffer pool (`platform/graphics/GraphicsContext.cpp`): memory of released frames kept
//   for the next of the same size, which no caller can tell from fresh memory; it is left to the
//   process's end, as image surfaces are released while it exits;
// - the process's holds of file locks (`platform/foundation/FileLock.cpp`): threads wait on them
//   (a condition variable, which a `SharedState` has not); a reset forgets the locks met held by
//   another process and keeps those held;
// - SQLite's busy-handler arguments (`platform/sqlite/SQLiteError.cpp`): SQLite may still call the
//   handler of a connection closed while a statement of it lives; they hold no state of a launch.
// The crash kit's web-view message count is a `SharedState`, so each test starts with none counted.

#include "platform/core/SharedInstances.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::function<void()>> resets;
};

Registry& registry()
{
    // Never destroyed: state owned by other function-local statics may register during exit.
    static auto* instance = new Registry;
    return *instance;
}

} // namespace

bool SharedInstances::add(std::function<void()> reset)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.resets.push_back(std::move(reset));
    return true;
}

void SharedInstances::resetAll()
{
    std::vector<std::function<void()>> resets;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        resets = r.resets;
    }
    // A reset may make state of its own (and register it); it runs outside the lock for that.
    for (auto it = resets.rbegin(); it != resets.rend(); ++it)
        (*it)();
}

} // namespace platform
