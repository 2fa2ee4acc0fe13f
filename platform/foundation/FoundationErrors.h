#pragma once
// Error codes of the platform's Cocoa error domain (kCocoaErrorDomain) that the value and file
// facilities of this folder report. The numbers are the platform's own, because callers compare
// them ("no such file" 4 and "file not found while reading" 260 are told apart on purpose).
//
// Each error also carries the POSIX cause, when there is one, under kUnderlyingErrorKey as a
// dictionary {"domain", "code", "description"}, and the path under kFilePathErrorKey.

#include "platform/core/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::int64_t kFileNoSuchFileError = 4;
inline constexpr std::int64_t kFileReadUnknownError = 256;
inline constexpr std::int64_t kFileReadNoPermissionError = 257;
inline constexpr std::int64_t kFileReadCorruptFileError = 259;
inline constexpr std::int64_t kFileReadNoSuchFileError = 260;
inline constexpr std::int64_t kFileReadTooLargeError = 263;
inline constexpr std::int64_t kFileWriteUnknownError = 512;
inline constexpr std::int64_t kFileWriteNoPermissionError = 513;
inline constexpr std::int64_t kFileWriteFileExistsError = 516;
inline constexpr std::int64_t kFileWriteOutOfSpaceError = 640;
inline constexpr std::int64_t kPropertyListReadCorruptError = 3840;
inline constexpr std::int64_t kPropertyListWriteInvalidError = 3851;
inline constexpr std::int64_t kCoderReadCorruptError = 4864;
inline constexpr std::int64_t kCoderValueNotFoundError = 4865;
inline constexpr std::int64_t kCoderInvalidValueError = 4866;

// What makes an item unfit to be read as a file of this system's own (a link, a pipe, a device, a
// folder, a file larger than any it writes), in words that complete "… is damaged (<why>)": set in
// the user info of the errors 259 and 263 that FileManager::contentsAtPath gives for such an item.
inline constexpr const char* kFileDamageErrorKey = "ZEFileDamage";

// An error in kCocoaErrorDomain with `description` and, when given, the path.
Error makeCocoaError(std::int64_t code, std::string description, std::string_view path = {});

// The Cocoa error for a failed file operation: `err` (an errno value) picks the code (ENOENT gives
// `missingCode`, EACCES/EPERM a no-permission code, ENOSPC/EDQUOT out of space, otherwise
// `otherCode`); the POSIX error goes under kUnderlyingErrorKey.
Error makeFileError(int err, std::string_view path, std::string_view action, std::int64_t missingCode,
    std::int64_t otherCode);

// The POSIX cause a file error carries under kUnderlyingErrorKey (EIO when it carries none): for a
// caller that answers with errno, as a C library's hook does.
int posixCauseOf(const Error& error);

} // namespace platform
