#pragma once

// What the tray shows for a status: the title beside the icon, the tooltip,
// the menu's header and command lines, the update item, and the menu's
// structure. Pure functions of the status; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/status.h"

namespace wl::tray {

// The structure of a menu. Two menus of equal shape have the same items in
// the same places, so only their texts need rewriting.
struct Shape {
  std::vector<std::pair<std::uint32_t, std::string>> commands;  // id, name
  std::optional<std::string> update_label;
  bool update_enabled = false;  // compared only when there is an update label
  bool active = false;
  bool session = false;
  bool timed = false;  // a session with a time limit runs

  bool operator==(const Shape& other) const;
};

struct UpdateItem {
  std::string label;
  bool enabled = false;

  bool operator==(const UpdateItem&) const = default;
};

Shape shape_of(const controller::Status& status);

// "On, 0:59:59 left" or "On, no time limit"; none without a session.
std::optional<std::string> header_for(const controller::Status& status);

// "Wakelantern: On, 0:59:59 left", "Wakelantern: Awake while 2 commands run",
// "Wakelantern: Off", ...
std::string tooltip_for(const controller::Status& status);

// The short text beside the icon: "59:59", "∞", "▶ 1:05" or empty.
std::string title_for(const controller::Status& status);

// A held command's menu line: the name, four spaces, its run time.
std::string command_label(std::string_view name, std::uint32_t elapsed_seconds);

// The update item's label and whether it can be clicked; none without an
// update.
std::optional<UpdateItem> update_item(const controller::Status& status);

// The length of a menu id "on-<seconds>": an optional "+" and decimal digits
// up to 4294967295. Anything else, "on-forever" included, is none.
std::optional<std::uint32_t> on_id_seconds(std::string_view id);

// Menu hosts read "_" as the mark of a keyboard mnemonic; doubling it shows
// the text as written.
std::string escape_mnemonics(std::string_view label);

}  // namespace wl::tray
