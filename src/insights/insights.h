#pragma once

// Requests to the maker's usage service: the daily usage report and the
// sign-up both post one compact JSON body to one path of the service.

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/writer.h"

namespace wl::insights {

// The service's HTTPS origin (scheme and host, no trailing slash), fixed when
// the program is built.
std::string_view base();

// Posts `body_json` to base() + `path` with the system's certificates and a
// 15-second limit on the whole exchange. Succeeds on any 2xx status; fails
// with "the server answered 404 Not Found" for other statuses, or with the
// HTTP client's own text for transport failures. Blocks the calling thread;
// never retries. Safe from any thread; holds no lock of ours.
Result<void> post(std::string_view path, std::string_view body_json);

// Where and how one request goes; post() fills it with the built-in origin,
// the system store and 15 seconds (a test build lets an end-to-end test name
// its own origin and certificate authority).
struct Endpoint {
  std::string origin;
  // A PEM file holding the only certificates to trust; empty for the system's
  // store.
  std::string ca_file;
  std::chrono::milliseconds timeout{15000};
};

Result<void> post_to(const Endpoint& endpoint, std::string_view path, std::string_view body_json);

// The body of "/v1/signup": what the user typed, already trimmed, and the
// consent wording exactly as the page showed it. Written with the product
// word and the version around it:
// {"app":"wakelantern","name":…,"email":…,"consent_text":…,"app_version":"0.3.0"}
struct SignupBody {
  std::string name;
  std::string email;
  std::string consent_text;
};
void write_json(json::Writer& w, const SignupBody& body);

}  // namespace wl::insights
