#pragma once

#include <string>

#include "base/result.hpp"

namespace tavro::local_platform {

struct TlsFiles {
  std::string cert_path;  // PEM certificate, 0644: what clients are told to trust
  std::string key_path;   // PEM private key, 0600
};

// A self-signed certificate for "localhost" and 127.0.0.1 in `dir` ("cert.pem",
// "key.pem"), made with OpenSSL in-process. A valid pair already there is kept, so a
// restarted platform keeps the certificate its users already trust.
base::Result<TlsFiles> EnsureSelfSignedCert(const std::string& dir);

}  // namespace tavro::local_platform
