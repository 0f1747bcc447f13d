#include "support/test_cert.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "base/files.hpp"

namespace tavro::testing {
namespace {

// The free function is a template argument, so each unique_ptr type carries its deleter without
// storing any state.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are both this certificate, which lets "hash" for the subject key identifier
  // be computed from its own public key; so the key must be set before AddExtension is called.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  Check(ext != nullptr, "extension");
  Check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

std::string ToPem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The callback must return 1 on success, as the PEM_write_bio_* functions do.
  Check(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
  char* data = nullptr;
  // The returned pointer refers to the BIO's own buffer, so the bytes are copied into the string
  // before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCertificate MakeTestCertificate(const std::string& dir) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");

  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The value 2 means X.509 version 3, which is required for the extensions added below.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the serial positive as a DER integer; a first byte of 0xC3, for
  // example, becomes 0x43.
  serial[0] &= 0x7F;
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  Check(bn != nullptr && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  // Starting an hour in the past lets a client whose clock lags a little still accept the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  Check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // Its own authority, so that naming it as the CA bundle is enough for any TLS stack.
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  // Both names are in the subject alternative name, which is where TLS clients check the host.
  AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  TestCertificate out{base::JoinPath(dir, "cert.pem"), base::JoinPath(dir, "key.pem")};
  const std::string cert_pem = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  const std::string key_pem = ToPem(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  Check(base::WriteFile(out.cert_path, cert_pem, 0644).has_value(), "writing cert.pem");
  // The private key is written readable only by its owner.
  Check(base::WriteFile(out.key_path, key_pem, 0600).has_value(), "writing key.pem");
  return out;
}

}  // namespace tavro::testing
