/*
 * Checks on_battery_at against fake sysfs trees built in scratch folders. build lays out each
 * named entry as a folder under devices/ with a directory link to it under class/, and writes each
 * attribute as a file, or as a folder when its content is "<folder>". Each case gets a fresh tree,
 * and on_battery_at reads its class folder. The cases expect true only where some supply of type
 * Battery reports Discharging, in any letter case, with no scope or scope System. A missing folder
 * reads as not on battery.
 */
#include "power/power.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "common/scratch.h"

namespace wl::power {
namespace {

// One power-supply entry: attribute name -> content. The content "<folder>"
// puts a folder where the attribute's file should be, which makes it
// unreadable even for root.
using Entry = std::map<std::string, std::string>;

// root/class must already exist, because create_directory_symlink makes no parent folders. The
// test creates it before each call, while create_directories makes devices/<name> here.
void build(const std::string& root, const std::map<std::string, Entry>& entries) {
  for (const auto& [name, attributes] : entries) {
    // sysfs lists its entries as links to the devices' folders.
    const std::string device = root + "/devices/" + name;
    std::filesystem::create_directories(device);
    std::filesystem::create_directory_symlink(device, root + "/class/" + name);
    for (const auto& [attribute, content] : attributes) {
      // Only content that is exactly "<folder>" becomes a folder. Any other text, even with a line
      // feed added, is written as a file.
      if (content == "<folder>")
        std::filesystem::create_directory(device + "/" + attribute);
      else
        std::ofstream(device + "/" + attribute) << content;
    }
  }
}

// Like real sysfs attributes, each value ends in a line feed, so the code under test must look
// past it.
const Entry kMains = {{"type", "Mains\n"}, {"online", "1\n"}};
// The scope attribute is written only when one is given, so battery("Full") leaves no scope file
// at all.
Entry battery(const std::string& status, const std::string& scope = "") {
  Entry e = {{"type", "Battery\n"}, {"status", status + "\n"}};
  if (!scope.empty()) e["scope"] = scope + "\n";
  return e;
}

TEST(PowerOnBattery, ReadsTheSystemBatteries) {
  struct Case {
    const char* what;
    std::map<std::string, Entry> entries;
    bool want;
  };
  const Case cases[] = {
      {"desktop without a battery", {{"AC", kMains}}, false},
      {"nothing at all", {}, false},
      {"laptop on mains, battery full", {{"AC", kMains}, {"BAT0", battery("Full")}}, false},
      {"laptop unplugged", {{"AC", kMains}, {"BAT0", battery("Discharging")}}, true},
      {"status in another case", {{"BAT0", battery("DISCHARGING")}}, true},
      {"charging, not charging, empty, unknown",
       {{"BAT0", battery("Charging")},
        {"BAT1", battery("Not charging")},
        {"BAT2", battery("Empty")},
        {"BAT3", battery("Unknown")}},
       false},
      {"one charging, one discharging",
       {{"BAT0", battery("Charging")}, {"BAT1", battery("Discharging")}},
       true},
      {"system scope stated", {{"BAT0", battery("Discharging", "System")}}, true},
      {"a mouse's battery", {{"hid-mouse-battery", battery("Discharging", "Device")}}, false},
      {"a mouse's battery beside a full one",
       {{"BAT0", battery("Full")}, {"hidpp_battery_0", battery("Discharging", "Device")}},
       false},
      {"unreadable status skipped, the next decides",
       {{"BAT0", battery("<folder>")}, {"BAT1", battery("Discharging")}},
       true},
      {"unreadable type skipped",
       {{"BAT0", {{"type", "<folder>"}, {"status", "Discharging\n"}}}, {"BAT1", battery("Full")}},
       false},
      {"unreadable scope skipped", {{"BAT0", battery("Discharging", "<folder>")}}, false},
      {"battery without a status", {{"BAT0", {{"type", "Battery\n"}}}}, false},
      {"a discharging supply that is no battery",
       {{"UPS", {{"type", "UPS\n"}, {"status", "Discharging\n"}}}},
       false},
  };
  // A fresh ScratchDir per case keeps one case's entries out of the next. SCOPED_TRACE tags any
  // failure with the case's description.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir sysfs;
    std::filesystem::create_directories(sysfs / "class");
    build(sysfs.path(), c.entries);
    EXPECT_EQ(on_battery_at(sysfs / "class"), c.want);
  }
}

// A class folder that does not exist must give false rather than an error or a crash.
TEST(PowerOnBattery, AMissingPowerSupplyFolderIsNotOnBattery) {
  test::ScratchDir sysfs;
  EXPECT_FALSE(on_battery_at(sysfs / "missing"));
}

}  // namespace
}  // namespace wl::power
