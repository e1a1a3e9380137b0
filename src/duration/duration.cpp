#include "duration/duration.h"

#include <utf8proc.h>

#include <array>
#include <limits>

#include "common/text.h"
#include "common/utf8.h"

namespace wl::duration {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::string_view kInvalid =
    "Invalid duration '{}'. Use 30m, 2h, 1h30m, 45 (minutes) or forever.";
constexpr std::string_view kZero = "Duration must be longer than zero: {}";

constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kNanos = 1'000'000'000;
// Any sum at or above this is out of range; checking against it early keeps
// every intermediate value far inside 128 bits.
constexpr Wide kTooLargeNanos = static_cast<Wide>(kMaxSeconds + 1) * kNanos;

constexpr std::array<std::string_view, 6> kNoLimitWords = {"inf",      "∞",        "forever",
                                                           "infinite", "infinity", "indefinite"};

struct UnitWord {
  std::string_view word;
  std::uint64_t nanos;
};

constexpr UnitWord kUnits[] = {
    {"ns", 1},
    {"nsec", 1},
    {"nanos", 1},
    {"us", 1'000},
    {"µs", 1'000},
    {"usec", 1'000},
    {"ms", 1'000'000},
    {"msec", 1'000'000},
    {"millis", 1'000'000},
    {"s", kNanos},
    {"sec", kNanos},
    {"secs", kNanos},
    {"second", kNanos},
    {"seconds", kNanos},
    {"m", 60 * kNanos},
    {"min", 60 * kNanos},
    {"mins", 60 * kNanos},
    {"minute", 60 * kNanos},
    {"minutes", 60 * kNanos},
    {"h", 3600 * kNanos},
    {"hr", 3600 * kNanos},
    {"hrs", 3600 * kNanos},
    {"hour", 3600 * kNanos},
    {"hours", 3600 * kNanos},
    {"d", 86400 * kNanos},
    {"day", 86400 * kNanos},
    {"days", 86400 * kNanos},
    {"w", 604800 * kNanos},
    {"wk", 604800 * kNanos},
    {"wks", 604800 * kNanos},
    {"week", 604800 * kNanos},
    {"weeks", 604800 * kNanos},
    {"month", 2630016 * kNanos},
    {"months", 2630016 * kNanos},
    {"y", 31557600 * kNanos},
    {"yr", 31557600 * kNanos},
    {"yrs", 31557600 * kNanos},
    {"year", 31557600 * kNanos},
    {"years", 31557600 * kNanos},
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Unicode's full lower-case mapping, without language rules. It equals the
// simple per-character mapping except for U+0130, which becomes "i" and a
// combining dot; case folding would be wrong here (it turns µ into μ and ſ
// into s). Broken sequences are kept as they are.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    if (!d.valid) {
      out.append(text.substr(i, d.length));
    } else if (d.code_point == U'\u0130') {
      out.append("i\u0307");
    } else {
      const auto cp = static_cast<utf8proc_int32_t>(d.code_point);
      utf8::append(out, static_cast<char32_t>(utf8proc_tolower(cp)));
    }
    i += d.length;
  }
  return out;
}

std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const utf8::Decoded d = utf8::decode(text, i);
    if (!d.valid || !utf8::is_white_space(d.code_point)) break;
    i += d.length;
  }
  return i;
}

std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

const UnitWord* find_unit(std::string_view word) {
  for (const auto& unit : kUnits) {
    if (unit.word == word) return &unit;
  }
  return nullptr;
}

// One item, digits before and after the point times the unit, in
// nanoseconds. nullopt when the value is out of range or not a whole number of
// nanoseconds.
std::optional<Wide> item_nanos(std::string_view whole, std::string_view fraction,
                               std::uint64_t unit_nanos) {
  Wide value = 0;
  for (char c : whole) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value >= kTooLargeNanos) return std::nullopt;
  }
  value *= unit_nanos;

  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // In nanoseconds no unit holds more than 2^16 or 5^11, and a fraction
  // without trailing zeros is odd or not a multiple of 5, so one of more than
  // 16 digits never comes out whole. The bound keeps the product in range.
  if (fraction.size() > 18) return std::nullopt;
  Wide numerator = 0, denominator = 1;
  for (char c : fraction) {
    numerator = numerator * 10 + static_cast<unsigned>(c - '0');
    denominator *= 10;
  }
  numerator *= unit_nanos;
  if (numerator % denominator != 0) return std::nullopt;
  return value + numerator / denominator;
}

