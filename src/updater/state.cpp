#include "updater/state.h"

#include "common/file.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "common/utf8.h"
#include "json/decode.h"
#include "paths/paths.h"

namespace wl::updater {

namespace {

constexpr char kLog[] = "wakelantern_lib::updater";

}  // namespace

void write_json(json::Writer& w, const Seen& seen) {
  w.begin_object();
  w.key("notified");
  w.string_or_null(seen.notified);
  w.key("dismissed");
  w.string_or_null(seen.dismissed);
  w.end_object();
}

Result<Seen, json::Error> read_json(json::Reader& r, std::type_identity<Seen>) {
  static constexpr json::Field kFields[] = {{"notified", false}, {"dismissed", false}};
  Seen seen;
  auto read = json::decode_struct(r, "struct Seen", kFields, [&](std::size_t i) {
    auto version = json::decode_optional(r, json::decode_string);
    if (!version) return Result<void, json::Error>(fail(std::move(version).error()));
    (i == 0 ? seen.notified : seen.dismissed) = std::move(*version);
    return Result<void, json::Error>();
  });
  if (!read) return fail(std::move(read).error());
  return seen;
}

Seen load_seen() {
  // A refused folder reads like a missing file.
  auto dir = paths::existing_support_dir();
  if (!dir) return {};
  auto bytes = fs::read_plain_file(fs::join(*dir, paths::kUpdatesFile));
  if (!bytes) return {};
  auto seen = json::decode_text<Seen>(*bytes);
  return seen ? std::move(seen).value() : Seen{};
}

void save(const Seen& seen) {
  auto failed = [](const std::string& error) {
    log::debug(kLog, format("Could not save update state: {}", error));
  };
  auto dir = paths::ensure_support_dir();
  if (!dir) return failed(dir.error().text);
  // Losing `notified` would announce the same version again.
  auto saved = fs::replace_file(fs::join(*dir, paths::kUpdatesFile), json::encode(seen),
                                fs::Durability::SurvivesPowerLoss);
  if (!saved) return failed(saved.error().text);
}

std::optional<controller::UpdateStatus> status_of(const State& state) {
  if (!state.found) return std::nullopt;
  const Descriptor& d = state.found->descriptor;
  controller::UpdateStatus u;
  u.version = d.version;
  if (d.notes && !utf8::trim_white_space(*d.notes).empty()) u.notes = d.notes;
  u.dismissed = state.seen.dismissed == d.version;
  u.ready = state.found->package != nullptr;
  u.installing = state.installing;
  u.progress = state.progress;
  u.error = state.error;
  return u;
}

std::uint8_t percent_of(std::uint64_t downloaded, std::uint64_t total) {
  if (downloaded >= total) return 100;
  // downloaded < total, so this is below 100; the product needs 128 bits.
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint8_t>(static_cast<Wide>(downloaded) * 100 / total);
}

}  // namespace wl::updater
