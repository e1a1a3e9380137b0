#include "awake/awake.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "awake/facility.h"
#include "common/identity.h"
#include "common/io_error.h"
#include "common/log.h"
#include "common/signals_blocked.h"
#include "common/text.h"

namespace wl::awake {

namespace detail {

// Carries no values; only its closing matters.
struct StopChannel {
  std::mutex mutex;
  std::condition_variable closed_cv;
  bool closed = false;  // guarded by mutex

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    closed_cv.notify_all();
  }
  void wait_closed() {
    std::unique_lock lock(mutex);
    closed_cv.wait(lock, [this] { return closed; });
  }
};

}  // namespace detail

namespace {

constexpr const char* kLogTarget = "wakelantern_lib::awake";
constexpr const char* kUnavailable =
    "systemd-logind is not available. Wakelantern needs systemd on Linux.";

// Carries the worker's one report. The worker's sending end closes it when
// the worker ends, so a worker that dies before reporting is seen as such.
struct ReportChannel {
  enum class State { Pending, Held, Failed, ClosedEmpty };

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Pending;  // guarded by mutex
  std::string failure;           // guarded by mutex

  void set(State next, std::string message = {}) {
    {
      std::lock_guard lock(mutex);
      if (state != State::Pending) return;
      state = next;
      failure = std::move(message);
    }
    changed.notify_all();
  }
  State wait(std::string& message) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return state != State::Pending; });
    message = failure;
    return state;
  }
};

class ReportSender {
 public:
  explicit ReportSender(std::shared_ptr<ReportChannel> channel) : channel_(std::move(channel)) {}
  ReportSender(ReportSender&&) noexcept = default;
  ReportSender& operator=(ReportSender&&) = delete;
  ReportSender(const ReportSender&) = delete;
  ReportSender& operator=(const ReportSender&) = delete;
  ~ReportSender() {
    if (channel_) channel_->set(ReportChannel::State::ClosedEmpty);
  }

  void held() { channel_->set(ReportChannel::State::Held); }
  void failed(std::string message) {
    channel_->set(ReportChannel::State::Failed, std::move(message));
  }

 private:
  std::shared_ptr<ReportChannel> channel_;
};

void run_worker(std::shared_ptr<Facility> facility, bool display, std::string reason,
                std::shared_ptr<detail::StopChannel> stop, ReportSender report) noexcept {
  pthread_setname_np(pthread_self(), "keep-awake");
  try {
    HoldRequest request;
    request.idle = true;
    request.sleep = true;
    request.display = display;
    request.reason = std::move(reason);
    request.app_name = identity::kName;
    request.app_id = identity::kIdentifier;
    auto hold = facility->hold(request);
    if (!hold) {
      log::debug(kLogTarget, "keep-awake facility: " + hold.error());
      report.failed(kUnavailable);
      return;
    }
    report.held();
    stop->wait_closed();
    // The hold is released here, on the thread that took it.
  } catch (...) {
    // Ending without a report is how the creator learns of this; after a
    // report nobody is listening any more.
  }
}

}  // namespace

Result<Awake> Awake::create(bool display, std::string reason) {
  auto stop = std::make_shared<detail::StopChannel>();
  auto report = std::make_shared<ReportChannel>();
  Awake handle;
  try {
    // The worker, and the bus threads GLib starts from it, inherit this mask:
    // signals belong to the threads that wait for them, never to these.
    SignalsBlocked blocked(SignalsBlocked::all());
    handle.thread_ = std::thread(run_worker, current_facility(), display, std::move(reason), stop,
                                 ReportSender(report));
  } catch (const std::system_error& e) {
    return fail(format("Could not keep the computer awake: {}", errno_text(e.code().value())));
  }
  handle.stop_ = std::move(stop);

  std::string failure;
  switch (report->wait(failure)) {
    case ReportChannel::State::Held: return handle;
    case ReportChannel::State::Failed:
      // The worker has ended or is about to: it never waits after a failure.
      handle.release();
      return fail(std::move(failure));
    case ReportChannel::State::ClosedEmpty:
    case ReportChannel::State::Pending: break;
  }
  handle.thread_.detach();
  handle.stop_.reset();
  return fail("Could not keep the computer awake.");
}

Awake::~Awake() {
  release();
}

Awake& Awake::operator=(Awake&& other) noexcept {
  if (this != &other) {
    release();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Awake::release() noexcept {
  if (auto stop = std::exchange(stop_, nullptr)) stop->close();
  if (thread_.joinable()) {
    try {
      thread_.join();
    } catch (const std::system_error& e) {
      log::debug(kLogTarget, "keep-awake worker could not be joined: " + std::string(e.what()));
    }
  }
}

}  // namespace wl::awake
