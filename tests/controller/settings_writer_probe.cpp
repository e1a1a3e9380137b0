// Saves two settings records in turn, for ever, until it is killed: the
// crash-safety test kills it at random moments and reads what is left.
//   settings_writer_probe <settings file> <settings file>
// Writes "saved" after each save; a failed save ends it with 1.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "controller/controller.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  using wl::controller::Controller;
  using wl::controller::read_settings;
  if (argc != 3) {
    std::cerr << "usage: settings_writer_probe <settings> <settings>\n";
    return 2;
  }
  auto first = read_settings(read_file(argv[1]));
  auto second = read_settings(read_file(argv[2]));
  if (!first || !second) {
    std::cerr << "unreadable settings: " << (first ? second.error() : first.error()) << "\n";
    return 2;
  }
  const Controller one(*first), other(*second);
  for (unsigned long round = 0;; ++round) {
    if (auto saved = (round % 2 == 0 ? one : other).save(); !saved) {
      std::cerr << saved.error() << "\n";
      return 1;
    }
    std::cout << "saved" << std::endl;
  }
}
