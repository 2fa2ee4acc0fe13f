/*
 * Stands in for stored keychain items with one vector that is copied whole in both directions. A
 * pending failure uses up one count and returns before the items are read or replaced.
 */
#include "tests/support/MemoryKeychainBackend.h"

namespace platform::testing {

KeychainStatus MemoryKeychainBackend::load(std::vector<KeychainItem>& items)
{
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so failed loads count too: failLoads(status, 2) and three
    // loads give 3.
    ++loads_;
    if (loadFailures_ > 0) {
        --loadFailures_;
        return loadFailure_;
    }
    items = items_;
    return Keychain::kSuccess;
}

KeychainStatus MemoryKeychainBackend::save(const std::vector<KeychainItem>& items)
{
    std::lock_guard lock(mutex_);
    if (saveFailures_ > 0) {
        --saveFailures_;
        return saveFailure_;
    }
    items_ = items;
    return Keychain::kSuccess;
}

void MemoryKeychainBackend::failLoads(KeychainStatus status, int times)
{
    std::lock_guard lock(mutex_);
    loadFailure_ = status;
    // Replaces failures still pending instead of adding to them; 0 cancels them.
    loadFailures_ = times;
}

void MemoryKeychainBackend::failSaves(KeychainStatus status, int times)
{
    std::lock_guard lock(mutex_);
    saveFailure_ = status;
    saveFailures_ = times;
}

int MemoryKeychainBackend::loadCount() const
{
    std::lock_guard lock(mutex_);
    return loads_;
}

std::vector<KeychainItem> MemoryKeychainBackend::items() const
{
    std::lock_guard lock(mutex_);
    return items_;
}

} // namespace platform::testing
