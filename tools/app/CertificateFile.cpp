#include "tools/app/CertificateFile.h"

#include "platform/foundation/FileManager.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace weather {

platform::Result<void> checkCertificateFile(const std::string& path)
{
    const auto bad = [&](const std::string& why) { return platform::Error::make("ze-weather", 2, "--ca: " + path + " " + why); };
    bool isDirectory = false;
    if (!platform::FileManager::defaultManager()->fileExistsAtPath(path, &isDirectory))
        return bad("does not exist");
    if (isDirectory)
        return bad("is a folder, not a certificate file");
    const platform::Result<platform::Data> contents = platform::FileManager::defaultManager()->contentsAtPath(path);
    if (!contents.ok())
        return bad("cannot be read: " + contents.error().localizedDescription());
    if (contents->empty())
        return bad("is empty");
    // The same reader the TLS layer uses for its trusted roots: at least one certificate must come out.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(contents->data(), static_cast<int>(contents->size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    ERR_clear_error();
    if (!certificate)
        return bad("holds no PEM certificate");
    return {};
}


} // namespace weather
