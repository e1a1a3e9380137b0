#pragma once

// Logging: one line per event on standard error, with a level and a target
// (the module path, "wakelantern_lib::ipc"), filtered by one process-wide
// level. The desktop application logs at Info; debug lines are dropped there.
// Safe from any thread; a line is written with one write(2).

#include <initializer_list>
#include <string_view>

namespace wl::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4 };

void set_level(Level level);
Level level();
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

// The same line, its message the `parts` one after another, cut at 2 KiB;
// only async-signal-safe calls, for the child of a process with threads.
void write_signal_safe(Level level, std::string_view target,
                       std::initializer_list<std::string_view> parts);

inline void error(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  write(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  write(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::Debug, target, message);
}

}  // namespace wl::log
