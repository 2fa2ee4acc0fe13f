#pragma once
// Array+TBXArrayCompositeLogWriter: a log writer that hands each message to every writer of a list,
// in order, under its own lock. Empty places in the list are skipped.
//
// Thread: any.

#include "services/toolbox/logging/TBXLogProtocols.h"

#include <memory>
#include <mutex>
#include <vector>

class TBXArrayCompositeLogWriter : public TBXLogWriter {
public:
    explicit TBXArrayCompositeLogWriter(std::vector<std::shared_ptr<TBXLogWriter>> writers)
        : writers_(std::move(writers))
    {
    }

    void logMessage(std::string_view message, TBXLogLevel level) override
    {
        std::lock_guard lock(mutex_);
        for (const auto& writer : writers_)
            if (writer)
                writer->logMessage(message, level);
    }

private:
    const std::vector<std::shared_ptr<TBXLogWriter>> writers_;
    std::mutex mutex_;
};
