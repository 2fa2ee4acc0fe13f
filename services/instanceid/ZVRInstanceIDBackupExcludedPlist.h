#pragma once
// ZVRInstanceIDBackupExcludedPlist: one property-list file of the library, "<fileName>.plist" in its
// Application Support subdirectory, marked as excluded from backups (so that a restored device does
// not bring it back), with an in-memory copy of its contents.
//
// Older installations kept the file in Documents: when the object is made and the subdirectory
// exists, such a file is moved there (unless a copy already sits in both places, when Documents stays
// in use). The place is decided once, at creation.
//
// Writes are atomic, mode 0600. Changes another object makes to the same file are not seen (nor a
// file another object creates after this one found none).
//
// A file that does not read back as a property list of a dictionary (zeroed, cut short), or that is
// no file of the library's (a link, a pipe, a huge file), is set aside as "<name>.plist.damaged"
// with one line (DamagedFiles) and the plist is missing: what it held is made anew, said once.
//
// Thread: a plain object; used by the store that owns it.

#include "platform/core/Error.h"
#include "platform/core/Value.h"

#include <optional>
#include <string>

enum class ZVRInstanceIDPlistDirectory { Documents = 1, ApplicationSupport = 2 };

class ZVRInstanceIDBackupExcludedPlist {
public:
    ZVRInstanceIDBackupExcludedPlist(std::string fileName, std::string applicationSupportSubDirectory);

    const std::string& fileName() const { return fileName_; }
    bool fileInApplicationSupport() const { return fileInApplicationSupport_; }

    // Writes `dictionary` atomically and keeps it as the cached contents. False when the write failed
    // (cache unchanged). Marking the file as excluded from backups is best effort: a failure there
    // is logged and the write still succeeds.
    bool writeDictionary(const platform::Dictionary& dictionary, std::optional<platform::Error>* error = nullptr);
    // Removes the file (success when there was none) and empties the cache.
    bool deleteFile(std::optional<platform::Error>* error = nullptr);
    // The cached contents, else the file's (then cached); nothing when there is no readable file.
    std::optional<platform::Dictionary> contentAsDictionary();
    bool doesFileExist() const;
    bool doesFileExistInDirectory(ZVRInstanceIDPlistDirectory directory) const;
    ZVRInstanceIDPlistDirectory plistDirectory() const;
    std::string plistPathInDirectory(ZVRInstanceIDPlistDirectory directory) const;
    std::string pathWithName(const std::string& name, ZVRInstanceIDPlistDirectory directory) const;
    bool moveToApplicationSupportSubDirectory(const std::string& subDirectory);

private:
    std::string fileName_;
    std::string applicationSupportSubDirectory_;
    bool fileInApplicationSupport_ = false;
    std::optional<platform::Dictionary> cachedPlistContents_;
    // Set when a read found no file: the object does not look again until it writes one.
    bool knownMissing_ = false;
};
