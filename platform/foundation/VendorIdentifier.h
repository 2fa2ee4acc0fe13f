#pragma once
// VendorIdentifier: the identifier for vendor, a random UUID that every application of one vendor on
// this machine shares and keeps until the vendor's data is removed, as the phone platform gives it.
// The applications of a vendor share an application group (the information dictionary's
// "ZEApplicationGroupIdentifier"), so the identifier is kept in that group's container:
//
//   <root>/AppGroup/<group identifier>/Library/IdentifierForVendor      (the UUID's text, 36 bytes)
//
// The first application to ask makes it. Two processes asking at once agree: the new file is
// linked into place, never renamed over one another process made. A file that does not hold a
// UUID (damaged, cut short) is replaced by a new identifier. An application without a group, or
// whose group container cannot be written, has none.
//
// Thread: any. The identifier is read from disk once per container and then kept.

#include "platform/foundation/UUID.h"

#include <optional>
#include <string>

namespace platform {

class VendorIdentifier {
public:
    VendorIdentifier() = delete;

    static constexpr const char* kGroupIdentifierKey = "ZEApplicationGroupIdentifier";
    static constexpr const char* kFileName = "IdentifierForVendor";

    // The main bundle's vendor identifier; nothing when the bundle names no application group.
    static std::optional<UUID> identifierForVendor();
    // The identifier kept in the container of `groupIdentifier`, made when missing or damaged.
    static std::optional<UUID> identifierForGroup(const std::string& groupIdentifier);
};

} // namespace platform
