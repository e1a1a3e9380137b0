// Feeds arbitrary bytes to every reader of the control channel, the page's
// request reader and the settings reader. Beyond "no crash, no leak, no
// undefined behaviour" it checks that whatever a reader accepts, written
// and read again, is the same message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controller/settings.h"
#include "ipc/hold_messages.h"
#include "ipc/line.h"
#include "ipc/messages.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "round trip failed: %s\n", what);
  std::abort();
}

template <class T>
void round_trip(std::string_view line, const char* what) {
  auto first = wl::ipc::parse_line<T>(line);
  if (!first) return;
  std::string written = wl::json::encode(*first) + "\n";
  auto second = wl::ipc::parse_line<T>(written);
  require(second && *second == *first, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  round_trip<wl::ipc::Envelope>(bytes, "Envelope");
  round_trip<wl::ipc::Response>(bytes, "Response");
  round_trip<wl::ipc::HoldEvent>(bytes, "HoldEvent");
  round_trip<wl::ipc::HoldReport>(bytes, "HoldReport");

  if (auto value = wl::json::parse(bytes)) {
    auto again = wl::json::parse(wl::json::to_text(*value));
    require(again && *again == *value, "Value");
    auto indented = wl::json::parse(wl::json::to_text(*value, wl::json::Writer::Layout::Indented));
    require(indented && *indented == *value, "indented Value");
    if (auto request = from_json_value(*value, std::type_identity<wl::ipc::Request>{})) {
      wl::ipc::Envelope envelope{"t", *request};
      auto back = wl::ipc::parse_line<wl::ipc::Envelope>(wl::json::encode(envelope));
      require(back && *back == envelope, "page Request");
    }
  }

  // The settings file need not be UTF-8 at all.
  if (auto settings = wl::controller::read_settings(bytes)) {
    auto back = wl::controller::read_settings(wl::controller::settings_to_json_indented(*settings));
    require(back && *back == *settings, "Settings");
  }
  return 0;
}
