#pragma once

// Small UTF-8 helpers that do not depend on the locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace wl::utf8 {

// One step of decoding at `pos`. An ill-formed sequence yields valid = false
// and the length of its maximal subpart (at least one byte), so that callers
// replace each broken sequence by exactly one U+FFFD, as Unicode recommends.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};
Decoded decode(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

void append(std::string& out, char32_t code_point);

// Unicode's White_Space property.
bool is_white_space(char32_t code_point);

// The text without White_Space characters at either end; broken sequences
// count as text, not as space.
std::string_view trim_white_space(std::string_view text);

// The longest start of `text` of at most `max_bytes` that does not end
// inside a character.
std::string_view truncate(std::string_view text, std::size_t max_bytes);

}  // namespace wl::utf8
