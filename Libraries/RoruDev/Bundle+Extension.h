#pragma once
// The RoruDev library's resource bundle ("RoruDev.bundle" inside the main bundle) and the lookup of
// the library's texts: the application's own tables first, so it can reword them, then the library's.
//
// Thread: any.

#include "platform/foundation/Bundle.h"

#include <memory>
#include <string>
#include <string_view>

// The text under `key` in `bundle`'s information dictionary; empty when missing or not a text.
std::string infoDictionaryString(const platform::Bundle& bundle, std::string_view key);

// The library's resource bundle, or nullptr when the main bundle has none.
std::shared_ptr<platform::Bundle> roruDevBundle();

// The main bundle's text for `key`; when it has none, the RoruDev bundle's; else the key itself.
std::string roruDevBundleLocalizedStringFromKey(std::string_view key);
