#include "power/power.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "common/dir.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/io_error.h"

namespace wl::power {

namespace {

// A sysfs attribute's value without its line feed. Absent and unreadable (a
// folder in its place, no permission) are told apart: a battery without a
// scope is the system's, one whose scope cannot be read is skipped.
struct Attribute {
  enum class State { Read, Absent, Unreadable } state;
  std::string value;

  bool is(const char* word) const {
    return state == State::Read && ::strcasecmp(value.c_str(), word) == 0;
  }
};

Attribute attribute(const std::string& entry, const char* name) {
  // A sysfs attribute never holds more than a page.
  constexpr std::size_t kMaxAttribute = 4096;
  auto text = fs::read_file(fs::join(entry, name), kMaxAttribute);
  if (!text) {
    const bool absent = text.error().kind == IoError::Kind::NotFound;
    return {absent ? Attribute::State::Absent : Attribute::State::Unreadable, {}};
  }
  std::string_view value(*text);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  return {Attribute::State::Read, std::string(value)};
}

std::vector<std::string> entry_names(const std::string& dir) {
  std::vector<std::string> names;
  Dir listing = open_dir(dir.c_str());
  if (!listing) return names;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool on_battery_at(const std::string& power_supply_dir) {
  for (const auto& name : entry_names(power_supply_dir)) {
    const std::string entry = fs::join(power_supply_dir, name);
    if (!attribute(entry, "type").is("Battery")) continue;
    // "Device" marks the battery of a mouse or a headset.
    const Attribute scope = attribute(entry, "scope");
    if (scope.state != Attribute::State::Absent && !scope.is("System")) continue;
    if (attribute(entry, "status").is("Discharging")) return true;
  }
  return false;
}

bool on_battery() {
  return on_battery_at("/sys/class/power_supply");
}

}  // namespace wl::power
