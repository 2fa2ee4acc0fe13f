#pragma once
// The current device's hardware model and form, from the device profile.
//
// Thread: any.

#include <string>

// The hardware model identifier (on Linux, the machine name uname gives).
std::string modelNumber();
// Whether the device is a phone; true as well when it reports no form at all.
bool isPhone();
// Whether the device is a tablet.
bool isPad();
