#pragma once

// Message templates with "{}" placeholders, filled in order. g++ 12 has no
// <format>; our messages only ever need plain substitution.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace wl {

namespace detail {
inline void append_arg(std::string& out, std::string_view s) {
  out.append(s);
}
inline void append_arg(std::string& out, const std::string& s) {
  out.append(s);
}
inline void append_arg(std::string& out, const char* s) {
  out.append(s);
}
inline void append_arg(std::string& out, char c) {
  out.push_back(c);
}
template <class N, class = std::enable_if_t<std::is_integral_v<N> && !std::is_same_v<N, char> &&
                                            !std::is_same_v<N, bool>>>
void append_arg(std::string& out, N n) {
  out.append(std::to_string(n));
}

inline void format_rest(std::string& out, std::string_view pattern) {
  out.append(pattern);
}

template <class A, class... Rest>
void format_rest(std::string& out, std::string_view pattern, const A& a, const Rest&... rest) {
  auto pos = pattern.find("{}");
  if (pos == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  out.append(pattern.substr(0, pos));
  append_arg(out, a);
  format_rest(out, pattern.substr(pos + 2), rest...);
}
}  // namespace detail

// format("Could not save settings: {}", err) -> "Could not save settings: ..."
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  detail::format_rest(out, pattern, args...);
  return out;
}

// Decimal with at least two digits ("05").
inline std::string pad2(std::uint64_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace wl