// The unit grammar: items of a number, optional white space and a unit word,
// directly after each other or apart by white space. The sum in nanoseconds,
// or nullopt for anything that does not parse or is out of range.
std::optional<Wide> parse_items(std::string_view text) {
  Wide total = 0;
  bool any = false;
  std::size_t i = skip_white_space(text, 0);
  while (i < text.size()) {
    const std::size_t whole_begin = i;
    i = skip_digits(text, i);
    if (i == whole_begin) return std::nullopt;
    const std::string_view whole = text.substr(whole_begin, i - whole_begin);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
      const std::size_t fraction_begin = ++i;
      i = skip_digits(text, i);
      if (i == fraction_begin) return std::nullopt;
      fraction = text.substr(fraction_begin, i - fraction_begin);
    }

    i = skip_white_space(text, i);
    const std::size_t word_begin = i;
    while (i < text.size()) {
      const utf8::Decoded d = utf8::decode(text, i);
      if (d.valid && (is_digit(text[i]) || utf8::is_white_space(d.code_point))) break;
      i += d.length;
    }
    const UnitWord* unit = find_unit(text.substr(word_begin, i - word_begin));
    if (!unit) return std::nullopt;

    const auto nanos = item_nanos(whole, fraction, unit->nanos);
    if (!nanos) return std::nullopt;
    total += *nanos;
    if (total >= kTooLargeNanos) return std::nullopt;
    any = true;
    i = skip_white_space(text, i);
  }
  if (!any) return std::nullopt;
  return total;
}

// "+45", "045": minutes. nullopt when the text is not of that form or the
// number does not fit in 64 bits.
std::optional<std::uint64_t> bare_minutes(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || skip_digits(text, 0) != text.size()) return std::nullopt;
  std::uint64_t minutes = 0;
  for (char c : text) {
    if (__builtin_mul_overflow(minutes, 10u, &minutes) ||
        __builtin_add_overflow(minutes, static_cast<unsigned>(c - '0'), &minutes))
      return std::nullopt;
  }
  return minutes;
}

}  // namespace

Result<std::optional<std::uint32_t>> parse_length(std::string_view text) {
  const std::string_view typed = utf8::trim_white_space(text);
  const std::string shown = utf8::lossy(typed);
  const std::string folded = lower(typed);
  if (folded.empty()) return fail("Duration is empty.");
  for (auto word : kNoLimitWords) {
    if (folded == word) return std::optional<std::uint32_t>();
  }

  Wide seconds = 0;
  if (const auto minutes = bare_minutes(folded)) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(*minutes, 60u, &product)) return fail(format(kInvalid, shown));
    seconds = product;
  } else {
    const auto nanos = parse_items(folded);
    if (!nanos) return fail(format(kInvalid, shown));
    seconds = *nanos / kNanos;
  }

  if (seconds > kMaxSeconds) return fail(format(kInvalid, shown));
  if (seconds == 0) return fail(format(kZero, shown));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(seconds));
}

std::string format_ran(std::uint32_t seconds) {
  if (seconds >= 3600) return format("{}h {}m", seconds / 3600, pad2(seconds % 3600 / 60));
  if (seconds >= 60) {
    if (seconds % 60 == 0) return format("{}m", seconds / 60);
    return format("{}m {}s", seconds / 60, seconds % 60);
  }
  return format("{}s", seconds);
}

std::string clock_text(std::uint32_t seconds, ClockForm form) {
  const std::uint32_t hours = seconds / 3600;
  const std::uint32_t minutes = seconds % 3600 / 60;
  const std::uint32_t secs = seconds % 60;
  if (form == ClockForm::Long || seconds >= 3600)
    return format("{}:{}:{}", hours, pad2(minutes), pad2(secs));
  return format("{}:{}", minutes, pad2(secs));
}

std::string format_length_words(std::uint64_t seconds) {
  if (seconds == 0) return "0s";
  struct Part {
    std::uint64_t length;
    std::string_view name;
    bool plural;
  };
  constexpr Part kParts[] = {
      {31557600, "year", true}, {2630016, "month", true}, {86400, "day", true},
      {3600, "h", false},       {60, "m", false},         {1, "s", false},
  };
  std::string out;
  for (const auto& part : kParts) {
    const std::uint64_t count = seconds / part.length;
    seconds %= part.length;
    if (count == 0) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(std::to_string(count)).append(part.name);
    if (part.plural && count > 1) out.push_back('s');
  }
  return out;
}

}  // namespace wl::duration
