#pragma once
// The check of ze-weather's --ca file, made before any request trusts it.
//
// Thread: any (reads the file).

#include "platform/core/Result.h"

#include <string>

namespace weather {

// Whether `path` can serve as --ca: a readable file holding at least one PEM certificate. The error
// (domain "ze-weather", code 2, a bad argument) names the file and says what it is instead
// (missing, a folder, empty, no certificate).
platform::Result<void> checkCertificateFile(const std::string& path);

} // namespace weather
