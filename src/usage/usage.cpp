/*
 * Keeps named usage counts in one process-wide store that the first lock loads from usage.json,
 * and rewrites the whole file after each change. A detached thread makes a pass every hour. When
 * sharing is on and today's date differs from `last_sent`, the pass posts a copy of the counts
 * taken under the lock. After the service accepts it, the pass subtracts that copy from the live
 * counts, so anything counted during the request is kept for the next report.
 */
#include "usage/usage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "common/fd.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/identity.h"
#include "common/io_error.h"
#include "common/log.h"
#include "common/never_destroyed.h"
#include "common/text.h"
#include "common/thread.h"
#include "insights/insights.h"
#include "json/fields.h"
#include "json/writer.h"
#include "paths/paths.h"

namespace wl::usage {

namespace {

constexpr char kLog[] = "wakelantern_lib::usage";
constexpr std::string_view kUsagePath = "/v1/usage";
constexpr auto kPassInterval = std::chrono::hours(1);

constinit NeverDestroyed<SharedStore> g_store;

// A missing folder, a missing file or text that does not decode all give an empty store, so a
// damaged usage.json starts the counts over instead of failing.
Store load() {
  // A folder of another user reads like a missing file, as for the settings.
  auto dir = paths::existing_support_dir();
  if (!dir) return {};
  const auto text = fs::read_plain_file(fs::join(*dir, paths::kUsageFile));
  if (!text) return {};
  auto store = json::decode_text<Store>(*text);
  return store ? std::move(store).value() : Store{};
}

// Both keys may be absent.
using enum json::Presence;
// The writer and the reader share this one table, so the keys they use always match.
constexpr std::tuple kStoreFields{
    json::field<&Store::last_sent>("lastSent", Defaulted),
    json::field<&Store::counts>("counts", Defaulted),
};

}  // namespace

SharedStore& STORE = g_store.get();

void write_json(json::Writer& w, const Store& store) {
  json::write_fields(w, store, kStoreFields);
}

Result<Store, json::Error> read_json(json::Reader& r, std::type_identity<Store>) {
  return json::read_fields<Store>(r, "struct Store", kStoreFields);
}

void write_json(json::Writer& w, const Ping& ping) {
  w.begin_object();
  w.key("app");
  w.string("wakelantern");
  w.key("version");
  w.string(identity::kVersion);
  w.key("os");
  w.string(identity::kOs);
  w.key("arch");
  w.string(identity::kCpu);
  w.key("edition");
  w.string(identity::kEdition);
  w.key("date");
  w.string(ping.date);
  w.key("counters");
  json::write_value(w, ping.counters);
  w.end_object();
}

StoreGuard SharedStore::lock() {
  std::unique_lock lock(mutex_);
  // Only the first lock reads the file, and it reads it while holding the mutex, so a second
  // thread waits for that load. Every later lock uses the copy in memory.
  if (!store_) store_ = load();
  return StoreGuard(std::move(lock), &*store_);
}

StoreGuard store() {
  return STORE.lock();
}

void save(const Store& store) {
  auto failed = [](const std::string& error) {
    log::debug(kLog, format("Could not save usage counts: {}", error));
  };
  auto file = paths::ensure_support_file(paths::kUsageFile);
  if (!file) return failed(file.error().text);
  // Counts are not worth a flush to disk on every one, but a crash must not
  // lose all of them.
  auto saved = fs::replace_file(*file, json::encode(store), fs::Durability::SurvivesCrash);
  if (!saved) return failed(saved.error().text);
}

void count(SharedStore& shared, bool enabled, std::string_view name) {
  if (!enabled) return;
  StoreGuard guard = shared.lock();
  // A new name starts at 0 and the next line makes it 1. A name already present keeps its value.
  auto [it, added] = guard->counts.try_emplace(std::string(name), 0);
  // At the maximum the count stays where it is and does not wrap to 0.
  if (it->second < std::numeric_limits<std::uint32_t>::max()) ++it->second;
  save(*guard);
}

void count(bool enabled, std::string_view name) {
  count(STORE, enabled, name);
}

std::string local_date(std::time_t when) {
  // localtime_r, unlike localtime, may keep a time zone read earlier: a
  // changed zone must move the date.
  tzset();
  std::tm local{};
  // The 16-byte buffer holds "YYYY-MM-DD" and its NUL for any four-digit year. If the conversion
  // fails, the date is empty.
  if (!localtime_r(&when, &local)) return {};
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string today() {
  return local_date(std::time(nullptr));
}

void send_if_due(SharedStore& shared, const std::string& today, const Sender& send) {
  std::map<std::string, std::uint32_t> snapshot;
  {
    StoreGuard guard = shared.lock();
    if (guard->last_sent == today) return;
    snapshot = guard->counts;
  }
  // The lock is released here, so counts made during the request go only to the live store.
  auto sent = send(kUsagePath, json::encode(Ping{today, snapshot}));
  if (!sent) {
    log::debug(kLog, format("Usage ping not sent: {}", sent.error()));
    return;
  }
  StoreGuard guard = shared.lock();
  auto& counts = guard->counts;
  // Example: 3 "hotkey" counts are sent and 2 more arrive during the request, so the live count of
  // 5 becomes 2. A count at or below what was sent becomes 0 and is removed on the next line.
  for (const auto& [name, n] : snapshot) {
    auto it = counts.find(name);
    if (it != counts.end()) it->second = it->second > n ? it->second - n : 0;
  }
  std::erase_if(counts, [](const auto& entry) { return entry.second == 0; });
  // Set only after the service accepts the report, so a failed send is tried again on the next
  // hourly pass.
  guard->last_sent = today;
  save(*guard);
}

void send_if_due() {
  send_if_due(STORE, today(), insights::post);
}

namespace {

[[noreturn]] void report_loop(const std::function<bool()>& sharing_usage) {
  for (;;) {
    // Catching here keeps the loop running after an exception, and the sleep still follows every
    // pass.
    try {
      if (sharing_usage()) send_if_due();
    } catch (const std::exception& e) {
      log::warn(kLog, format("usage report failed: {}", e.what()));
    } catch (...) {
      log::warn(kLog, "usage report failed");
    }
    std::this_thread::sleep_for(kPassInterval);
  }
}

}  // namespace

void start(std::function<bool()> sharing_usage) {
  auto started = spawn_detached(
      "usage reports", [sharing_usage = std::move(sharing_usage)] { report_loop(sharing_usage); });
  // Without the thread no reports are ever sent, but counting still works and the program goes on.
  if (!started)
    log::warn(kLog, format("usage reports are off: no thread for them: {}", started.error().text));
}

}  // namespace wl::usage
