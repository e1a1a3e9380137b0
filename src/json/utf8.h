#pragma once

// UTF-8 checks shared by the reader (strings must be valid) and the writer
// (whatever it is given, it writes valid UTF-8).

#include <cstddef>
#include <string>
#include <string_view>

namespace wl::json {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view text);

// Length of the well-formed sequence at the start of `text`, or 0 when it
// starts with an ill-formed one; then `*bad` is the length of its maximal
// ill-formed part (at least 1), which a lossy reader replaces by one U+FFFD.
std::size_t utf8_sequence(std::string_view text, std::size_t* bad);

// Appends the UTF-8 encoding of a code point (below 0x110000, no surrogate).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace wl::json
