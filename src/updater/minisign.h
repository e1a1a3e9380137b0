#pragma once

// Minisign public keys and signatures, checked with libsodium: Ed25519 over
// the BLAKE2b-512 hash of the data ("ED", what minisign makes by default) or
// over the data itself (the legacy "Ed"), plus the global signature that
// binds the trusted comment to the signature.
//
// Errors are one-line diagnostics for the log.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace wl::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

// A public-key file: "untrusted comment: ..." and the Base64 key line.
Result<PublicKey> parse_public_key(std::string_view file_text);

// The same, given as the standard Base64 of the whole file (how the program
// carries its key).
Result<PublicKey> parse_public_key_base64(std::string_view base64);

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A signature file: untrusted comment, signature line, trusted comment,
// global signature line.
Result<Signature> parse_signature(std::string_view file_text);

// Checks `data` against the signature file's text: the key id, the
// signature and the global signature. Gives the trusted comment, which only
// now can be believed.
Result<std::string> verify(const PublicKey& key, std::string_view signature_text,
                           std::string_view data);

}  // namespace wl::updater
