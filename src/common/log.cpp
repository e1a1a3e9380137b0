/*
 * Writes log lines to standard error, filtered against one atomic level that all threads share.
 * write builds a heap string and escapes line breaks; write_signal_safe fills a fixed stack buffer
 * and turns them into spaces, so it allocates nothing. Both stamp each line with a UTC time
 * computed by hand from the clock.
 */
#include "common/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>

#include "common/fd.h"

namespace wl::log {

namespace {
std::atomic<int> g_level{static_cast<int>(Level::Info)};

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
  }
  return "?";
}

// The time as "2026-01-31T23:59:59Z", from the clock alone: gmtime_r may
// take a lock, which the child of a process with threads must not.
struct Stamp {
  // The 20 bytes of "YYYY-MM-DDTHH:MM:SSZ" plus the terminator fit in 24; a year past 9999 keeps
  // only its last four digits.
  char text[24];
  operator std::string_view() const { return text; }
};

Stamp stamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const long long seconds = ts.tv_sec;
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Before 1970 the remainder is negative; borrowing a day keeps the time of day within 0..86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
  days += 719468;
  // Counts from 1 March of year 0 in 400-year eras of 146097 days, so each leap day ends its year;
  // 1970-01-01 becomes era 4, doe 135080, yoe 369, doy 306, mp 10, day 1.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which belong to the
  // following year.
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  Stamp out{};
  char* p = out.text;
  auto digits = [&](long long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    p += width;
  };
  auto put = [&](char c) { *p++ = c; };
  digits(year, 4);
  put('-');
  digits(month, 2);
  put('-');
  digits(day, 2);
  put('T');
  digits(rest / 3600, 2);
  put(':');
  digits(rest / 60 % 60, 2);
  put(':');
  digits(rest % 60, 2);
  put('Z');
  *p = '\0';
  return out;
}
}  // namespace

void set_level(Level level) {
  g_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level level() {
  return static_cast<Level>(g_level.load(std::memory_order_relaxed));
}

bool enabled(Level lv) {
  // A lower value is more severe: at Info (3), Error, Warn and Info pass and Debug (4) is dropped.
  return static_cast<int>(lv) <= g_level.load(std::memory_order_relaxed);
}

void write(Level lv, std::string_view target, std::string_view message) {
  if (!enabled(lv)) return;
  std::string line;
  line.reserve(message.size() + target.size() + 40);
  line.append("[").append(stamp()).append(" ").append(level_name(lv)).append(" ");
  line.append(target).append("] ");
  // One event, one line: embedded line breaks would split it.
  for (char c : message) {
    if (c == '\n')
      line.append("\\n");
    else if (c == '\r')
      line.append("\\r");
    else
      line.push_back(c);
  }
  line.push_back('\n');
  // Nowhere to report a failure to.
  (void)write_all(STDERR_FILENO, line);
}

void write_signal_safe(Level lv, std::string_view target,
                       std::initializer_list<std::string_view> parts) {
  if (!enabled(lv)) return;
  char line[2048];
  std::size_t n = 0;
  auto add = [&](std::string_view text) {
    for (char c : text) {
      // Stops once only the line break's byte would remain, so a long message is cut off rather
      // than overflowing the buffer.
      if (n + 2 >= sizeof line) return;  // room for the line break
      line[n++] = c == '\n' || c == '\r' ? ' ' : c;
    }
  };
  add("[");
  add(stamp());
  add(" ");
  add(level_name(lv));
  add(" ");
  add(target);
  add("] ");
  for (auto part : parts) add(part);
  line[n++] = '\n';
  // Goes on after short writes and EINTR; any error or a zero-byte write abandons the rest of the
  // line.
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(STDERR_FILENO, line + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace wl::log
