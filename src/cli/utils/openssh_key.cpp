#include "cli/utils/openssh_key.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace tavro::cli {
namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kLineWidth = 70;
// The block size of the "none" cipher; the private section is padded to it.
constexpr std::size_t kBlockSize = 8;

base::Error OpenSSLError(std::string_view what) {
  const unsigned long code = ::ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ::ERR_error_string_n(code, text, sizeof text);
  ::ERR_clear_error();
  return base::Errorf("{}: {}", what, text);
}

// A byte buffer whose content is wiped when it goes: it may hold the secret key.
class SecretBuffer {
 public:
  SecretBuffer() { bytes_.reserve(512); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() {
    if (!bytes_.empty()) ::OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }

  void Uint32(std::uint32_t v) {
    const char be[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                        static_cast<char>(v)};
    Raw({be, sizeof be});
  }
  // An SSH "string": its length as uint32, then the bytes.
  void String(std::string_view s) {
    Uint32(static_cast<std::uint32_t>(s.size()));
    Raw(s);
  }
  void Raw(std::string_view s) {
    Reserve(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  void Byte(std::uint8_t b) {
    const char c = static_cast<char>(b);
    Raw({&c, 1});
  }
  std::size_t Size() const { return bytes_.size(); }
  std::string_view View() const { return {bytes_.data(), bytes_.size()}; }

 private:
  // Growing by reallocation would leave copies of the secret behind in freed memory.
  void Reserve(std::size_t more) {
    if (bytes_.size() + more <= bytes_.capacity()) return;
    std::vector<char> bigger;
    bigger.reserve(2 * (bytes_.size() + more) + 64);
    bigger.assign(bytes_.begin(), bytes_.end());
    if (!bytes_.empty()) ::OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.swap(bigger);
  }
  std::vector<char> bytes_;
};

std::string_view AsChars(const Ed25519Key::Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string PublicBlob(const Ed25519Key& key) {
  SecretBuffer blob;
  blob.String(kKeyType);
  blob.String(AsChars(key.PublicKey()));
  return std::string(blob.View());
}

}  // namespace

Ed25519Key::~Ed25519Key() { ::OPENSSL_cleanse(seed_.data(), seed_.size()); }

base::Result<Ed25519Key> Ed25519Key::Generate() {
  std::unique_ptr<EVP_PKEY, decltype(&::EVP_PKEY_free)> pkey(::EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                              &::EVP_PKEY_free);
  if (!pkey) return base::Fail(OpenSSLError("generate Ed25519 key"));
  Ed25519Key key;
  std::size_t seed_len = key.seed_.size();
  std::size_t pub_len = key.public_.size();
  if (::EVP_PKEY_get_raw_private_key(pkey.get(), key.seed_.data(), &seed_len) != 1 || seed_len != key.seed_.size()) {
    return base::Fail(OpenSSLError("read Ed25519 private key"));
  }
  if (::EVP_PKEY_get_raw_public_key(pkey.get(), key.public_.data(), &pub_len) != 1 || pub_len != key.public_.size()) {
    return base::Fail(OpenSSLError("read Ed25519 public key"));
  }
  return key;
}

std::string AuthorizedKey(const Ed25519Key& key) {
  return std::string(kKeyType) + " " + Base64(PublicBlob(key));
}

base::Result<std::string> MarshalOpenSSHPrivateKey(const Ed25519Key& key, std::string_view comment) {
  // Equal check integers let a reader tell a wrong passphrase from a good one; random
  // ones keep two encodings of the same key from looking alike.
  std::uint32_t check = 0;
  if (::RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) {
    return base::Fail(OpenSSLError("random check value"));
  }

  SecretBuffer secret;
  secret.Uint32(check);
  secret.Uint32(check);
  secret.String(kKeyType);
  secret.String(AsChars(key.PublicKey()));
  // The private key field holds the seed followed by the public key.
  secret.Uint32(static_cast<std::uint32_t>(key.Seed().size() + key.PublicKey().size()));
  secret.Raw(AsChars(key.Seed()));
  secret.Raw(AsChars(key.PublicKey()));
  secret.String(comment);
  for (std::uint8_t pad = 1; secret.Size() % kBlockSize != 0; ++pad) secret.Byte(pad);

  SecretBuffer whole;
  whole.Raw(kMagic);
  whole.String("none");  // cipher
  whole.String("none");  // key derivation
  whole.String("");      // key derivation options
  whole.Uint32(1);       // number of keys
  whole.String(PublicBlob(key));
  whole.String(secret.View());

  std::string encoded = Base64(whole.View());
  std::string pem;
  pem.reserve(encoded.size() + encoded.size() / kLineWidth + 80);
  pem += "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < encoded.size(); at += kLineWidth) {
    pem.append(encoded, at, kLineWidth);
    pem += '\n';
  }
  pem += "-----END OPENSSH PRIVATE KEY-----\n";
  ::OPENSSL_cleanse(encoded.data(), encoded.size());
  return pem;
}

}  // namespace tavro::cli
