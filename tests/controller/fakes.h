#pragma once

// Stand-ins for the controller's two outside influences: the keep-awake
// facility (installed process-wide for the test's lifetime) and the wall
// clock.

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "awake/facility.h"
#include "common/text.h"
#include "controller/controller.h"

namespace wl::controller {

// Readable failures: records print as their JSON.
inline void PrintTo(const Status& s, std::ostream* os) {
  *os << status_to_json(s);
}
inline void PrintTo(const CommandStatus& c, std::ostream* os) {
  *os << command_status_to_json(c);
}
inline void PrintTo(const Settings& s, std::ostream* os) {
  *os << settings_to_json(s);
}

namespace test {

// Keeps one ordered log of holds, releases and whatever the test notes in
// between ("hold 1 display", "release 1", "callback 3").
class RecordingFacility : public awake::Facility {
 public:
  Result<std::unique_ptr<awake::Hold>> hold(const awake::HoldRequest& request) override {
    std::lock_guard lock(mutex_);
    reasons_.push_back(request.reason);
    if (refuse_) return fail("org.freedesktop.login1 was not provided by any file");
    const int n = ++holds_;
    events_.push_back(format("hold {}{}", n, request.display ? " display" : ""));
    return std::unique_ptr<awake::Hold>(new RecordedHold(*this, n));
  }

  void refuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }
  void note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The reason of every hold asked for, granted or not.
  std::vector<std::string> reasons() {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

 private:
  class RecordedHold : public awake::Hold {
   public:
    RecordedHold(RecordingFacility& owner, int n) : owner_(owner), n_(n) {}
    ~RecordedHold() override { owner_.note(format("release {}", n_)); }

   private:
    RecordingFacility& owner_;
    int n_;
  };

  std::mutex mutex_;
  bool refuse_ = false;               // guarded by mutex_
  int holds_ = 0;                     // guarded by mutex_
  std::vector<std::string> events_;   // guarded by mutex_
  std::vector<std::string> reasons_;  // guarded by mutex_
};

// Installs a RecordingFacility for as long as it lives.
class FacilityScope {
 public:
  FacilityScope() : facility_(std::make_shared<RecordingFacility>()) {
    awake::set_facility_for_testing(facility_);
  }
  ~FacilityScope() { awake::set_facility_for_testing(nullptr); }
  FacilityScope(const FacilityScope&) = delete;
  FacilityScope& operator=(const FacilityScope&) = delete;

  RecordingFacility* operator->() const { return facility_.get(); }

 private:
  std::shared_ptr<RecordingFacility> facility_;
};

// A wall clock that moves only when told. Starts at 2023-11-14 22:13:20 UTC.
class FakeClock {
 public:
  static constexpr std::int64_t kStart = 1'700'000'000;

  WallClock reader() const {
    return [now = now_] { return *now; };
  }
  WallTime now() const { return *now_; }
  void set(WallTime t) { *now_ = t; }
  void advance(std::chrono::nanoseconds d) { *now_ += d; }

 private:
  std::shared_ptr<WallTime> now_ = std::make_shared<WallTime>(std::chrono::seconds(kStart));
};

}  // namespace test
}  // namespace wl::controller
