#pragma once

// Lengths of time as people type and read them. Nothing here keeps state;
// every function is safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace wl::duration {

// A typed length ("45", "1h30m", "1.5h", "2 days", "forever") as whole
// seconds from 1 to 4294967295, or nullopt for no time limit. The error is the
// message to show.
//
// The text is trimmed of Unicode white space and lower-cased by Unicode's
// full lower-case mapping, whatever the locale. A bare number counts minutes.
// Otherwise the text is a sequence of items, each a decimal number and a unit
// word; items are added exactly and the sum is truncated to whole seconds
// ("1500ms" is 1, "500ms" is zero and refused). An item that does not come to
// a whole number of nanoseconds ("0.5ns", "1.0000000001s") is refused as
// invalid rather than rounded.
Result<std::optional<std::uint32_t>> parse_length(std::string_view text);

// The time a wrapped command ran: "1h 05m", "2m 5s", "1m", "0s".
std::string format_ran(std::uint32_t seconds);

enum class ClockForm {
  Adaptive,  // M:SS below one hour, H:MM:SS from one hour
  Long,      // always H:MM:SS
};

std::string clock_text(std::uint32_t seconds, ClockForm form);

// A default length in words, largest unit first: "1h 30m", "1day", "2days",
// "1year 1month", "0s".
std::string format_length_words(std::uint64_t seconds);

}  // namespace wl::duration
