#pragma once
// MDYReport: the report of an earlier run as the application's delegate sees it. It presents the
// run's metadata (MDYCrashReport) and, unless it is a read-only snapshot, lets the application add
// custom keys and user identity to the report before it is sent; those go into the report's own
// key-value files with the limits of the live storage.
//
// A snapshot (prefetchData true) reads every value at creation and ignores writes.
//
// Thread: one thread at a time.

#include "services/crash/MDYUserLogging.h"
#include "services/crash/kit/MDYInternalReport.h"

#include "platform/core/Date.h"

#include <memory>
#include <optional>
#include <string>

class MDYCrashReport {
public:
    virtual ~MDYCrashReport() = default;
    virtual std::string identifier() = 0;
    virtual MDYKVEntries customKeys() = 0;
    virtual std::optional<std::string> bundleVersion() = 0;
    virtual std::optional<std::string> bundleShortVersionString() = 0;
    virtual std::optional<platform::Date> crashedOnDate() = 0;
    virtual std::optional<std::string> OSVersion() = 0;
    virtual std::optional<std::string> OSBuildVersion() = 0;
};

class MDYReport final : public MDYCrashReport {
public:
    explicit MDYReport(std::shared_ptr<MDYInternalReport> internalReport, bool prefetchData = false);

    const std::shared_ptr<MDYInternalReport>& internalReport() const { return internalReport_; }
    bool isReadOnly() const { return readOnly_; }

    std::string identifier() override;
    MDYKVEntries customKeys() override;
    std::optional<std::string> bundleVersion() override;
    std::optional<std::string> bundleShortVersionString() override;
    std::optional<platform::Date> crashedOnDate() override;
    std::optional<std::string> OSVersion() override;
    std::optional<std::string> OSBuildVersion() override;
    std::optional<platform::Date> dateCreated();
    bool isCrash();

    // Writes are dropped for a snapshot and while the crash context of this run does not exist.
    bool canRecordNewValues() const;
    void setObjectValue(const std::optional<std::string>& value, const std::string& key);
    void setUserIdentifier(const std::optional<std::string>& value);
    void setUserName(const std::optional<std::string>& value);
    void setUserEmail(const std::optional<std::string>& value);

private:
    void recordValue(const std::optional<std::string>& value, const std::string& key, MDYUserLoggingKVKind kind);
    void prefetch();

    const std::shared_ptr<MDYInternalReport> internalReport_;
    const bool readOnly_;
    const std::string internalIncrementalPath_;
    const std::string internalCompactedPath_;
    const std::string userIncrementalPath_;
    const std::string userCompactedPath_;
    uint32_t internalKVCounter_ = 0;
    uint32_t userKVCounter_ = 0;

    struct Cache {
        std::optional<std::optional<std::string>> bundleVersion, bundleShortVersionString, OSVersion, OSBuildVersion;
        std::optional<std::optional<platform::Date>> dateCreated, crashedOnDate;
        std::optional<bool> isCrash;
        std::optional<MDYKVEntries> customKeys;
    } cache_;
};
