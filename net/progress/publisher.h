#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "net/progress/stats.h"
#include "pkg/base/failure.h"

namespace vusk::progress {

// Sends a progress message to whoever watches a transfer.
class Publisher {
 public:
  virtual ~Publisher() = default;
  // Null on success.
  virtual base::FailurePtr Publish(const ProgressStats& stats) = 0;
};

class PubNubClient;

// Publishes an upload's progress on the PubNub channel the backend assigned to its package.
// The keys are the backend's run-time values.
class PubNubUploadProgressPublisher final : public Publisher {
 public:
  PubNubUploadProgressPublisher(std::string id, std::string channelName, std::string authKey,
                                std::string publishKey, std::string subscribeKey);
  ~PubNubUploadProgressPublisher() override;

  const std::string ID;  // the key of its stored row
  const std::string ChannelName;
  const std::string AuthKey;
  const std::string PublishKey;
  const std::string SubscribeKey;

  // One publish of the stats' JSON on ChannelName; waits for the answer.
  base::FailurePtr Publish(const ProgressStats& stats) override;
  // Releases the client; publishing afterwards fails.
  void Destroy();

 private:
  std::mutex mu_;
  std::unique_ptr<PubNubClient> client_;
};

std::shared_ptr<Publisher> NewPubNubUploadProgressPublisher(std::string id, std::string channelName,
                                                            std::string authKey, std::string publishKey,
                                                            std::string subscribeKey);

// Where clients send their calls: scheme, host and optional port, "https://ps.pndsn.com" unless
// set. A client takes the origin when it is made.
void SetPubNubOrigin(std::string origin);
std::string PubNubOrigin();

}  // namespace vusk::progress
