// minisign signatures, checked with libsodium: the release public key, and the check of a downloaded
// package against it (the signature itself, the key id, and the global signature over the trusted comment).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnwick::updates::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};  // Ed25519
};

// The key in the form the application context carries it: the Base64 text of a whole minisign
// public-key file (its untrusted comment line and its key line).
Result<PublicKey> decode_public_key(std::string_view base64_key_file);

// The trusted comment of the Base64 text of a whole .minisig file, once the signature is known to come from
// this very key (same key id) and the global signature covers the signature and this comment. The package
// itself is not needed for this: what the comment says can be checked before anything is downloaded.
Result<std::string> trusted_comment(const PublicKey& key, std::string_view base64_signature_file);

// Checks `data` against the Base64 text of a whole .minisig file and returns its trusted comment. Both
// signature forms are accepted: "Ed" signs the data itself, "ED" (minisign's default) signs its BLAKE2b-512
// hash. Everything trusted_comment checks is checked too, so a trusted comment cannot be swapped either.
Result<std::string> verify(const PublicKey& key, std::span<const unsigned char> data,
                           std::string_view base64_signature_file);

}  // namespace tarnwick::updates::minisign
