#pragma once

// The platform keep-awake facility: takes the desktop's inhibitors for one
// hold and gives them back. The process-wide facility is the GDBus module
// wakelantern-awake.so, loaded on first use, so the command line links no
// GLib and pays for it only when it wraps a command.

#include <memory>
#include <string>

#include "common/result.h"

namespace wl::awake {

struct HoldRequest {
  bool idle = true;
  bool sleep = true;
  bool display = false;
  std::string reason;
  std::string app_name;
  std::string app_id;
};

// A taken hold. Destroying it releases every inhibitor it took and blocks
// until that is done; it never fails as far as its owner can see.
class Hold {
 public:
  virtual ~Hold() = default;
};

class Facility {
 public:
  virtual ~Facility() = default;
  // Blocks until every request of the hold has been answered. On failure
  // nothing stays taken; the error is a diagnostic, not a user message.
  // Called from several keep-awake workers at once.
  virtual Result<std::unique_ptr<Hold>> hold(const HoldRequest& request) = 0;
};

// The facility new handles use. Thread-safe.
std::shared_ptr<Facility> current_facility();

// Replaces the process-wide facility; nullptr restores the module-backed one.
// Handles already made keep the facility they were made with.
void set_facility_for_testing(std::shared_ptr<Facility> facility);

}  // namespace wl::awake
