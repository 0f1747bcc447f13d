/*
 * Keeps a self-signed localhost certificate and its private key as PEM files in a directory. It
 * creates them with OpenSSL when the pair there is missing, does not match, or expires within a
 * day. UsablePair decides whether the existing files can stay. Otherwise EnsureSelfSignedCert
 * makes a P-256 key, builds and signs a CA-capable certificate, encodes both to PEM in memory, and
 * only then writes them. OpenSSL objects are held by unique_ptr with their matching free
 * functions.
 */
#include "local-platform/tls_cert.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/files.hpp"

namespace tavro::local_platform {
namespace {

// Lets unique_ptr call an OpenSSL free function without storing any per-pointer state.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Reports only the oldest queued error and clears the rest, so a later failure is not described by
// a stale entry.
base::Error OpenSSLError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return base::Errorf("{}: {}", what, buf);
}

// Days a fresh certificate is valid; a kept one must still be valid for a day.
constexpr long kValidDays = 825;

// The certificate serves as both issuer and subject of the context, which the "hash" key
// identifier needs, so this must run after the public key is set. The extension is freed here
// because X509_add_ext stores its own copy.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Writes the object into a memory BIO and copies the bytes out; failure gives an empty string,
// which the caller checks.
std::string ToPem(bool (*write)(BIO*, void*), void* object) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get(), object)) return "";
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio.get(), &mem);
  return std::string(mem->data, mem->length);
}

// The pair in `files` parses, matches and stays valid for at least another day.
bool UsablePair(const TlsFiles& files) {
  // Any read, parse or match failure means the pair is not usable, so a broken pair is replaced
  // rather than reported.
  auto cert_pem = base::ReadFile(files.cert_path);
  auto key_pem = base::ReadFile(files.key_path);
  if (!cert_pem || !key_pem) return false;
  BioPtr cb(BIO_new_mem_buf(cert_pem->data(), static_cast<int>(cert_pem->size())));
  BioPtr kb(BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size())));
  X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  PKeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  // Failed PEM reads leave errors queued; clearing them keeps OpenSSLError from reporting them
  // later.
  ERR_clear_error();
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) return false;
  // notAfter must be later than now plus 86400 s, so a certificate that expires within a day is
  // replaced.
  time_t tomorrow = time(nullptr) + 86400;
  const bool ok = X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) > 0;
  ERR_clear_error();
  return ok;
}

}  // namespace

base::Result<TlsFiles> EnsureSelfSignedCert(const std::string& dir) {
  TlsFiles files{base::JoinPath(dir, "cert.pem"), base::JoinPath(dir, "key.pem")};
  // A kept pair is returned untouched, so its files and modes stay as they are.
  if (UsablePair(files)) return files;
  if (auto r = base::MkdirAll(dir, 0755); !r) return base::Fail(r.error());

  // P-256 keys are quick to make and every client here (curl, git, proxytunnel) takes them.
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return base::Fail(OpenSSLError("generate key"));

  X509Ptr cert(X509_new());
  if (!cert) return base::Fail(OpenSSLError("new certificate"));
  // Version value 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER* sn = X509_get_serialNumber(cert.get());
  // 120 random bits keep the serial non-negative and within the 20-byte limit, and a new
  // certificate almost surely differs from the last.
  BIGNUM* bn = BN_new();
  if (bn == nullptr || BN_rand(bn, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 || BN_to_ASN1_INTEGER(bn, sn) == nullptr) {
    BN_free(bn);
    return base::Fail(OpenSSLError("serial number"));
  }
  BN_free(bn);
  // Valid from an hour ago, so a client whose clock runs up to an hour behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 86400L);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tavro local platform"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  // Trusted directly as its own authority by curl, git (GnuTLS) and OpenSSL clients.
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1")) {
    return base::Fail(OpenSSLError("certificate extensions"));
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return base::Fail(OpenSSLError("sign certificate"));

  const std::string cert_pem = ToPem([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)) == 1; }, cert.get());
  const std::string key_pem = ToPem(
      [](BIO* b, void* o) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr, nullptr) == 1;
      },
      key.get());
  // ToPem signals failure with an empty string.
  if (cert_pem.empty() || key_pem.empty()) return base::Fail(OpenSSLError("encode PEM"));
  // The key first: a certificate on disk always has its key beside it.
  (void)base::RemoveFile(files.key_path);
  if (auto r = base::WriteFileAtomic(files.key_path, key_pem, 0600); !r) return base::Fail(r.error());
  // If this write fails, the new key stays without its certificate, and the next call makes a
  // fresh pair because UsablePair needs both files.
  if (auto r = base::WriteFileAtomic(files.cert_path, cert_pem, 0644); !r) return base::Fail(r.error());
  return files;
}

}  // namespace tavro::local_platform
