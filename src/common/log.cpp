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
}  // namespace

void set_level(Level level) {
  g_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level level() {
  return static_cast<Level>(g_level.load(std::memory_order_relaxed));
}

bool enabled(Level lv) {
  return static_cast<int>(lv) <= g_level.load(std::memory_order_relaxed);
}

void write(Level lv, std::string_view target, std::string_view message) {
  if (!enabled(lv)) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm utc{};
  gmtime_r(&ts.tv_sec, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string line;
  line.reserve(message.size() + target.size() + 40);
  line.append("[").append(stamp).append(" ").append(level_name(lv)).append(" ");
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

}  // namespace wl::log
