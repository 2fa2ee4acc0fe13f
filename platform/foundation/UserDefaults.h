#pragma once
// UserDefaults: the user's settings, as suites of key → property-list value.
//
// Where values live: each suite is one binary property-list file, "<suite>.plist" in the
// Library/Preferences folder of the application's container, or of the group container for a suite
// named after an application group ("group.…"); the standard suite is named after the main bundle's
// identifier. Files are written atomically with mode 0600 on every change (FileManager).
//
// How a lookup runs: the suite's own values, then the device's global values ("AppleLanguages",
// "AppleLocale" from the DeviceProfile), then the registration domain (registerDefaults: kept in
// memory by this handle only, never written).
//
// Several handles on one suite share one store, in this process and (through the file) with other
// processes: before every access the file's identity (inode, size, modification time) is compared
// with the one last read, and a changed file is read again. Two processes changing the same suite at
// the same moment are not merged: the later write wins.
//
// A file that is no suite this system wrote (it does not parse, or it is a link, a pipe, a device or
// larger than any suite) is never emptied silently, read through or waited on: it is set aside as
// "<suite>.plist.damaged" with one line (DamagedFiles), reported by damagedFile(), and the suite
// starts empty. So is a file that parses but does not hold the bytes it was written with (some
// flipped or overwritten in place): each write keeps the SHA-256 of the file's bytes beside them, as
// the extended attribute "user.ze.sha256", and a read checks it. The file itself stays the
// platform's property list; one written by anything else is replaced whole (a new file, without the
// attribute) and read as before, unchecked, as is one on a file system that keeps no attributes.
// When a write fails, the change stays in memory, the failure is logged, and synchronize() tries
// again and reports false.
//
// Usage:
//   auto defaults = UserDefaults::standardUserDefaults();
//   defaults->setBool(true, "ZEHasShownIntroKey");
//   auto group = UserDefaults::initWithSuiteName("group.no.ze.weather");
//   if (group->objectForKey("ZEForecastHasUserSeenNowForecastTutorial").isNull()) ...
//
// Thread: any. Observers are called on the thread that made the change, after the store's lock is
// released.

#include "platform/core/Date.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class UserDefaultsStore;

class UserDefaults {
public:
    struct DamagedFile {
        std::string path;          // where the suite's file was
        std::string setAsidePath;  // where it is now; empty when it could not be moved
        Error error;               // why it could not be read
    };
    using Observer = std::function<void(const Value& newValue)>;

    // The standard suite of the current container; a new one when ZE_CONTAINER changed since.
    // SharedInstances::resetAll() drops it and every cached store, as a restart of the process would.
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    // A handle on suite `suiteName`: a new handle per call on the one shared store. nullptr when the
    // name cannot be a file name (empty, "." or "..", or holding '/').
    static std::shared_ptr<UserDefaults> initWithSuiteName(std::string_view suiteName);

    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The value for `key` (see the class comment for the order); a null Value when there is none.
    Value objectForKey(std::string_view key) const;
    // A string, or a number's decimal text; nothing for other types or a missing key.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    // An array whose elements are all strings; nothing otherwise.
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;
    std::optional<Date> dateForKey(std::string_view key) const;
    // Numbers convert (a double truncates toward zero), booleans count as 0/1, a string is read as a
    // decimal number from its start; anything else, or a missing key, gives 0.
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    // Booleans as they are, numbers non-zero, strings "YES"/"true" (any case) or a non-zero number.
    bool boolForKey(std::string_view key) const;

    // Stores `value` under `key` (a null Value removes the key) and writes the suite.
    void setObject(Value value, std::string_view key);
    void setInteger(std::int64_t value, std::string_view key) { setObject(Value(value), key); }
    void setDouble(double value, std::string_view key) { setObject(Value(value), key); }
    // Stored at single precision, as the platform stores a float.
    void setFloat(float value, std::string_view key) { setObject(Value(value), key); }
    void setBool(bool value, std::string_view key) { setObject(Value(value), key); }
    void setDate(Date value, std::string_view key) { setObject(Value(value), key); }
    void removeObjectForKey(std::string_view key) { setObject(Value(), key); }
    // Stores every entry of `values` as setObject would (a null value removes its key) and writes
    // the suite once for all of them, so several keys cost one file write.
    void setObjectsForKeys(const Dictionary& values);

    // Adds `defaults` to this handle's registration domain (later keys replace earlier ones).
    void registerDefaults(const Dictionary& defaults);
    // Every key this handle would answer, with the value it would give.
    Dictionary dictionaryRepresentation() const;
    // Writes pending changes and reads changes made by others. Returns whether everything is written.
    bool synchronize();
    // Removes every value of suite `suiteName` (this one's own name included) and its file.
    void removePersistentDomainForName(std::string_view suiteName);

    // Calls `observer` with the new value (null when removed) whenever `key` changes in this suite,
    // through any handle or by another process (seen at the next access). Returns a token for
    // removeObserver. The observer belongs to the suite's store and is held until removed.
    int addObserver(std::string key, Observer observer);
    void removeObserver(int token);

    const std::string& suiteName() const { return suiteName_; }
    // The suite's file.
    std::string filePath() const;
    // The last file of this suite set aside as damaged, if any.
    std::optional<DamagedFile> damagedFile() const;

private:
    UserDefaults(std::string suiteName, std::shared_ptr<UserDefaultsStore> store);
    static std::shared_ptr<UserDefaults> makeForSuite(std::string suiteName, std::string path);

    const std::string suiteName_;
    const std::shared_ptr<UserDefaultsStore> store_;

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    Dictionary registration_ GUARDED_BY(mutex_);
};

} // namespace platform
