#pragma once

// Every change of the keep-awake state goes through here: one operation on
// the controller under its lock, a stamped snapshot, the lock released, then
// the snapshot fanned out to the tray and the page.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "controller/controller.h"
#include "ipc/hold_messages.h"
#include "ipc/messages.h"
#include "lib/state.h"

namespace wl::lib {

// Applies one request (not "hold") and returns the new status, or the
// message for the user; a failed request does not fan out. Safe from any
// thread that holds no lock.
Result<controller::Status> dispatch(App& app, const ipc::Request& request);

// The current status, fanned out again.
void refresh(App& app);

// The current status, without fanning it out.
controller::Status current_status(App& app);

// Registers a wrapped command; returns its id and the new status.
std::pair<std::uint32_t, controller::Status> add_command(App& app, std::string name,
                                                         std::string cwd, std::uint32_t pid,
                                                         controller::ReleaseCallback release);

// The wrapped command's connection has ended: unregisters it (an id no
// longer registered is no error), fans out, and notifies when it exited and
// notifyOnEnd is on.
void command_ended(App& app, std::uint32_t id, std::optional<ipc::Outcome> outcome);

// The second sentence of every end notification.
std::string still_awake(const controller::Status& status);

// Turns off, or, while wrapped commands keep the machine awake, asks the
// page to confirm first. A failure becomes a notification.
void toggle_or_confirm(App& app);

bool sharing_usage(App& app);
bool installs_updates(App& app);

// Turns keeping awake off (every wrapper is released) and removes ctl.sock.
void stop_keeping_awake(App& app);

// stop_keeping_awake, then asks the loop to end with 0.
void quit(App& app);

// Pushes a snapshot to the tray and the page (never under the lock).
void fan_out(const Snapshot& snapshot);

// Takes the stamped snapshot of a change; `lock` must hold app.mutex.
Snapshot snapshot(App& app, const std::unique_lock<std::mutex>& lock);

}  // namespace wl::lib
