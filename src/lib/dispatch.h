#pragma once

// The requests of every source (control channel, tray menu, hot key, page)
// and the registration and end of wrapped commands, each applied to the
// controller through App::change: one operation under its lock, a stamped
// snapshot, the lock released, then the snapshot pushed to the tray and the
// page. Every function here is safe from any thread that holds no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "controller/controller.h"
#include "ipc/hold_messages.h"
#include "ipc/messages.h"
#include "lib/app.h"

namespace wl::lib {

// Applies one request (not "hold") and returns the new status, or the
// message for the user; a failed request pushes nothing.
Result<controller::Status> dispatch(App& app, const ipc::Request& request);

// The current status, pushed again (the updater's state changed).
void refresh(App& app);

// Registers a wrapped command; returns its id and the new status.
std::pair<std::uint32_t, controller::Status> add_command(App& app, std::string name,
                                                         std::string cwd, std::uint32_t pid,
                                                         controller::ReleaseCallback release);

// The wrapped command's connection has ended: unregisters it (an id no
// longer registered is no error), pushes, and notifies when it exited and
// notifyOnEnd is on.
void command_ended(App& app, std::uint32_t id, std::optional<ipc::Outcome> outcome);

// The second sentence of every end notification.
std::string still_awake(const controller::Status& status);

// Turns off, or, while wrapped commands keep the machine awake, asks the
// page to confirm first. A failure becomes a notification.
void toggle_or_confirm(App& app);

bool sharing_usage(App& app);
bool installs_updates(App& app);

// Stops the control channel, which removes ctl.sock, then turns keeping
// awake off (every wrapper is released).
void stop_keeping_awake(App& app);

// stop_keeping_awake, then asks the loop to end with 0.
void quit(App& app);

// For a restart into an updated program: stops the channel and ends the
// session like stop_keeping_awake, but sends the wrappers no release, so
// each keeps its own hold through the restart; their connections close with
// this program.
void stop_for_restart(App& app);

// stop_for_restart, then asks the loop to end with 0.
void quit_for_restart(App& app);

// The usage counter of a started length.
const char* length_counter(std::optional<std::uint32_t> seconds);

}  // namespace wl::lib
