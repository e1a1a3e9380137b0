/*
 * Parses minisign public-key and signature files into fixed-size arrays and verifies data with
 * libsodium's Ed25519. Both parsers split the text with lines_of, demand an exact line count and
 * comment prefixes, and decode each Base64 line to an exact byte count. Fixed offsets in those
 * bytes hold the algorithm tag, the key id and the key or signature. verify then checks the key
 * id, the data signature and the global signature, in that order.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace wl::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // Safe to call from several threads and more than once.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a small text file: "\n" or "\r\n" ends a line, and one final
// line end is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Standard Base64 that decodes to exactly `size` bytes, with nothing left
// over.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text, std::size_t size) {
  if (!sodium_ready()) return std::nullopt;
  // There is one spare byte. Input that decodes to more than size bytes either overflows the
  // buffer, so the call fails, or leaves len above size; both give nullopt.
  std::vector<std::uint8_t> out(size + 1);
  std::size_t len = 0;
  const char* end = nullptr;
  // end must reach the end of the text, so trailing characters are refused rather than silently
  // skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != size)
    return std::nullopt;
  out.resize(size);
  return out;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail("the public key is not a minisign public-key file");
  // The 42 bytes are the two-byte algorithm tag, the 8-byte key id at offset 2 and the 32-byte key
  // at offset 10.
  const auto bytes = base64(lines[1], 42);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("the public key line is not an Ed25519 minisign key");
  PublicKey key;
  copy_to(key.id, bytes->data() + 2);
  copy_to(key.key, bytes->data() + 10);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view text) {
  if (!sodium_ready()) return fail("the signature library cannot start");
  std::string file(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Base64 decodes to fewer bytes than it has characters, so a buffer of text.size() bytes always
  // suffices; it is trimmed to len below.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("the public key is not Base64");
  file.resize(len);
  return parse_public_key(file);
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature file");
  // The 74 bytes are the algorithm tag, the 8-byte key id at offset 2 and the 64-byte signature at
  // offset 10; the global signature line is the bare 64 bytes.
  const auto sig = base64(lines[1], 74);
  const auto global = base64(lines[3], 64);
  if (!sig || !global) return fail("the signature is not a minisign signature file");
  Signature s;
  if ((*sig)[0] != 'E') return fail("the signature uses an unknown algorithm");
  // The second tag byte decides whether verify hashes the data first ("ED") or checks the
  // signature over the data itself ("Ed").
  if ((*sig)[1] == 'D') {
    s.prehashed = true;
  } else if ((*sig)[1] == 'd') {
    s.prehashed = false;
  } else {
    return fail("the signature uses an unknown algorithm");
  }
  copy_to(s.key_id, sig->data() + 2);
  copy_to(s.signature, sig->data() + 10);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(s.global_signature, global->data());
  return s;
}

Result<std::string> verify(const PublicKey& key, std::string_view signature_text,
                           std::string_view data) {
  if (!sodium_ready()) return fail("the signature library cannot start");
  auto parsed = parse_signature(signature_text);
  if (!parsed) return fail(std::move(parsed).error());
  const Signature& s = *parsed;
  // This is compared before any cryptography, so a package signed with another key gets its own
  // message.
  if (s.key_id != key.id) return fail("the package was signed with another key");

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  bool valid;
  if (s.prehashed) {
    // The hash takes the full crypto_generichash_BYTES_MAX length, and those 64 bytes are the
    // signed message.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    if (crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0) != 0)
      return fail("the package cannot be hashed");
    valid = crypto_sign_verify_detached(s.signature.data(), hash, sizeof hash, key.key.data()) == 0;
  } else {
    valid =
        crypto_sign_verify_detached(s.signature.data(), bytes, data.size(), key.key.data()) == 0;
  }
  if (!valid) return fail("the package does not match its signature");

  // The global signature covers the signature and the trusted comment
  // together, so neither can be swapped for another.
  std::string signed_comment(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  signed_comment += s.trusted_comment;
  if (crypto_sign_verify_detached(s.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return fail("the trusted comment does not match its signature");
  return s.trusted_comment;
}

}  // namespace wl::updater
