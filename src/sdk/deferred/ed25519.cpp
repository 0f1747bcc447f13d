// Part of the deferred module (tavro-deferred.so); the program reaches it through
// forwarders.cpp.
#include "sdk/deferred/ed25519.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string_view>

namespace tavro::sdk::deferred {
namespace {

// Reports the oldest error on this thread's OpenSSL error queue, or "unknown error" when the queue
// is empty. It then clears the queue so leftover entries are not blamed on a later failure.
base::Error OpenSSLError(std::string_view what) {
  const unsigned long code = ::ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ::ERR_error_string_n(code, text, sizeof text);
  ::ERR_clear_error();
  return base::Errorf("{}: {}", what, text);
}

}  // namespace

// The unique_ptr frees the key on every return. Each raw export must report exactly 32 bytes, or
// the call fails instead of leaving part of an array unset.
base::Result<void> GenerateEd25519(Ed25519Bytes& seed, Ed25519Bytes& public_key) {
  std::unique_ptr<EVP_PKEY, decltype(&::EVP_PKEY_free)> pkey(::EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                              &::EVP_PKEY_free);
  if (!pkey) return base::Fail(OpenSSLError("generate Ed25519 key"));
  std::size_t seed_len = seed.size();
  std::size_t pub_len = public_key.size();
  if (::EVP_PKEY_get_raw_private_key(pkey.get(), seed.data(), &seed_len) != 1 || seed_len != seed.size()) {
    return base::Fail(OpenSSLError("read Ed25519 private key"));
  }
  if (::EVP_PKEY_get_raw_public_key(pkey.get(), public_key.data(), &pub_len) != 1 || pub_len != public_key.size()) {
    return base::Fail(OpenSSLError("read Ed25519 public key"));
  }
  return {};
}

}  // namespace tavro::sdk::deferred
