/*
 * Decodes minisign key and signature files and checks Ed25519 signatures with libsodium. Input is
 * wrapped twice: the whole file is Base64, and inside it the key and signature lines are Base64
 * again. open_signature only takes the file apart and compares key ids; verify then checks the
 * signature over the data and the global signature over the comment, while trusted_comment checks
 * the global one alone. Sizes are tested while decoding, because the later steps read at fixed
 * offsets.
 */
#include "app/updates/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "app/updates/failure.hpp"

namespace tarnwick::updates::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;                 // 64
constexpr std::size_t kKeyLineSize = 2 + 8 + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureLineSize = 2 + 8 + kSignatureSize;        // 74

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Room for each full group of four characters plus a remainder: the 100 characters of a 74-byte
  // signature line give 78 bytes, cut to 74 below.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium stops at the first foreign character and still reports success, so
  // `end` must reach the end of the text. A trailing line break is refused as well.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a key or signature file; a final line break and Windows line ends are tolerated.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. `a\r\nb\n` gives `a` and `b`, with no
  // empty line after the last break.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string key_id_text(std::span<const unsigned char> id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string text;
  char digits[3];
  // Runs from the last byte to the first: 01 23 45 67 89 AB CD EF prints as EFCDAB8967452301.
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    text += digits;
  }
  return text;
}

bool ed25519_ok(std::span<const unsigned char> signature, std::span<const unsigned char> message,
                const PublicKey& key) {
  // libsodium reads 64 signature bytes whatever the span's size, so callers must have checked the
  // length.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_key_file) {
  // sodium_init returns 1 when it already ran, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(fail("libsodium could not be initialised"));
  auto file = base64_decode(base64_key_file);
  if (!file) return std::unexpected(fail("the public key is not Base64"));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(fail("the public key is not a minisign public-key file"));
  auto raw = base64_decode(lines[1]);
  // The size test comes first; the comparison and the copies from offsets 2 and 10 rely on all 42
  // bytes being there.
  if (!raw || raw->size() != kKeyLineSize || std::memcmp(raw->data(), "Ed", 2) != 0)
    return std::unexpected(fail("the public key is not a minisign Ed25519 key"));

  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

namespace {

// A signature file taken apart, its key id already compared with the key's.
struct SignatureFile {
  std::vector<unsigned char> line;  // algorithm (2), key id (8), signature (64)
  // 64 bytes, checked against the signature and the comment together.
  std::vector<unsigned char> global;
  // Text after the prefix; unproven until check_global has passed.
  std::string comment;

  std::span<const unsigned char> algorithm() const { return {line.data(), 2}; }
  std::span<const unsigned char> signature() const { return {line.data() + 10, kSignatureSize}; }
};

Result<SignatureFile> open_signature(const PublicKey& key, std::string_view base64_signature_file) {
  if (sodium_init() < 0) return std::unexpected(fail("libsodium could not be initialised"));
  auto file = base64_decode(base64_signature_file);
  if (!file) return std::unexpected(fail("the signature is not Base64"));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(fail("the signature is not a minisign signature file"));

  auto sig_line = base64_decode(lines[1]);
  if (!sig_line || sig_line->size() != kSignatureLineSize)
    return std::unexpected(fail("the signature line is malformed"));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != kSignatureSize) return std::unexpected(fail("the global signature is malformed"));

  std::span<const unsigned char> key_id(sig_line->data() + 2, 8);
  // A mismatch is caught early to give a clear message; a matching id proves nothing, which is
  // left to the signature checks.
  if (std::memcmp(key_id.data(), key.key_id.data(), key_id.size()) != 0)
    return std::unexpected(fail("the package was signed with another key (key id " + key_id_text(key_id) +
                                ", expected " + key_id_text(key.key_id) + ")"));
  return SignatureFile{std::move(*sig_line), std::move(*global), std::string(lines[2].substr(kTrustedPrefix.size()))};
}

// The global signature covers the signature followed by the trusted comment's text.
Result<void> check_global(const PublicKey& key, const SignatureFile& file) {
  std::span<const unsigned char> signature = file.signature();
  // A 20-byte comment makes 64 + 20 = 84 covered bytes, without the prefix.
  std::vector<unsigned char> covered(signature.begin(), signature.end());
  covered.insert(covered.end(), file.comment.begin(), file.comment.end());
  if (!ed25519_ok(file.global, covered, key)) return std::unexpected(fail("trusted comment verification failed"));
  return {};
}

}  // namespace

Result<std::string> trusted_comment(const PublicKey& key, std::string_view base64_signature_file) {
  auto file = open_signature(key, base64_signature_file);
  if (!file) return std::unexpected(file.error());
  // Shows that the comment belongs to this signature; the package itself is not looked at.
  if (auto global = check_global(key, *file); !global) return std::unexpected(global.error());
  return file->comment;
}

Result<std::string> verify(const PublicKey& key, std::span<const unsigned char> data,
                           std::string_view base64_signature_file) {
  auto file = open_signature(key, base64_signature_file);
  if (!file) return std::unexpected(file.error());

  bool signed_ok = false;
  // `Ed` signs the data itself, `ED` its 64-byte BLAKE2b hash. The two tags differ only in the
  // case of the second letter.
  if (std::memcmp(file->algorithm().data(), "Ed", 2) == 0) {
    signed_ok = ed25519_ok(file->signature(), data, key);
  } else if (std::memcmp(file->algorithm().data(), "ED", 2) == 0) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    signed_ok = ed25519_ok(file->signature(), hash, key);
  } else {
    return std::unexpected(fail("unsupported signature algorithm"));
  }
  if (!signed_ok) return std::unexpected(fail("signature verification failed"));
  // The comment is returned only after both signatures hold.
  if (auto global = check_global(key, *file); !global) return std::unexpected(global.error());
  return file->comment;
}

}  // namespace tarnwick::updates::minisign
