#pragma once
// FileWriteCounter: installs itself as the default file manager for its life and counts the atomic
// file writes per path, passing every call on to the real manager. Shows how often a store writes
// its file, e.g. that a save of several keys writes the defaults once.
//
//   FileWriteCounter writes;
//   ZEPlaceManager::save();
//   EXPECT_EQ(writes.count(UserDefaults::standardUserDefaults()->filePath()), 1);
//
// Thread: writes may be counted from any thread.

#include "platform/foundation/FileManager.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::testing {

class FileWriteCounter {
public:
    FileWriteCounter() : counting_(std::make_shared<Counting>()), previous_(FileManager::setDefaultManagerForTesting(counting_)) {}
    ~FileWriteCounter() { FileManager::setDefaultManagerForTesting(previous_); }
    FileWriteCounter(const FileWriteCounter&) = delete;
    FileWriteCounter& operator=(const FileWriteCounter&) = delete;

    int count(const std::string& path) const
    {
        std::lock_guard lock(counting_->mutex);
        const auto it = counting_->writes.find(path);
        return it == counting_->writes.end() ? 0 : it->second;
    }

private:
    struct Counting : FileManager {
        Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) override
        {
            count(path);
            return FileManager::writeFileAtomically(path, bytes, mode);
        }
        Result<void> writeFileAtomically(const std::string& path, std::span<const std::string_view> pieces, mode_t mode) override
        {
            count(path);
            return FileManager::writeFileAtomically(path, pieces, mode);
        }
        void count(const std::string& path)
        {
            std::lock_guard lock(mutex);
            ++writes[path];
        }
        mutable std::mutex mutex;
        std::map<std::string, int> writes;
    };

    std::shared_ptr<Counting> counting_;
    std::shared_ptr<FileManager> previous_;
};

} // namespace platform::testing
