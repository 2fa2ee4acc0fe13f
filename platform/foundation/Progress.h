#pragma once
// Progress: how much of a piece of work is done, as completed units out of a total. Work on any
// thread updates it; a viewer (a progress overlay) reads fractionCompleted() when it redraws.
//
//   auto progress = Progress::make(200);
//   progress->setCompletedUnitCount(50);   // fractionCompleted() == 0.25
//
// Thread: any; every member is atomic.

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {

class Progress {
public:
    explicit Progress(std::int64_t totalUnitCount = 0) : total_(totalUnitCount) {}
    static std::shared_ptr<Progress> make(std::int64_t totalUnitCount = 0)
    {
        return std::make_shared<Progress>(totalUnitCount);
    }

    std::int64_t totalUnitCount() const { return total_.load(); }
    void setTotalUnitCount(std::int64_t total) { total_.store(total); }
    std::int64_t completedUnitCount() const { return completed_.load(); }
    void setCompletedUnitCount(std::int64_t completed) { completed_.store(completed); }

    // completed / total; 0 while the total is not positive (nothing known about the work yet).
    // Not clamped: work may report more units than it announced.
    double fractionCompleted() const;

private:
    std::atomic<std::int64_t> total_;
    std::atomic<std::int64_t> completed_{0};
};

} // namespace platform
