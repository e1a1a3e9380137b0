#pragma once

// What the self-updater knows: the newer release found by the last check,
// its package once downloaded, a running install with its progress, the
// sentence of the last failed install, and the versions already announced
// and dismissed (kept across restarts in updates.json).
//
// The update mutex is a leaf: it is never taken while the controller's is
// held, and while it is held no other lock is taken, no event is emitted, no
// notification is shown and no network request runs. The only slow work
// under it is writing updates.json.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "common/owning_lock.h"
#include "common/result.h"
#include "controller/status.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "updater/facility.h"

namespace wl::updater {

// updates.json: {"notified":"0.4.0","dismissed":null}, compact.
struct Seen {
  std::optional<std::string> notified;   // announced by a notification
  std::optional<std::string> dismissed;  // dismissed in the page

  bool operator==(const Seen&) const = default;
};

void write_json(json::Writer& w, const Seen& seen);
Result<Seen, json::Error> read_json(json::Reader& r, std::type_identity<Seen>);

// updates.json in the support folder; both versions empty when it is
// missing or not exactly of the form above.
Seen load_seen();

// Replaces updates.json whole (a crash leaves the old file or the new one,
// never an empty one). A failure is logged at debug level; nothing else.
void save(const Seen& seen);

struct Found {
  Descriptor descriptor;
  Package package;  // null until a background download stored one
};

struct State {
  std::optional<Found> found;
  Seen seen;
  std::optional<std::string> error;
  std::optional<std::uint8_t> progress;  // only while installing
  bool installing = false;
};

// The record every status carries: none without a found update.
std::optional<controller::UpdateStatus> status_of(const State& state);

// The state behind the update mutex, reachable only while it is held.
using Updates = OwningLock<State>;

// The sentence of a failed install.
inline constexpr char kInstallFailed[] =
    "Could not install the update. Check your connection and try again.";

// The sentence of an install refused before anything was downloaded: it
// names the cause, which no second try would mend.
std::string refused_sentence(const Refusal& refusal);

// downloaded x 100 / total in whole percent, at most 100. `total` must not
// be 0.
std::uint8_t percent_of(std::uint64_t downloaded, std::uint64_t total);

}  // namespace wl::updater
