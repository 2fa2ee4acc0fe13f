#pragma once
// MemoryKeychainBackend: items kept in memory for tests, with injected failures: the next n loads
// or saves answer a chosen status (the platform's -34018 refusal, an I/O failure) without touching
// the items.
//
// Thread: any; locked.

#include "platform/security/Keychain.h"

#include <mutex>

namespace platform::testing {

class MemoryKeychainBackend final : public KeychainBackend {
public:
    KeychainStatus load(std::vector<KeychainItem>& items) override;
    KeychainStatus save(const std::vector<KeychainItem>& items) override;

    // The next `times` loads (or saves) fail with `status`.
    void failLoads(KeychainStatus status, int times);
    void failSaves(KeychainStatus status, int times);
    int loadCount() const;
    std::vector<KeychainItem> items() const;

private:
    mutable std::mutex mutex_;
    std::vector<KeychainItem> items_;
    KeychainStatus loadFailure_ = 0;
    int loadFailures_ = 0;
    KeychainStatus saveFailure_ = 0;
    int saveFailures_ = 0;
    int loads_ = 0;
};

} // namespace platform::testing
