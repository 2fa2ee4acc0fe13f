#pragma once
// CertificateAuthority: a certificate authority made at run time, for loopback HTTPS servers (the
// sandbox and the test fixtures). It issues server certificates for loopback names, so a client
// that trusts only this authority's certificate verifies the server fully, host name included,
// without any system-wide trust.
//
// Keys are P-256 (quick to make); certificates are valid from an hour ago for 30 days, unless an
// authority is made or a server's certificate issued with another window (tests of clients meeting an
// expired one).
//
//   auto ca = CertificateAuthority::make("ze-sandbox CA").value();
//   auto server = ca.issue({"localhost"}, {"127.0.0.1"}).value();
//   writeFile(dir + "/ca.pem", ca.certificatePEM());
//
// Thread: any; an instance is immutable after make().

#include "platform/core/Result.h"

#include <string>
#include <vector>

namespace sandbox {

struct IssuedCertificate {
    std::string certificatePEM;
    std::string privateKeyPEM;
};

// When a certificate is valid, in seconds from the moment it is issued.
struct CertificateValidity {
    long fromSeconds = -3600;
    long untilSeconds = 30L * 24 * 3600;
};

class CertificateAuthority {
public:
    // A new self-signed authority named `commonName`, valid for `validity` (tests of clients meeting
    // an expired root); fails only when OpenSSL does.
    static platform::Result<CertificateAuthority> make(const std::string& commonName, CertificateValidity validity = {});
    // An authority from its PEM certificate and private key; fails when they do not parse, do not
    // belong together, or the certificate is not one of an authority (CA basic constraint and, when
    // it names key usages, certificate signing among them).
    static platform::Result<CertificateAuthority> fromPEM(std::string certificatePEM, std::string privateKeyPEM);

    // A server certificate signed by this authority for the given DNS names and IP addresses
    // (textual IPv4 or IPv6), with the first DNS name (or address) as common name.
    platform::Result<IssuedCertificate> issue(const std::vector<std::string>& dnsNames,
        const std::vector<std::string>& ipAddresses, CertificateValidity validity = {}) const;

    const std::string& certificatePEM() const { return certificate_.certificatePEM; }
    // The authority's private key; a secret to be written only to a file of mode 0600.
    const std::string& privateKeyPEM() const { return certificate_.privateKeyPEM; }

private:
    explicit CertificateAuthority(IssuedCertificate certificate) : certificate_(std::move(certificate)) {}

    IssuedCertificate certificate_;
};

} // namespace sandbox
