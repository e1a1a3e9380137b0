#include "awake/facility.h"

#include <mutex>
#include <utility>

#include "awake/module_abi.h"
#include "common/modules.h"

namespace wl::awake {

namespace {

// The module's two entry points, resolved once per process. The module stays
// loaded for good: GLib cannot be unloaded safely, and holds may be alive.
struct Module {
  wl_awake_take_fn take = nullptr;
  wl_awake_release_fn release = nullptr;
  std::string error;  // why the module is unusable, when it is
};

const Module& module() {
  static const Module loaded = [] {
    Module m;
    auto found = load_entry_points(kModuleFile, EntryPoint{kTakeSymbol, &m.take},
                                   EntryPoint{kReleaseSymbol, &m.release});
    if (!found) m.error = std::move(found).error();
    return m;
  }();
  return loaded;
}

class ModuleHold final : public Hold {
 public:
  explicit ModuleHold(wl_awake_release_fn release) : release_(release) {}
  ~ModuleHold() override {
    if (hold_) release_(hold_);
  }
  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;

  // Set once the module has taken the hold; allocating the owner first means
  // a taken hold always has someone to give it back.
  wl_awake_hold* hold_ = nullptr;

 private:
  wl_awake_release_fn release_;
};

class ModuleFacility final : public Facility {
 public:
  Result<std::unique_ptr<Hold>> hold(const HoldRequest& request) override {
    const Module& m = module();
    if (!m.take) return fail(m.error);
    wl_awake_request c_request{};
    c_request.idle = request.idle;
    c_request.sleep = request.sleep;
    c_request.display = request.display;
    c_request.reason = request.reason.c_str();
    c_request.app_name = request.app_name.c_str();
    c_request.app_id = request.app_id.c_str();
    auto owner = std::make_unique<ModuleHold>(m.release);
    char error[512] = "";
    owner->hold_ = m.take(&c_request, error, sizeof error);
    if (!owner->hold_) return fail(std::string(error[0] ? error : "the keep-awake module failed"));
    return std::unique_ptr<Hold>(std::move(owner));
  }
};

std::mutex g_facility_mutex;
std::shared_ptr<Facility> g_facility;  // guarded by g_facility_mutex; null: the module's

}  // namespace

std::shared_ptr<Facility> current_facility() {
  std::lock_guard lock(g_facility_mutex);
  if (!g_facility) g_facility = std::make_shared<ModuleFacility>();
  return g_facility;
}

void set_facility_for_testing(std::shared_ptr<Facility> facility) {
  std::lock_guard lock(g_facility_mutex);
  g_facility = std::move(facility);
}

}  // namespace wl::awake
