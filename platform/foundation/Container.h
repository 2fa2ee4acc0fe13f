#pragma once
// Container: the folders where the application keeps its files, laid out as the phone platform lays
// out an application's sandbox, under one root so tests and the main program choose where it lives.
//
//   <root>/Application/Documents
//   <root>/Application/Library
//   <root>/Application/Library/Caches
//   <root>/Application/Library/Preferences
//   <root>/Application/Library/Application Support
//   <root>/Application/tmp
//   <root>/AppGroup/<group identifier>/Library/Preferences   (one per application group)
//
// The root is $ZE_CONTAINER when set and non-empty, else $XDG_DATA_HOME/ze-weather, else
// ~/.local/share/ze-weather. It is read on every call, so a test that points ZE_CONTAINER at a fresh
// folder gets fresh paths at once. Items that must outlive the application's own data (keychain
// items) belong beside <root>/Application, never inside it.
//
// Every accessor creates its folder (and the ones above it, mode 0700) when missing, so callers can
// write into it straight away; when that fails, the caller's own write reports the error.
//
// Thread: any.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Container {
public:
    Container() = delete;

    // The root as configured; created when missing.
    static std::string rootPath();

    static std::string applicationPath();
    static std::string documentsPath();
    static std::string libraryPath();
    static std::string cachesPath();
    static std::string preferencesPath();
    static std::string applicationSupportPath();
    static std::string temporaryPath();

    // The container shared by the applications of `groupIdentifier` ("group.no.ze.weather").
    // Returns nothing for an identifier that is empty, "." or "..", or holds '/' or a NUL byte.
    static std::optional<std::string> groupContainerPath(std::string_view groupIdentifier);

    // Whether `name` may be used as one path component: non-empty, not "." or "..", without '/'
    // or NUL. Suite names and group identifiers come from callers and must not leave their folder.
    static bool isSafePathComponent(std::string_view name);
};

} // namespace platform
