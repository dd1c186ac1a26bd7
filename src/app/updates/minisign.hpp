// minisign signatures, checked with libsodium: the release public key, and the check of a downloaded
// package against it (the signature itself, the key id, and the global signature over the trusted comment).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "engine/error.hpp"

namespace tarnwick::updates::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};  // Ed25519
};

// The key in the form the application context carries it: the Base64 text of a whole minisign
// public-key file (its untrusted comment line and its key line).
Result<PublicKey> decode_public_key(std::string_view base64_key_file);

// Checks `data` against the Base64 text of a whole .minisig file. Both signature forms are accepted:
// "Ed" signs the data itself, "ED" (minisign's default) signs its BLAKE2b-512 hash. The signature must
// come from this very key (same key id), and the global signature must cover the signature and the
// trusted comment, so a trusted comment cannot be swapped either.
Result<void> verify(const PublicKey& key, std::span<const unsigned char> data, std::string_view base64_signature_file);

}  // namespace tarnwick::updates::minisign
