// Certificates for TLS test peers, made by tools/peers/tls/certs.sh with the openssl command:
// a test authority and server certificates signed by it (good for 127.0.0.1 and localhost, the
// same but expired, one for another host) and a self-signed one. They are made once a day into
// the build folder and shared by the test processes; the keys never leave it.
#pragma once

#include <string>

namespace testsupport {

struct CertificatePair {
  std::string certificate;  // PEM
  std::string key;          // PEM
};

struct TestCertificates {
  std::string authority;  // the test authority's certificate, for SSL_CERT_FILE
  CertificatePair good;
  CertificatePair expired;
  CertificatePair other_host;
  CertificatePair self_signed;
};

// Makes the set if today's is not there yet. False with *error when openssl failed.
bool GetTestCertificates(TestCertificates* out, std::string* error = nullptr);

}  // namespace testsupport
