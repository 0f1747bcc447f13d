#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavro::cli {

// An Ed25519 key pair. The secret seed is wiped when the value goes.
class Ed25519Key {
 public:
  using Bytes = std::array<std::uint8_t, 32>;

  // A new key from the system's secure random source (through OpenSSL).
  static base::Result<Ed25519Key> Generate();

  Ed25519Key(const Ed25519Key&) = default;
  Ed25519Key& operator=(const Ed25519Key&) = default;
  ~Ed25519Key();

  const Bytes& Seed() const { return seed_; }
  const Bytes& PublicKey() const { return public_; }

 private:
  Ed25519Key() = default;
  Bytes seed_{};
  Bytes public_{};
};

// The authorized-keys form of the public key: "ssh-ed25519 <base64 blob>", no comment.
std::string AuthorizedKey(const Ed25519Key& key);

// The private key in the OpenSSH private-key format ("openssh-key-v1", no cipher, no
// passphrase, carrying `comment`), PEM-armoured as "OPENSSH PRIVATE KEY" with 70-column
// base64 lines.
base::Result<std::string> MarshalOpenSSHPrivateKey(const Ed25519Key& key, std::string_view comment);

}  // namespace tavro::cli
