#pragma once

// A loopback HTTPS server for tests: a self-signed certificate for 127.0.0.1
// made with the openssl command line, a fixture that makes one for its test
// suite, and a cpp-httplib server on a free port that records every request
// it answers.

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/scratch.h"

namespace wl::testing {

using TempDir = wl::test::ScratchDir;

// A key and a self-signed certificate for 127.0.0.1 in `dir`.
struct Certificate {
  std::string cert;
  std::string key;

  static Certificate make(const TempDir& dir, const std::string& stem) {
    Certificate c{dir / (stem + ".pem"), dir / (stem + ".key")};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        c.key + "' -out '" + c.cert + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return c;
  }
};

// Requests in these tests go to loopback only, never through a proxy.
inline void without_proxies() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
}

// A fixture whose suite shares one certificate (`cert_`), made in a scratch
// folder of the suite's own (`suite_dir_`), and sends nothing through a
// proxy. `Base` is the fixture it extends. A suite that needs more makes it
// after this one's SetUpTestSuite and drops it before its TearDownTestSuite.
template <class Base = ::testing::Test>
class WithCertificate : public Base {
 protected:
  static void SetUpTestSuite() {
    Base::SetUpTestSuite();
    without_proxies();
    suite_dir_ = std::make_unique<TempDir>();
    cert_ = std::make_unique<Certificate>(Certificate::make(*suite_dir_, "server"));
  }
  static void TearDownTestSuite() {
    cert_.reset();
    suite_dir_.reset();
    Base::TearDownTestSuite();
  }

  static inline std::unique_ptr<TempDir> suite_dir_;
  static inline std::unique_ptr<Certificate> cert_;
};

struct Received {
  std::string path;
  std::string user_agent;
  std::string content_type;
  std::string body;
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Answers every POST with `handler` (204 by default), and every GET with
  // `on_get` (404 without one).
  explicit HttpsServer(const Certificate& certificate, Handler handler = nullptr,
                       Handler on_get = nullptr)
      : server_(certificate.cert.c_str(), certificate.key.c_str()), handler_(std::move(handler)) {
    if (!server_.is_valid()) throw std::runtime_error("the test server has no certificate");
    if (on_get)
      server_.Get(".*", [this, on_get](const httplib::Request& req, httplib::Response& res) {
        {
          std::lock_guard lock(mutex_);
          received_.push_back({req.path, req.get_header_value("User-Agent"), {}, {}});
        }
        on_get(req, res);
      });
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        received_.push_back({req.path, req.get_header_value("User-Agent"),
                             req.get_header_value("Content-Type"), req.body});
      }
      res.status = 204;
      if (handler_) handler_(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~HttpsServer() {
    server_.stop();
    thread_.join();
  }

  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  httplib::SSLServer server_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;  // guarded by mutex_
};

}  // namespace wl::testing
