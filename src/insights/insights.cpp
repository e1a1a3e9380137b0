/*
 * Posts one JSON body to the usage service. post() fills an Endpoint with the built-in origin, the
 * system store and 15 seconds (test builds may override the first two), and post_to() joins origin
 * and path and hands the body to the shared HTTPS client. write_json writes the sign-up body.
 */
#include "insights/insights.h"

#include <utility>

#include "build_settings.h"
#include "common/env.h"
#include "common/identity.h"
#include "https/https.h"

namespace wl::insights {

std::string_view base() {
  return WL_INSIGHTS_BASE;
}

Result<void> post(std::string_view path, std::string_view body_json) {
  // An empty ca_file selects the system store.
  Endpoint endpoint{std::string(base()), {}, std::chrono::seconds(15)};
#if WL_TEST_SEAMS
  // Test builds only: an end-to-end test points the program at its own
  // service on loopback and the certificate authority that signed it.
  if (auto origin = env_value("WL_TEST_INSIGHTS_BASE")) endpoint.origin = std::move(*origin);
  if (auto ca = env_value("WL_TEST_INSIGHTS_CA")) endpoint.ca_file = std::move(*ca);
#endif
  return post_to(endpoint, path, body_json);
}

Result<void> post_to(const Endpoint& endpoint, std::string_view path, std::string_view body_json) {
  return https::post(https::Post{endpoint.origin + std::string(path), endpoint.ca_file,
                                 std::string(body_json), endpoint.timeout});
}

void write_json(json::Writer& w, const SignupBody& body) {
  w.begin_object();
  w.key("app");
  w.string("wakelantern");
  w.key("name");
  w.string(body.name);
  w.key("email");
  w.string(body.email);
  w.key("consent_text");
  w.string(body.consent_text);
  w.key("app_version");
  // The version comes from the build's identity, not from the caller's body.
  w.string(identity::kVersion);
  w.end_object();
}

}  // namespace wl::insights
