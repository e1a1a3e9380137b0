/*
 * Keeps the announced and dismissed versions in updates.json and turns the updater's State into
 * the status record and the sentences shown to the user. load_seen and save go through the support
 * folder and the kSeenFields table. load_seen returns an empty Seen on any failure, and save only
 * logs its failures. percent_of turns byte counts into download progress.
 */
#include "updater/state.h"

#include <tuple>

#include "common/file.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "common/utf8.h"
#include "json/decode.h"
#include "json/fields.h"
#include "paths/paths.h"

namespace wl::updater {

namespace {

constexpr char kLog[] = "wakelantern_lib::updater";

// Both may be absent; none is written as null.
using enum json::Presence;
constexpr std::tuple kSeenFields{
    json::field<&Seen::notified>("notified", Defaulted),
    json::field<&Seen::dismissed>("dismissed", Defaulted),
};

}  // namespace

void write_json(json::Writer& w, const Seen& seen) {
  json::write_fields(w, seen, kSeenFields);
}

Result<Seen, json::Error> read_json(json::Reader& r, std::type_identity<Seen>) {
  return json::read_fields<Seen>(r, "struct Seen", kSeenFields);
}

Seen load_seen() {
  // A refused folder reads like a missing file.
  auto dir = paths::existing_support_dir();
  if (!dir) return {};
  auto bytes = fs::read_plain_file(fs::join(*dir, paths::kUpdatesFile));
  if (!bytes) return {};
  auto seen = json::decode_text<Seen>(*bytes);
  // A file that exists but does not decode counts as missing too, so both versions start empty.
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
  // Notes made only of white space are left out, as if the manifest had none.
  if (d.notes && !utf8::trim_white_space(*d.notes).empty()) u.notes = d.notes;
  // A dismissal matches one version exactly, so a newer release found later shows as not
  // dismissed.
  u.dismissed = state.seen.dismissed == d.version;
  u.ready = state.found->package != nullptr;
  u.installing = state.installing;
  u.progress = state.progress;
  u.error = state.error;
  return u;
}

std::string refused_sentence(const Refusal& refusal) {
  switch (refusal.cause) {
    case Refusal::Cause::SystemPackage:
      return "Could not install the update. This copy of Wakelantern belongs to the system's "
             "package manager; update it from there.";
    case Refusal::Cause::FolderNotWritable:
      return format("Could not install the update. The folder {} is not writable.", refusal.path);
    // NotReplaceable breaks out to the final return, which also answers any cause value outside
    // the enum.
    case Refusal::Cause::NotReplaceable: break;
  }
  return format("Could not install the update. The file {} cannot be replaced.", refusal.path);
}

std::uint8_t percent_of(std::uint64_t downloaded, std::uint64_t total) {
  // A download longer than its announced total reads as 100, never more.
  if (downloaded >= total) return 100;
  // downloaded < total, so this is below 100; the product needs 128 bits.
  __extension__ using Wide = unsigned __int128;
  // For example, 3 of 8 bytes gives 300 / 8 = 37.
  return static_cast<std::uint8_t>(static_cast<Wide>(downloaded) * 100 / total);
}

}  // namespace wl::updater
