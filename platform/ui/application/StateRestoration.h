#pragma once
// StateRestoration: saves the interface's state when the application goes to the background and
// brings it back at the next launch, so the user returns to the screens they left.
//
// Saving (Application::enterBackground, after didEnterBackground):
//   1. the delegate's shouldSaveApplicationState decides; when it says no, any state saved earlier
//      is removed, so an older state never comes back;
//   2. the delegate's willEncodeRestorableState writes what it keeps, typically its root
//      controller under a key: coder.encodeObject(CodedObject(root), "RootVC");
//   3. each controller so written is saved as a record: its restoration identifier, its
//      restoration class and what its encodeRestorableState writes (a navigation controller writes
//      its stack, which saves those controllers in turn). A controller without a restoration
//      identifier is left out;
//   4. the archive is written atomically, mode 0600, to savedStatePath() in the container.
//
// Restoring (Application::launch, between willFinishLaunching and didFinishLaunching):
//   1. the saved archive is read (a damaged one is removed and reported, never trusted);
//   2. the delegate's shouldRestoreApplicationState decides;
//   3. the delegate's didDecodeRestorableState reads its keys; each controller record it reads is
//      made again at that moment: by the factory registered under its restoration class (given the
//      restoration identifier path, outermost first, and the record's coder), or, for a record
//      without a class, by the delegate's viewControllerWithRestorationIdentifierPath. The new
//      controller then decodes its state (decodeRestorableState), making its children in turn;
//   4. every restored controller hears applicationFinishedRestoringState.
//
// Saved state is outside input: only controller records and the classes allowed with
// allowClassInSavedState are decoded from it.
//
// Thread: main thread.

#include "platform/core/Result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Application;
class KeyedArchiver;
class KeyedUnarchiver;
class ViewController;

class StateRestoration {
public:
    // The class name controller records carry in the archive.
    static constexpr const char* kRecordClassName = "ViewControllerRestorationRecord";
    // The archive layout version; a saved state of another version is not restored.
    static constexpr int kStateVersion = 1;

    using Factory = std::function<std::shared_ptr<ViewController>(const std::vector<std::string>& identifierPath,
                                                                  KeyedUnarchiver& coder)>;

    StateRestoration() = delete;

    // Registers (or replaces) the restoration class `name`.
    static void registerRestorationClass(std::string name, Factory factory);
    static void unregisterRestorationClass(const std::string& name);
    // Allows archivable class `name` (registered with KeyedUnarchiver::setClass) in saved state.
    static void allowClassInSavedState(std::string name);

    // <container>/Application/Library/Saved Application State/state.archive
    static std::string savedStatePath();

    // Returns whether state was saved; an error when encoding or writing failed (nothing is
    // replaced then).
    static Result<bool> saveApplicationState(Application& application);
    // Returns whether state was restored; false when there was none or the delegate declined; an
    // error when the saved state was damaged (it is removed).
    static Result<bool> restoreApplicationState(Application& application);

    // Writes `controller`'s record into `coder` (what ViewController::encodeWithCoder does).
    static void encodeRecord(const ViewController& controller, KeyedArchiver& coder);
};

} // namespace platform
