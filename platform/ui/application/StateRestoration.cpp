/*
 * Saves an application's interface state to one archive in the library folder and rebuilds it from
 * there. On saving, the delegate encodes into a keyed archiver, and encodeRecord() writes a
 * controller's identifier and class ahead of its own state. On restoring, the delegate decodes,
 * and for records met on the way decodeRecord() makes the controller and lets it decode its state,
 * which may hold further records. The two sides of a restore share a RestoreSession through
 * currentSession, which is set only while the delegate decodes.
 */
#include "platform/ui/application/StateRestoration.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/controllers/ViewController.h"

#include <map>
#include <mutex>
#include <set>

namespace platform {
namespace {
// These keys sit in the same coder as the controller's or delegate's own values. Saving and
// restoring must agree on them, so changing one leaves existing archives unreadable under it.
constexpr const char* kIdentifierKey = "$restorationIdentifier";
constexpr const char* kClassKey = "$restorationClass";
constexpr const char* kVersionKey = "$restorationStateVersion";
constexpr const char* kStateRestorationLog = "StateRestoration";

// Restoration classes are kept apart from the process-wide class registry: their factories take a
// restoration path and a coder, and their names (often a controller's own class name) must not
// replace a registration made there for another purpose.
std::map<std::string, StateRestoration::Factory>& restorationClasses()
{
    static std::map<std::string, StateRestoration::Factory> classes;
    return classes;
}

// The class names the unarchiver is given when an archive is opened, so a class has to be allowed
// before the restore begins.
std::set<std::string>& allowedClasses()
{
    static std::set<std::string> classes{StateRestoration::kRecordClassName};
    return classes;
}

// What a restore in progress knows while records are decoded: controller records are only made
// inside one, so a record met in any other archive decodes as nil.
struct RestoreSession {
    Application& application;
    // Identifiers of the controllers whose state is being decoded, outermost first.
    std::vector<std::string> path;
    std::vector<std::shared_ptr<ViewController>> restored;
};
// decodeRecord() is registered as a plain function that receives just the coder, so the session
// reaches it through this pointer.
RestoreSession* currentSession = nullptr;

std::shared_ptr<Coding> decodeRecord(KeyedUnarchiver& coder)
{
    RestoreSession* session = currentSession;
    std::optional<std::string> identifier = coder.decodeStringForKey(kIdentifierKey);
    if (!session || !identifier || identifier->empty())
        return nullptr;
    // The factory gets the full path, this record included: inside "root", the identifier "detail"
    // gives root, detail. The session's own path grows only once a controller exists.
    std::vector<std::string> path = session->path;
    path.push_back(*identifier);
    const std::string className = coder.decodeStringForKey(kClassKey).value_or("");

    std::shared_ptr<ViewController> controller;
    if (!className.empty()) {
        // A record that names a class depends on that class alone: if it is not registered the
        // record decodes as nil, and the delegate is not asked instead.
        auto found = restorationClasses().find(className);
        if (found != restorationClasses().end())
            controller = found->second(path, coder);
        else
            Log::warning(kStateRestorationLog, strCat("No restoration class '", className, "' for '", *identifier, "'"));
    } else if (std::shared_ptr<ApplicationDelegate> delegate = session->application.delegate()) {
        controller = delegate->viewControllerWithRestorationIdentifierPath(session->application, path, coder);
    }
    if (!controller)
        return nullptr;
    // encodeRecord() skips controllers without an identifier, so one that came back without it
    // would be missing from the next save.
    if (controller->restorationIdentifier().empty())
        controller->setRestorationIdentifier(*identifier);
    // The identifier is on the path just while this controller decodes, so records nested in its
    // state see it as their parent and later siblings do not.
    session->path.push_back(*identifier);
    controller->decodeRestorableState(coder);
    session->path.pop_back();
    // Added after its state is decoded, so controllers nested in that state come before it in the
    // list.
    session->restored.push_back(controller);
    return controller;
}

void registerRecordClass()
{
    static std::once_flag once;
    std::call_once(once, [] { KeyedUnarchiver::setClass(StateRestoration::kRecordClassName, decodeRecord); });
}

// A failed removal is logged and not returned, so callers go on to report their own outcome.
void removeSavedState(const std::string& path)
{
    std::shared_ptr<FileManager> files = FileManager::defaultManager();
    if (!files->fileExistsAtPath(path))
        return;
    if (Result<void> removed = files->removeItemAtPath(path); !removed)
        Log::error(kStateRestorationLog, strCat("Could not remove saved state: ", removed.error().localizedDescription()));
}
} // namespace

void StateRestoration::registerRestorationClass(std::string name, Factory factory)
{
    restorationClasses()[std::move(name)] = std::move(factory);
}

void StateRestoration::unregisterRestorationClass(const std::string& name) { restorationClasses().erase(name); }

void StateRestoration::allowClassInSavedState(std::string name) { allowedClasses().insert(std::move(name)); }

std::string StateRestoration::savedStatePath()
{
    return Container::libraryPath() + "/Saved Application State/state.archive";
}

void StateRestoration::encodeRecord(const ViewController& controller, KeyedArchiver& coder)
{
    // Without an identifier nothing is written, and decodeRecord() turns such an empty record into
    // nil.
    if (controller.restorationIdentifier().empty())
        return;
    registerRecordClass();
    coder.encodeObject(Value(controller.restorationIdentifier()), kIdentifierKey);
    if (!controller.restorationClass().empty())
        coder.encodeObject(Value(controller.restorationClass()), kClassKey);
    controller.encodeRestorableState(coder);
}

Result<bool> StateRestoration::saveApplicationState(Application& application)
{
    std::shared_ptr<ApplicationDelegate> delegate = application.delegate();
    const std::string path = savedStatePath();
    KeyedArchiver coder;
    // Written before the delegate is asked, since restoreApplicationState() checks it before
    // letting the delegate read anything.
    coder.encodeInt32(kStateVersion, kVersionKey);
    if (!delegate || !delegate->shouldSaveApplicationState(application, coder)) {
        // When the delegate declines, an archive from an earlier save is removed too, so the next
        // launch does not bring back outdated state.
        removeSavedState(path);
        return false;
    }
    delegate->willEncodeRestorableState(application, coder);
    Data data = ZE_TRY(coder.finishEncoding());
    std::shared_ptr<FileManager> files = FileManager::defaultManager();
    const std::string folder = path.substr(0, path.rfind('/'));
    ZE_TRY(files->createDirectoryAtPath(folder, IntermediateDirectories::Create));
    // The atomic write keeps a failed save from leaving half an archive in place of the previous
    // one; mode 0600 lets only the file's owner read and write it.
    ZE_TRY(files->writeFileAtomically(path, data, 0600));
    return true;
}

Result<bool> StateRestoration::restoreApplicationState(Application& application)
{
    std::shared_ptr<ApplicationDelegate> delegate = application.delegate();
    const std::string path = savedStatePath();
    std::shared_ptr<FileManager> files = FileManager::defaultManager();
    if (!delegate || !files->fileExistsAtPath(path))
        return false;
    Data data = ZE_TRY(files->contentsAtPath(path));
    // Needed here as well as in encodeRecord(), because a fresh process may restore before it has
    // saved anything.
    registerRecordClass();
    Result<std::unique_ptr<KeyedUnarchiver>> opened = KeyedUnarchiver::initForReadingFromData(data, allowedClasses());
    if (!opened) {
        // An archive that cannot be opened would fail again at each launch, so it is removed
        // before the error is returned.
        removeSavedState(path);
        return opened.error();
    }
    KeyedUnarchiver& coder = **opened;
    if (coder.decodeInt32ForKey(kVersionKey) != kStateVersion) {
        Log::info(kStateRestorationLog, "Saved state is of another version; not restored");
        removeSavedState(path);
        return false;
    }
    // Declining leaves the archive on disk, unlike a version mismatch or a decoding error.
    if (!delegate->shouldRestoreApplicationState(application, coder))
        return false;

    RestoreSession session{application, {}, {}};
    // The previous session is put back after decoding, so a restore started inside another does
    // not end the outer one, and the pointer does not outlive the local session.
    RestoreSession* outer = std::exchange(currentSession, &session);
    delegate->didDecodeRestorableState(application, coder);
    currentSession = outer;
    if (coder.error()) {
        removeSavedState(path);
        return *coder.error();
    }
    // Called once all decoding has succeeded, so controllers can rely on one another being
    // restored; after a coder error none of them is told.
    for (const auto& controller : session.restored)
        controller->applicationFinishedRestoringState();
    return true;
}

} // namespace platform
