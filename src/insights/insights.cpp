#include "insights/insights.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "common/env.h"
#include "common/identity.h"
#include "insights/https.h"

namespace wl::insights {

namespace {

struct HeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Headers = std::unique_ptr<curl_slist, HeadersDeleter>;

// The reply body means nothing to us; without a sink curl would print it.
size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

std::string_view base() {
  return WL_INSIGHTS_BASE;
}

Result<void> post(std::string_view path, std::string_view body_json) {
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
  auto request = HttpsRequest::create(endpoint.origin + std::string(path), endpoint.ca_file);
  if (!request) return fail(std::move(request).error());

  // curl would otherwise hold larger bodies back for a second, waiting for
  // "100 Continue".
  Headers headers;
  for (const char* line : {"Content-Type: application/json", "Expect:"}) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) return fail("could not create an HTTP client");
    if (!headers) headers.reset(grown);  // later appends keep the same head
  }

  CURL* h = request->handle();
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode step) {
    if (rc == CURLE_OK) rc = step;
  };
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_POST, 1L));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_json.data()));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_json.size())));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard));
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));

  auto status = request->perform();
  if (!status) return fail(std::move(status).error());
  if (*status >= 200 && *status <= 299) return ok();
  return fail(unsuccessful(*status));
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
  w.string(identity::kVersion);
  w.end_object();
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace wl::insights
