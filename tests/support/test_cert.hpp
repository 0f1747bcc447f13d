#pragma once

// A throw-away TLS identity for loopback servers: a self-signed certificate for
// 127.0.0.1 and localhost with its private key, written as PEM files. Clients trust it
// by naming the certificate file as their CA bundle (TAVRO_CA_BUNDLE for the program,
// GIT_SSL_CAINFO for git).

#include <string>

namespace tavro::testing {

struct TestCertificate {
  std::string cert_path;  // PEM certificate, also usable as a CA bundle
  std::string key_path;   // PEM private key
};

// Generates a fresh P-256 key and a certificate valid for a day, and writes both into
// `dir` (cert.pem, key.pem). Throws std::runtime_error on failure.
TestCertificate MakeTestCertificate(const std::string& dir);

}  // namespace tavro::testing
