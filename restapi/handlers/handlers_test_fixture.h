#pragma once

// The real router and handler set over the real service (a temporary configuration folder, the
// loopback test server as the backend, interface scans kept on the loopback).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "restapi/handlers/handlers.h"
#include "service/test_fixture.h"

namespace vusk::restapi::handlers::testing {

struct Call {
  std::string method = "GET";
  std::string target;
  std::optional<std::string> body = std::nullopt;   // JSON
  std::optional<base::Context> ctx = std::nullopt;  // the request's own, as the server gives it
};

class HandlersFixture : public service::testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    Install(false);
  }

  // A fresh API object whose slots the handler set fills; configMode as the provisioning file says.
  void Install(bool configMode) {
    api_ = operations::NewVuskAPI(operations::Document{.json = "{}", .title = "test"});
    api_->APIKeyAuthenticator = [](const std::string&, const std::string&, const operations::KeyCheck&) {
      return operations::Authenticator([](const operations::Request&) {
        return operations::AuthResult{.applies = true, .principal = operations::Principal{}};
      });
    };
    handlers_ = NewSwaggerHandlers({.agent = agent_,
                                    .configMode = configMode,
                                    .shutdown = [this] { ++shutdowns_; },
                                    .logger = logger_,
                                    .stderrLogger = errors::StderrLogger(devNull_)});
    (void)InstallHandlers(*api_, *handlers_);
    handler_ = api_->Serve();
  }

  operations::Response Do(const Call& c) {
    operations::Request req;
    req.method = c.method;
    req.target = c.target;
    req.headers = {{"Accept", "application/json"}};
    if (c.ctx) req.ctx = *c.ctx;
    if (c.body) {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = *c.body;
      req.content_length = static_cast<int64_t>(c.body->size());
    }
    operations::Response w;
    handler_(req, w);
    return w;
  }

  std::unique_ptr<operations::VuskAPI> api_;
  SwaggerHandlersPtr handlers_;
  operations::HTTPHandler handler_;
  int shutdowns_ = 0;
};

}  // namespace vusk::restapi::handlers::testing
