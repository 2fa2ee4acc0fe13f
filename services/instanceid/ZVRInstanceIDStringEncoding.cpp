/*
 * Gives the library its one web-safe, unpadded base64 codec: both public functions go through a
 * single shared encoder object.
 */
#include "services/instanceid/ZVRInstanceIDStringEncoding.h"

namespace {

const ZVRInstanceIDStringEncoding& webSafeEncoding()
{
    // Built on the first call and then reused, so the padding setting cannot differ between
    // encoding and decoding.
    static const ZVRInstanceIDStringEncoding encoding = [] {
        ZVRInstanceIDStringEncoding e = ZVRInstanceIDStringEncoding::rfc4648Base64WebsafeStringEncoding();
        e.setDoPad(false);
        return e;
    }();
    return encoding;
}

} // namespace

std::string ZVRInstanceIDWebSafeBase64String(const platform::Data& data) { return webSafeEncoding().encode(data); }

std::optional<platform::Data> ZVRInstanceIDDataFromWebSafeBase64String(std::string_view text)
{
    return webSafeEncoding().decode(text);
}
