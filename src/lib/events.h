#pragma once

// The named events pushed to the page ("status", "confirm-off"), delivered on
// the UI thread to whoever listens (the popover's web view). The page knows
// them by the names in tests/contract/events.json, which
// tests/lib/contract_test.cpp holds to what these functions emit: a new
// event must be emitted there too.

#include <functional>
#include <string>
#include <string_view>

#include "lib/app.h"

namespace wl::lib::events {

using Listener = std::function<void(std::string_view name, const std::string& payload)>;

// Adds a listener; it is called on the UI thread for every event, in order.
void listen(Listener listener);

// "status" with the snapshot's JSON. A snapshot older than the last one
// delivered is dropped: snapshots taken on different threads may be posted
// out of order. Safe from any thread; never blocks.
void emit_status(const Snapshot& snapshot);

// "confirm-off" with a null payload. Safe from any thread; never blocks.
void emit_confirm_off();

}  // namespace wl::lib::events
