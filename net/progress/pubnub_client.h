#pragma once

#include <string>

#include "net/transport/curl/handles.h"
#include "pkg/base/failure.h"

namespace vusk::progress {

struct PubNubConfig {
  std::string Origin;
  std::string PublishKey;
  std::string SubscribeKey;
  std::string AuthKey;  // empty: no auth parameter
  std::string UUID;     // the client's identity on every call
};

// The publish call of PubNub's REST interface over one kept-alive curl handle:
// POST <origin>/publish/<pub>/<sub>/0/<channel>/0?auth=<auth>&uuid=<uuid> with the JSON message
// as body, answered [1,"Sent","<timetoken>"] on success.
class PubNubClient {
 public:
  explicit PubNubClient(PubNubConfig config);
  base::FailurePtr Publish(const std::string& channel, const std::string& message);

 private:
  const PubNubConfig config_;
  transport::curl::Easy curl_;
};

// What the publish call's answer says: null for [1,...] under status 200, else the failure with
// the refusal's text.
base::FailurePtr ReadPublishAnswer(long status, const std::string& body);

// "pn-" and a random version-4 UUID, as clients identify themselves by default.
std::string NewClientUUID();

}  // namespace vusk::progress
