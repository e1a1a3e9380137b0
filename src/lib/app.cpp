/*
 * Routes every change to the shared controller through apply(), which runs the operation under the
 * lock, counts it and notifies wakeup_ so that the status monitor's wait_while_idle() checks
 * again. observe(), read() and status() read under the same lock, and the updater's record is
 * filled in only after the lock is released.
 */
#include "lib/app.h"

namespace wl::lib {

Result<Snapshot> App::apply(const Operation& op) {
  Snapshot s;
  {
    auto g = state_.lock();
    Result<void> applied = op(g->ctl);
    ++g->changes;
    wakeup_.notify_all();
    if (!applied) return fail(std::move(applied).error());
    s = stamped(*g);
  }
  fill_update(s);
  return s;
}

Result<Snapshot> App::change(const Operation& op) {
  auto s = apply(op);
  if (s) desktop.push(*s);
  return s;
}

controller::Status App::status() {
  controller::Status s = read([](const controller::Controller& ctl) { return ctl.status(); });
  s.update = desktop.update_status();
  return s;
}

App::Observed App::observe(const std::function<void(controller::Controller&)>& step) {
  Observed o;
  {
    auto g = state_.lock();
    step(g->ctl);
    o.snapshot = stamped(*g);
    o.changes = g->changes;
  }
  fill_update(o.snapshot);
  return o;
}

void App::wait_while_idle(std::uint64_t seen, std::stop_token stop) {
  auto g = state_.lock();
  // Comparing the change count with `seen` means a change made between observe() and this wait
  // still ends the wait at once.
  wakeup_.wait(g.native(), stop, [&] { return g->changes != seen || g->ctl.status().active; });
}

void App::pause(std::chrono::milliseconds d, std::stop_token stop) {
  auto g = state_.lock();
  // The predicate never holds, so notifications do not end this sleep; only the timeout or `stop`
  // does.
  wakeup_.wait_for(g.native(), stop, d, [] { return false; });
}

void App::set_channel(ipc::Server channel) {
  std::lock_guard lock(channel_mutex_);
  channel_ = std::move(channel);
}

void App::stop_channel() {
  std::optional<ipc::Server> channel;
  {
    std::lock_guard lock(channel_mutex_);
    channel = channel_;
  }
  if (channel) channel->stop();
}

}  // namespace wl::lib
