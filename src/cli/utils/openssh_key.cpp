#include "cli/utils/openssh_key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/base64.hpp"
#include "sdk/deferred/ed25519.hpp"

namespace tavro::cli {
namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::size_t kLineWidth = 70;
// The block size of the "none" cipher; the private section is padded to it.
constexpr std::size_t kBlockSize = 8;

// A byte buffer whose content is wiped when it goes: it may hold the secret key.
class SecretBuffer {
 public:
  SecretBuffer() { bytes_.reserve(512); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() {
    if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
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
    if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.swap(bigger);
  }
  std::vector<char> bytes_;
};

std::string_view AsChars(const Ed25519Key::Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Fills `out` from the kernel's secure random source.
base::Result<void> RandomBytes(void* out, std::size_t n) {
  auto* at = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = ::getrandom(at, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrnoError("getrandom", errno));
    }
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

std::string PublicBlob(const Ed25519Key& key) {
  SecretBuffer blob;
  blob.String(kKeyType);
  blob.String(AsChars(key.PublicKey()));
  return std::string(blob.View());
}

}  // namespace

Ed25519Key::~Ed25519Key() { ::explicit_bzero(seed_.data(), seed_.size()); }

base::Result<Ed25519Key> Ed25519Key::Generate() {
  Ed25519Key key;
  if (auto made = sdk::deferred::GenerateEd25519(key.seed_, key.public_); !made) return base::Fail(made.error());
  return key;
}

std::string AuthorizedKey(const Ed25519Key& key) {
  return std::string(kKeyType) + " " + base::Base64Encode(PublicBlob(key));
}

base::Result<std::string> MarshalOpenSSHPrivateKey(const Ed25519Key& key, std::string_view comment) {
  // Equal check integers let a reader tell a wrong passphrase from a good one; random
  // ones keep two encodings of the same key from looking alike.
  std::uint32_t check = 0;
  if (auto r = RandomBytes(&check, sizeof check); !r) {
    return base::FailWrapped(r.error(), "random check value: {}", r.error());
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

  std::string encoded = base::Base64Encode(whole.View());
  std::string pem;
  pem.reserve(encoded.size() + encoded.size() / kLineWidth + 80);
  pem += "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < encoded.size(); at += kLineWidth) {
    pem.append(encoded, at, kLineWidth);
    pem += '\n';
  }
  pem += "-----END OPENSSH PRIVATE KEY-----\n";
  ::explicit_bzero(encoded.data(), encoded.size());
  return pem;
}

}  // namespace tavro::cli
