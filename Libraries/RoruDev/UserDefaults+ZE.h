#pragma once
// The application group's shared defaults: the store the application and its extensions (the widget)
// both read.
//
// Thread: any.

#include "platform/foundation/UserDefaults.h"

#include <memory>

// The application group the application and its extensions share.
inline constexpr const char* kZEApplicationGroupIdentifier = "group.no.ze.weather";

// A new handle on the application group's suite, on every call.
std::shared_ptr<platform::UserDefaults> groupUserDefaults();
