#include "lib/monitor.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "lib/dispatch.h"
#include "power/power.h"
#include "shell/notify.h"

namespace wl::lib {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(250);
constexpr std::uint32_t kBatteryEvery = 20;
}  // namespace

std::optional<Snapshot> monitor_pass(App& app, std::uint32_t pass,
                                     const std::optional<controller::Status>& last_pushed) {
  enum class End { None, TimeUp, OnBattery } end = End::None;
  std::unique_lock lock(app.mutex);
  auto& ctl = app.ctl;
  const bool stop_on_battery = ctl.settings().stop_on_battery;
  if (stop_on_battery && ctl.session() && pass % kBatteryEvery == 0)
    ctl.set_on_battery_cached(power::on_battery());
  if (const auto& session = ctl.session()) {
    if (session->ends_at && std::chrono::system_clock::now() >= *session->ends_at)
      end = End::TimeUp;
    else if (stop_on_battery && ctl.on_battery_cached())
      end = End::OnBattery;
  }
  // Ending drops the session's inhibitors; held commands stay registered.
  if (end != End::None) ctl.end_session();
  Snapshot s{ctl.status(), app.stamp(lock)};
  lock.unlock();

  if (end != End::None && s.status.settings.notify_on_end) {
    if (end == End::OnBattery)
      shell::notify("Stopped: on battery", "Plug in or turn off \"Stop on battery\".");
    else
      shell::notify("Time's up", still_awake(s.status));
  }
  if (last_pushed && *last_pushed == s.status) return std::nullopt;
  return s;
}

void start_monitor(App& app) {
  try {
    std::thread([&app] {
      std::optional<controller::Status> last_pushed;
      std::uint32_t pass = 0;
      for (;;) {
        std::this_thread::sleep_for(kInterval);
        try {
          if (auto push = monitor_pass(app, ++pass, last_pushed)) {
            fan_out(*push);
            last_pushed = std::move(push->status);
          }
          // With nothing on, no pass can end or change anything: sleep until
          // the controller changes instead of waking four times a second.
          if (last_pushed && !last_pushed->active) {
            std::unique_lock lock(app.mutex);
            if (!app.ctl.status().active) app.wait_for_change(lock);
          }
        } catch (const std::exception& e) {
          log::error("wakelantern_lib", std::string("status monitor: ") + e.what());
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    log::error("wakelantern_lib", std::string("Could not start the status monitor: ") + e.what());
  }
}

}  // namespace wl::lib
