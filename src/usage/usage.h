#pragma once

// Usage counters: named counts of what the user does, kept in one
// process-wide store mirrored to usage.json in the support folder, and sent
// to the maker's usage service at most once per local calendar day while
// usage sharing is on. Desktop application only.
//
// Lock order: the controller's mutex before the store's, never the other
// way; the store's lock is never held during a network request.

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace wl::usage {

struct Store {
  // The local date (YYYY-MM-DD) of the last report the service accepted.
  std::optional<std::string> last_sent;
  // Events counted since that report, in byte order of their names.
  std::map<std::string, std::uint32_t> counts;

  bool operator==(const Store&) const = default;
};

// usage.json: {"lastSent":null,"counts":{"hotkey":3}}, compact. The reader
// takes absent keys as their defaults and ignores unknown ones; anything else
// that is not exactly this form is an error, and the caller then starts from
// the default store.
void write_json(json::Writer& w, const Store& store);
Result<Store, json::Error> read_json(json::Reader& r, std::type_identity<Store>);

// The body of the daily report: the build's constants, the local date and the
// counters it carries.
struct Ping {
  std::string date;
  std::map<std::string, std::uint32_t> counters;
};
void write_json(json::Writer& w, const Ping& ping);

class SharedStore;

// Access to the store while its lock is held.
class StoreGuard {
 public:
  Store& operator*() const { return *store_; }
  Store* operator->() const { return store_; }

 private:
  friend class SharedStore;
  StoreGuard(std::unique_lock<std::mutex> lock, Store* store)
      : lock_(std::move(lock)), store_(store) {}
  std::unique_lock<std::mutex> lock_;
  Store* store_;
};

// A mutex around a store that is read from usage.json by the first lock()
// and from then on only written.
class SharedStore {
 public:
  constexpr SharedStore() = default;
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;

  StoreGuard lock();

 private:
  std::mutex mutex_;
  std::optional<Store> store_;  // guarded by mutex_; empty until first used
};

// The process's store. Never destroyed: the reporting thread is never joined
// and may still use it while the process exits.
extern SharedStore& STORE;

// Locks STORE (reading usage.json on first use).
StoreGuard store();

// Writes the whole record to usage.json. Call with the store locked. A
// failure is logged at debug level and otherwise dropped.
void save(const Store& store);

// Adds one to the counter `name` (saturating at 4294967295) and saves, when
// `enabled`; otherwise does nothing at all. Callers pass the shareUsage
// setting they read under the controller lock. Safe from any thread.
void count(bool enabled, std::string_view name);
void count(SharedStore& shared, bool enabled, std::string_view name);

// The local calendar date of `when` as YYYY-MM-DD, in the time zone the
// machine has at the time of the call.
std::string local_date(std::time_t when);
std::string today();

// Sends `body` to `path` of the usage service.
using Sender = std::function<Result<void>(std::string_view path, std::string_view body)>;

// The daily report: unless today's was accepted already, sends the counters
// and, once accepted, subtracts what was sent and records `today`. Counts made
// meanwhile are kept. A failure changes nothing and is logged at debug level.
void send_if_due(SharedStore& shared, const std::string& today, const Sender& send);
void send_if_due();

// Starts the reporting thread: a pass at once, then one an hour after each
// pass ended, each sending the report when `sharing_usage()` says so. The
// thread is never joined. Call once.
void start(std::function<bool()> sharing_usage);

}  // namespace wl::usage
