#pragma once
// The phone screens' image buttons in the navigation bar: the bundle image `imageName` on a bordered
// button whose spoken label is the main bundle's text for `accessibilityKey`.
//
// Thread: main.

#include "platform/ui/controls/NavigationBar.h"

#include <functional>
#include <memory>
#include <string>

std::shared_ptr<platform::BarButtonItem> makeImageBarButton(const std::string& imageName, const std::string& accessibilityKey,
                                                            std::function<void()> action);
