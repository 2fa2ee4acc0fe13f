#pragma once
// The check of ze-weather's --ca file, made before any request trusts it.
//
// Thread: any (reads the file).

#include "platform/core/Result.h"

#include <string>

namespace weather {

// Whether `path` can serve as --ca: a readable file holding at least one PEM certificate block. The
// error (domain "ze-weather", code 2, a bad argument) names the file and says what it is instead
// (missing, a folder, empty, no certificate). The blocks are decoded once, by the TLS layer, when the
// first connection is made: one that passes here but does not decode fails that connection, and
// every load after it, as a secure connection that could not be made, with the TLS layer's reason
// naming the file.
platform::Result<void> checkCertificateFile(const std::string& path);

} // namespace weather
