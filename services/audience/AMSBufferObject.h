#pragma once
// AMSBufferObject: one buffered measurement: the committed values and the second (since 1970) it was
// buffered. Records have identity: two records are the same only when they are the same object, which
// is how the buffer tells "the record I sent" from a later one with equal content.
//
// Thread: any; the value is fixed at creation.

#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ams {

class AMSBufferObject {
public:
    AMSBufferObject(platform::Value value, std::int64_t createTime) : value_(std::move(value)), createTime_(createTime) {}

    static std::shared_ptr<AMSBufferObject> make(platform::Value value, std::int64_t createTime)
    {
        return std::make_shared<AMSBufferObject>(std::move(value), createTime);
    }

    const platform::Value& value() const { return value_; }
    std::int64_t createTime() const { return createTime_; }
    std::string description() const;

private:
    const platform::Value value_;
    const std::int64_t createTime_;
};

using AMSRecord = std::shared_ptr<const AMSBufferObject>;

} // namespace ams
