/*
 * Turns a controller Status into the texts on the tray icon and its menu, and into a Shape of that
 * menu. A status falls in one of three cases, checked in this order: an unlimited session (session
 * and forever), a timed session (session, not forever), or no session, where running commands
 * decide. Shape holds command ids and names, the update item and the session flags, but no elapsed
 * or remaining seconds. So a ticking clock leaves two shapes equal, and only the texts need
 * changing.
 */
#include "tray/texts.h"

#include "common/text.h"
#include "duration/duration.h"

namespace wl::tray {

namespace {

using controller::Status;
using duration::clock_text;
using duration::ClockForm;

bool unlimited(const Status& s) {
  return s.session && s.forever;
}

// Remaining seconds of a timed session.
std::optional<std::uint32_t> remaining(const Status& s) {
  if (!s.session || s.forever) return std::nullopt;
  return s.remaining_seconds;
}

}  // namespace

bool Shape::operator==(const Shape& other) const {
  if (commands != other.commands || active != other.active || session != other.session ||
      timed != other.timed)
    return false;
  // The update item's enabled flag counts only when both shapes have one: two shapes without it
  // are equal, one with and one without are not.
  if (!update_label || !other.update_label) return !update_label && !other.update_label;
  return *update_label == *other.update_label && update_enabled == other.update_enabled;
}

Shape shape_of(const Status& status) {
  Shape shape;
  shape.commands.reserve(status.commands.size());
  for (const auto& c : status.commands) shape.commands.emplace_back(c.id, c.name);
  if (auto item = update_item(status)) {
    shape.update_label = std::move(item->label);
    shape.update_enabled = item->enabled;
  }
  shape.active = status.active;
  shape.session = status.session;
  // Same test as remaining(), so timed is true exactly when a remaining time is shown.
  shape.timed = status.session && !status.forever;
  return shape;
}

std::optional<std::string> header_for(const Status& status) {
  if (unlimited(status)) return std::string("On, no time limit");
  if (auto left = remaining(status))
    return format("On, {} left", clock_text(*left, ClockForm::Long));
  return std::nullopt;
}

std::string tooltip_for(const Status& status) {
  // A session's header wins over the command count; with no session and 3 commands this gives
  // "Wakelantern: Awake while 3 commands run".
  if (auto header = header_for(status)) return "Wakelantern: " + *header;
  auto n = status.commands.size();
  if (n == 1) return "Wakelantern: Awake while 1 command runs";
  if (n > 1) return format("Wakelantern: Awake while {} commands run", n);
  return "Wakelantern: Off";
}

std::string title_for(const Status& status) {
  if (unlimited(status)) return "∞";
  if (auto left = remaining(status)) return clock_text(*left, ClockForm::Adaptive);
  if (!status.commands.empty())
    return "▶ " + clock_text(status.commands.front().elapsed_seconds, ClockForm::Adaptive);
  return "";
}

std::string command_label(std::string_view name, std::uint32_t elapsed_seconds) {
  return format("{}    {}", name, clock_text(elapsed_seconds, ClockForm::Adaptive));
}

std::optional<UpdateItem> update_item(const Status& status) {
  if (!status.update) return std::nullopt;
  const auto& u = *status.update;
  // Installing comes first and is disabled; a ready update offers a restart only when the
  // install_updates setting is on, otherwise the plain update offer shows.
  if (u.installing) return UpdateItem{format("Updating to {}…", u.version), false};
  if (u.ready && status.settings.install_updates)
    return UpdateItem{format("Restart to Update ({})", u.version), true};
  return UpdateItem{format("Update to {}…", u.version), true};
}

std::optional<std::uint32_t> on_id_seconds(std::string_view id) {
  constexpr std::string_view prefix = "on-";
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view digits = id.substr(prefix.size());
  // One '+' after the prefix is allowed: "on-+600" gives 600, while "on-" and "on-+" give none.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the uint64 never overflows: "on-4294967296" is one past
    // UINT32_MAX and gives none.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string escape_mnemonics(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out.push_back(c);
    // Doubling turns each underscore into a literal one under GTK's mnemonic parsing: "a_b"
    // becomes "a__b".
    if (c == '_') out.push_back('_');
  }
  return out;
}

}  // namespace wl::tray
