#pragma once
// Whether the machine has a route to the outside world: a default route (IPv4 or IPv6) through an
// interface other than loopback. Without one, failed loads report "not connected to the Internet"
// (-1009) instead of "host not found" or "cannot connect".
//
// Thread: any. Reads the kernel's routing table on every call.

namespace platform {

bool hasDefaultRoute();

} // namespace platform
