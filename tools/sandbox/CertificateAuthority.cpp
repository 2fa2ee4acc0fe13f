/*
 * Builds X.509 certificates with OpenSSL and hands them out as PEM text. An authority comes from
 * make, which signs itself, or from fromPEM, which checks a given pair; either way the object
 * keeps just the two PEM strings. Each call to issue parses those strings again, makes a new key
 * and signs a server certificate with the authority's key. Both signing paths share newCertificate
 * and addExtension and follow one order: fields, issuer, extensions, then the signature, which
 * covers everything before it.
 */
#include "tools/sandbox/CertificateAuthority.h"

#include "platform/core/Error.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace sandbox {

using platform::Error;
using platform::Result;

namespace {

// The free function is a template argument rather than a stored pointer, so the owning pointers
// carry no extra state. They release their object on every early return below.
template <typename T, void (*Free)(T*)>
struct OpenSSLDeleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, OpenSSLDeleter<X509, X509_free>>;
using BIOPtr = std::unique_ptr<BIO, OpenSSLDeleter<BIO, BIO_free_all>>;


// `what` completes the sentence "OpenSSL failed to ...". Code 1 marks failures reported by
// OpenSSL; fromPEM uses 2 and 3 for input that parses but is unsuitable.
Error openSSLError(const char* what)
{
    return Error::make("CertificateAuthority", 1, std::string("OpenSSL failed to ") + what);
}

// Runs a PEM writer against a memory BIO. The writer takes a void* so that one function serves
// certificates and keys, each caller passing a captureless lambda that casts back. An empty string
// means the BIO or the writer failed.
std::string toPEM(int (*write)(BIO*, void*), void* object)
{
    BIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get(), object))
        return {};
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied before it is freed on return.
    return std::string(data, static_cast<std::size_t>(length));
}

std::string certificateToPEM(X509* certificate)
{
    return toPEM([](BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); }, certificate);
}

std::string keyToPEM(EVP_PKEY* key)
{
    return toPEM(
        [](BIO* bio, void* object) {
            // With no cipher and no passphrase given, the private key is written unencrypted.
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr, 0, nullptr, nullptr);
        },
        key);
}

bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context tells OpenSSL where derived values come from: "hash" reads the subject's public
    // key and "keyid:always" the issuer's key identifier. The certificate's key must therefore be
    // set before this is called.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension)
        return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding
    // succeeded; -1 appends it at the end.
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` named `commonName`, with a random serial and the validity window; not
// yet signed.
CertificatePtr newCertificate(EVP_PKEY* key, const std::string& commonName, CertificateValidity validity = {})
{
    CertificatePtr certificate(X509_new());
    if (!certificate)
        return nullptr;
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear, the serial's DER form needs no leading zero byte and stays within 16
    // bytes.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Both offsets count from now, and negative ones lie in the past: -7200 and -3600 make a
    // certificate that expired an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.untilSeconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

// Returns null when the text holds no readable key. The BIO reads the string's memory without
// copying it, so `pem` has to outlive the BIO, as it does here.
KeyPtr parseKey(const std::string& pem)
{
    BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

CertificatePtr parseCertificate(const std::string& pem)
{
    BIOPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return CertificatePtr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

} // namespace

Result<CertificateAuthority> CertificateAuthority::make(const std::string& commonName, CertificateValidity validity)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return openSSLError("make a key");
    CertificatePtr certificate = newCertificate(key.get(), commonName, validity);
    if (!certificate)
        return openSSLError("make a certificate");
    // Issuer and subject are the same name, as a self-signed root requires.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    if (!addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign")
        || !addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash"))
        return openSSLError("add the authority's extensions");
    // X509_sign returns the signature's size, so zero or less is the failure. Any field changed
    // after this would invalidate the signature.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return openSSLError("sign the authority's certificate");
    return CertificateAuthority(IssuedCertificate{certificateToPEM(certificate.get()), keyToPEM(key.get())});
}

// Parses both texts to check them, then keeps the texts. A certificate without a key usage
// extension passes the signing test, because OpenSSL then reports every usage bit as set.
Result<CertificateAuthority> CertificateAuthority::fromPEM(std::string certificatePEM, std::string privateKeyPEM)
{
    KeyPtr key = parseKey(privateKeyPEM);
    CertificatePtr certificate = parseCertificate(certificatePEM);
    if (!key || !certificate)
        return openSSLError("read the authority's certificate and key");
    if (X509_check_private_key(certificate.get(), key.get()) != 1)
        return Error::make("CertificateAuthority", 2, "the key does not belong to the authority's certificate");
    // A server certificate given by mistake would sign certificates no client accepts: every
    // connection would fail later with a trust error far from its cause.
    if (!(X509_get_extension_flags(certificate.get()) & EXFLAG_CA) || !(X509_get_key_usage(certificate.get()) & KU_KEY_CERT_SIGN))
        return Error::make("CertificateAuthority", 3, "the certificate is not a certificate authority's (no CA basic constraint or no certificate signing)");
    // The caller's text is stored unchanged, so certificatePEM() returns exactly what was given.
    return CertificateAuthority(IssuedCertificate{std::move(certificatePEM), std::move(privateKeyPEM)});
}

Result<IssuedCertificate> CertificateAuthority::issue(
    const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses, CertificateValidity validity) const
{
    // Parsing into local objects on each call leaves the instance untouched, which lets this
    // method be const.
    KeyPtr caKey = parseKey(certificate_.privateKeyPEM);
    CertificatePtr caCertificate = parseCertificate(certificate_.certificatePEM);
    if (!caKey || !caCertificate)
        return openSSLError("read the authority back");
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return openSSLError("make a key");
    // With both lists empty the name is "server" and no alternative names are added.
    std::string commonName = !dnsNames.empty() ? dnsNames.front() : (!ipAddresses.empty() ? ipAddresses.front() : "server");
    CertificatePtr certificate = newCertificate(key.get(), commonName, validity);
    if (!certificate)
        return openSSLError("make a certificate");
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(caCertificate.get()));
    std::string alternativeNames;
    for (const std::string& name : dnsNames)
        alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + name;
    for (const std::string& address : ipAddresses)
        alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + address;
    // "keyid:always" fails when the authority's certificate has no subject key identifier. make
    // adds one; a certificate loaded through fromPEM must bring its own.
    if (!addExtension(certificate.get(), caCertificate.get(), NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(certificate.get(), caCertificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment")
        || !addExtension(certificate.get(), caCertificate.get(), NID_ext_key_usage, "serverAuth")
        || !addExtension(certificate.get(), caCertificate.get(), NID_authority_key_identifier, "keyid:always")
        || (!alternativeNames.empty()
            && !addExtension(certificate.get(), caCertificate.get(), NID_subject_alt_name, alternativeNames)))
        return openSSLError("add the server's extensions");
    // Signed with the authority's key, while the certificate carries the new server key's public
    // half.
    if (X509_sign(certificate.get(), caKey.get(), EVP_sha256()) <= 0)
        return openSSLError("sign the server's certificate");
    return IssuedCertificate{certificateToPEM(certificate.get()), keyToPEM(key.get())};
}

} // namespace sandbox
