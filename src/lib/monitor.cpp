#include "lib/monitor.h"

#include <chrono>
#include <exception>

#include "common/log.h"
#include "common/thread.h"
#include "lib/dispatch.h"

namespace wl::lib {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(250);
constexpr std::uint32_t kBatteryEvery = 20;
constexpr char kLog[] = "wakelantern_lib";
}  // namespace

void Monitor::pass() {
  enum class End { None, TimeUp, OnBattery } end = End::None;
  const std::uint32_t pass = ++passes_;
  auto observed = app_.observe([&](controller::Controller& ctl) {
    const bool stop_on_battery = ctl.settings().stop_on_battery;
    if (!ctl.session()) return;
    if (stop_on_battery && pass % kBatteryEvery == 0)
      ctl.set_on_battery_cached(app_.desktop.on_battery());
    const auto& ends_at = ctl.session()->ends_at;
    if (ends_at && ctl.now() >= *ends_at)
      end = End::TimeUp;
    else if (stop_on_battery && ctl.on_battery_cached())
      end = End::OnBattery;
    // Ending drops the session's inhibitors; held commands stay registered.
    if (end != End::None) ctl.end_session();
  });
  changes_seen_ = observed.changes;
  const Snapshot& s = observed.snapshot;

  if (end != End::None && s.status.settings.notify_on_end) {
    if (end == End::OnBattery)
      app_.desktop.notify("Stopped: on battery", "Plug in or turn off \"Stop on battery\".");
    else
      app_.desktop.notify("Time's up", still_awake(s.status));
  }
  if (last_pushed_ && *last_pushed_ == s.status) return;
  app_.desktop.push(s);
  last_pushed_ = s.status;
}

void Monitor::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    app_.pause(kInterval, stop);
    if (stop.stop_requested()) return;
    try {
      pass();
      // With nothing on, no pass can end or change anything: sleep until the
      // controller changes instead of waking four times a second. Anything
      // active (a session, or a held command whose run time moves) keeps the
      // passes going.
      if (!last_pushed_->active) app_.wait_while_idle(changes_seen_, stop);
    } catch (const std::exception& e) {
      log::error(kLog, std::string("status monitor: ") + e.what());
    }
  }
}

void start_monitor(App& app) {
  auto started = spawn_detached("status monitor", [&app] { Monitor(app).run({}); });
  if (!started) log::error(kLog, "Could not start the status monitor: " + started.error().text);
}

}  // namespace wl::lib
