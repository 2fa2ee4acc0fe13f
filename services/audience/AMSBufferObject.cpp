/*
 * Renders a buffered record as text: its value in debug form, then its creation second.
 */
#include "services/audience/AMSBufferObject.h"

#include "platform/core/Log.h"

namespace ams {

std::string AMSBufferObject::description() const
{
    return platform::strCat("AMSBufferObject object=", value_.debugDescription(), " createTime=", createTime_);
}

} // namespace ams
