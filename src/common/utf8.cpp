/*
 * Decodes UTF-8 one sequence at a time, with strict ranges for the second byte, and builds
 * validation, lossy repair, white-space trimming and boundary-safe truncation on that single step;
 * append encodes a code point back into bytes.
 */
#include "common/utf8.h"

#include <cstdint>

namespace wl::utf8 {

Decoded decode(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need = 0;
  char32_t cp = 0;
  // The second byte's range depends on the lead: this rules out overlong
  // forms, surrogates and code points above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k, ++len) {
    // Running out of text partway through a sequence counts as ill-formed, and `len` is the number
    // of bytes seen so far, which is the maximal subpart.
    if (pos + len >= text.size()) return {0, len, false};
    const std::uint8_t b = byte(pos + len);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    // For example, E0 80 fails at the second byte because E0 needs A0 to BF, so the length is 1,
    // and the 80 then decodes on its own as another invalid byte.
    if (b < min || b > max) return {0, len, false};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, len, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text, i);
    if (d.valid)
      out.append(text.substr(i, d.length));
    else
      append(out, U'\uFFFD');
    i += d.length;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    // Four bytes cover code points from U+10000 up; for example, U+1F600 gives F0 9F 98 80.
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // The run from U+2000 to U+200A covers the remaining spaces.
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  // `begin` stays at text.size() until the first non-space, and `end` follows the last one, so
  // text that is all space leaves begin >= end and gives an empty view.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text, i);
    if (!d.valid || !is_white_space(d.code_point)) {
      if (begin == text.size()) begin = i;
      end = i + d.length;
    }
    i += d.length;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

std::string_view truncate(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace wl::utf8
