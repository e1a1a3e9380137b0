#include "controller/controller.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace wl::controller {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint32_t kMaxSeconds = std::numeric_limits<std::uint32_t>::max();

WallTime system_now() {
  return std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now());
}

// Nanoseconds from `from` to `to`, clamped instead of overflowing: a clock
// set far back against an end far ahead must not wrap around.
std::int64_t nanos_between(WallTime from, WallTime to) {
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(),
                             &diff)) {
    return to > from ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
  }
  return diff;
}

// Ends beyond the clock type's range (about the year 2262) stay at its end;
// every count shown is capped far below that anyway.
WallTime plus_seconds(WallTime t, std::uint32_t seconds) {
  const std::int64_t add = static_cast<std::int64_t>(seconds) * kNanosPerSecond;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), add, &sum)) return WallTime::max();
  return WallTime(WallTime::duration(sum));
}

std::uint32_t capped(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  return seconds >= kMaxSeconds ? kMaxSeconds : static_cast<std::uint32_t>(seconds);
}

// Whole seconds from `from` to `to`, rounded down; 0 when the clock went back.
std::uint32_t elapsed_seconds(WallTime from, WallTime to) {
  return capped(nanos_between(from, to) / kNanosPerSecond);
}

// Whole seconds from `now` to `end`, any fraction counting as a whole one.
std::uint32_t remaining_seconds(WallTime now, WallTime end) {
  const std::int64_t nanos = nanos_between(now, end);
  if (nanos <= 0) return 0;
  return capped(nanos / kNanosPerSecond + (nanos % kNanosPerSecond != 0 ? 1 : 0));
}

// Whole seconds since the Unix epoch, rounded down; 0 before 1970.
std::uint64_t unix_seconds(WallTime t) {
  const std::int64_t nanos = t.time_since_epoch().count();
  if (nanos < 0) return 0;
  return static_cast<std::uint64_t>(nanos / kNanosPerSecond);
}

}  // namespace

Controller::Controller(Settings settings, WallClock clock)
    : settings_(std::move(settings)), clock_(clock ? std::move(clock) : WallClock(system_now)) {}

Result<void> Controller::start(std::optional<std::uint32_t> seconds) {
  if (seconds && *seconds == 0) return fail("Duration must be longer than zero.");
  if (settings_.stop_on_battery && on_battery_cached_)
    return fail("On battery power. Turn off \"Stop on battery\" or plug in.");

  auto handle = awake::Awake::create(settings_.keep_display_awake, std::string(kSessionReason));
  if (!handle) return fail(std::move(handle).error());

  std::optional<WallTime> ends_at;
  if (seconds) ends_at = plus_seconds(now(), *seconds);
  // Only now that the new handle holds may the old one let go.
  session_.reset();
  session_.emplace(Session{std::move(*handle), seconds, ends_at});
  return ok();
}

Result<void> Controller::extend(std::uint32_t seconds) {
  if (seconds == 0) return fail("Extend by more than zero.");
  if (!session_) return start(seconds);
  if (!session_->ends_at || !session_->total_seconds) return fail("Already on with no time limit.");

  // An end that has passed, but whose session the monitor has not ended yet,
  // counts from now.
  const WallTime from = std::max(now(), *session_->ends_at);
  session_->ends_at = plus_seconds(from, seconds);
  const std::uint64_t total = std::uint64_t{*session_->total_seconds} + seconds;
  session_->total_seconds = total >= kMaxSeconds ? kMaxSeconds : static_cast<std::uint32_t>(total);
  return ok();
}

bool Controller::turn_off() {
  const bool had_session = end_session();
  std::vector<Held> held = std::exchange(held_, {});
  for (Held& entry : held) {
    try {
      if (entry.release) entry.release();
    } catch (...) {
      // A wrapper that cannot be told is already gone; the others still are.
    }
    entry.release = nullptr;
  }
  return had_session || !held.empty();
}

bool Controller::end_session() {
  if (!session_) return false;
  // Blocks until the worker has released the inhibitors.
  session_.reset();
  return true;
}

void Controller::forget_commands() {
  held_.clear();
}

std::uint32_t Controller::add_command(std::string name, std::string cwd, std::uint32_t pid,
                                      ReleaseCallback release) {
  const std::uint32_t id = next_id_;
  next_id_ = id + 1;  // wraps to 0 after 4294967295
  const WallTime started = now();
  CommandStatus info;
  info.id = id;
  info.name = std::move(name);
  info.cwd = std::move(cwd);
  info.pid = pid;
  info.started_at = unix_seconds(started);
  held_.push_back(Held{std::move(info), started, std::move(release)});
  return id;
}

std::optional<CommandStatus> Controller::remove_command(std::uint32_t id) {
  auto it = std::find_if(held_.begin(), held_.end(),
                         [id](const Held& entry) { return entry.info.id == id; });
  if (it == held_.end()) return std::nullopt;
  Held entry = std::move(*it);
  held_.erase(it);
  CommandStatus removed = std::move(entry.info);
  removed.elapsed_seconds = elapsed_seconds(entry.started, now());
  return removed;  // the callback goes with `entry`, uncalled
}

Status Controller::status() const {
  Status s;
  const WallTime at = now();
  if (session_) {
    s.session = true;
    if (session_->ends_at) {
      s.remaining_seconds = remaining_seconds(at, *session_->ends_at);
      s.total_seconds = session_->total_seconds;
      s.ends_at = unix_seconds(*session_->ends_at);
    } else {
      s.forever = true;
    }
  }
  s.commands.reserve(held_.size());
  for (const Held& entry : held_) {
    CommandStatus c = entry.info;
    c.elapsed_seconds = elapsed_seconds(entry.started, now());
    s.commands.push_back(std::move(c));
  }
  s.active = s.session || !s.commands.empty();
  s.start_at_login = start_at_login_;
  s.settings = settings_;
  return s;
}

}  // namespace wl::controller
