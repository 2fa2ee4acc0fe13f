/*
 * Presents an earlier run's report through getters that read on first use and then answer from a
 * cache, and records late key-value pairs into that report's own files. Writes pass through one
 * method, which picks the files and counter by kind and borrows the size limits from the running
 * context. Recording a user value empties the cached custom keys, so the next read goes back to
 * the files.
 */
#include "services/crash/kit/MDYReport.h"

#include "services/crash/MDYContext.h"
#include "services/crash/kit/MDYKitConstants.h"

namespace {

// An empty slot means "not read yet". For optional values the slot is an optional of an optional,
// so a value found missing is remembered as well: a report without a bundle version is asked for
// it once, not at each call.
template <typename T, typename Read>
const T& cached(std::optional<T>& slot, Read read)
{
    if (!slot)
        slot = read();
    return *slot;
}

} // namespace

// The paths are built from the member, since the parameter has been moved from by then;
// internalReport_ must therefore stay declared before them. They are fixed here and keep the
// folder the report had at creation.
MDYReport::MDYReport(std::shared_ptr<MDYInternalReport> internalReport, bool prefetchData)
    : internalReport_(std::move(internalReport)),
      readOnly_(prefetchData),
      internalIncrementalPath_(internalReport_->pathForContentFile("internal_incremental_kv.mdyrecord")),
      internalCompactedPath_(internalReport_->pathForContentFile("internal_compacted_kv.mdyrecord")),
      userIncrementalPath_(internalReport_->pathForContentFile("user_incremental_kv.mdyrecord")),
      userCompactedPath_(internalReport_->pathForContentFile("user_compacted_kv.mdyrecord"))
{
    if (prefetchData)
        prefetch();
}

// The results are dropped on purpose: each call fills its cache slot. A value added to the cache
// needs its call here too, or a snapshot would read it late.
void MDYReport::prefetch()
{
    bundleVersion();
    bundleShortVersionString();
    dateCreated();
    crashedOnDate();
    OSVersion();
    OSBuildVersion();
    isCrash();
    customKeys();
}

std::string MDYReport::identifier()
{
    return internalReport_->identifier();
}

MDYKVEntries MDYReport::customKeys()
{
    return cached(cache_.customKeys, [&] {
        // The storage borrows the character pointers of the path members, which outlive the call.
        const MDYKVStorage storage{userIncrementalPath_.c_str(), userCompactedPath_.c_str(), 0, 0};
        return MDYUserLoggingGetCompactedKVEntriesInStorage(storage, true);
    });
}

std::optional<std::string> MDYReport::bundleVersion()
{
    return cached(cache_.bundleVersion, [&] { return internalReport_->bundleVersion(); });
}

std::optional<std::string> MDYReport::bundleShortVersionString()
{
    return cached(cache_.bundleShortVersionString, [&] { return internalReport_->bundleShortVersionString(); });
}

std::optional<platform::Date> MDYReport::crashedOnDate()
{
    return cached(cache_.crashedOnDate, [&] { return internalReport_->crashedOnDate(); });
}

std::optional<std::string> MDYReport::OSVersion()
{
    return cached(cache_.OSVersion, [&] { return internalReport_->OSVersion(); });
}

std::optional<std::string> MDYReport::OSBuildVersion()
{
    return cached(cache_.OSBuildVersion, [&] { return internalReport_->OSBuildVersion(); });
}

std::optional<platform::Date> MDYReport::dateCreated()
{
    return cached(cache_.dateCreated, [&] { return internalReport_->dateCreated(); });
}

bool MDYReport::isCrash()
{
    return cached(cache_.isCrash, [&] { return internalReport_->isCrash(); });
}

bool MDYReport::canRecordNewValues() const
{
    return !readOnly_ && MDYContextIsInitialized();
}

void MDYReport::recordValue(const std::optional<std::string>& value, const std::string& key, MDYUserLoggingKVKind kind)
{
    // Must come before the context is used below, as the limits are read from its storages.
    if (!canRecordNewValues())
        return;
    const MDYContext* context = MDYContextGet();
    const bool user = kind == MDYUserLoggingKVKind::User;
    const MDYKVStorage& live = user ? context->userKV : context->internalKV;
    // The files are this report's, the limits those of the running context, so nothing is written
    // into the current run's storage.
    const MDYKVStorage storage{user ? userIncrementalPath_.c_str() : internalIncrementalPath_.c_str(),
        user ? userCompactedPath_.c_str() : internalCompactedPath_.c_str(), live.maxIncrementalCount, live.maxCount};
    // Each kind has its own counter, starting at 0 with this object and handed to the call by
    // address, so user and internal writes do not mix.
    MDYUserLoggingRecordKeyValueInStorage(storage, user ? &userKVCounter_ : &internalKVCounter_, key.c_str(), value);
    // Internal values are not part of customKeys, so they leave its cache alone.
    if (user)
        cache_.customKeys.reset();
}

void MDYReport::setObjectValue(const std::optional<std::string>& value, const std::string& key)
{
    recordValue(value, key, MDYUserLoggingKVKind::User);
}

// User identity goes in as an internal value: it stays out of customKeys and cannot collide with
// an application key of the same name, which lives in other files.
void MDYReport::setUserIdentifier(const std::optional<std::string>& value)
{
    recordValue(value, MDYInternalKey(".user-id"), MDYUserLoggingKVKind::Internal);
}

void MDYReport::setUserName(const std::optional<std::string>& value)
{
    recordValue(value, MDYInternalKey(".user-name"), MDYUserLoggingKVKind::Internal);
}

void MDYReport::setUserEmail(const std::optional<std::string>& value)
{
    recordValue(value, MDYInternalKey(".user-email"), MDYUserLoggingKVKind::Internal);
}
