/*
 * Checks and writes UTF-8: utf8_sequence measures one sequence at the start of a text, narrowing
 * the range of its second byte by its lead byte; is_utf8 walks a whole text with it; and
 * append_utf8 encodes one code point as one to four bytes.
 */
#include "json/utf8.h"

namespace wl::json {

std::size_t utf8_sequence(std::string_view text, std::size_t* bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;

  // Ranges of the second byte by lead byte (Unicode's table of well-formed
  // sequences); later bytes are always 80..BF.
  std::size_t length = 0;
  // For example, lead E0 admits only A0..BF next, ruling out overlong three-byte forms, and ED
  // admits only 80..9F, ruling out surrogates.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    if (bad) *bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A text that ends in the middle of a sequence fails here too, and `*bad` is then the count of
    // bytes before the end.
    bool fits = i < text.size() && byte(i) >= lo && byte(i) <= hi;
    if (!fits) {
      if (bad) *bad = i;
      return 0;
    }
    // Only the second byte has a narrowed range, so the rest get the full 80..BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return length;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence(text.substr(i), nullptr);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  auto put = [&](char32_t v) { out.push_back(static_cast<char>(v)); };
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
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

}  // namespace wl::json
