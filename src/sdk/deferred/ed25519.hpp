#pragma once

#include <array>
#include <cstdint>

#include "base/result.hpp"

namespace tavro::sdk::deferred {

using Ed25519Bytes = std::array<std::uint8_t, 32>;

// A new Ed25519 key pair from the system's secure random source (OpenSSL, in the
// deferred module): the 32-byte private seed and the public key derived from it.
base::Result<void> GenerateEd25519(Ed25519Bytes& seed, Ed25519Bytes& public_key);

}  // namespace tavro::sdk::deferred
