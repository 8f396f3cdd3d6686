/*
 * Turns progress stats into JSON and sends them on a PubNub channel through a client that each
 * publisher owns. The origin is process-wide state under its own mutex and is copied into the
 * client at construction, so a change reaches only publishers made later. A second mutex, one per
 * publisher, orders publishing against Destroy.
 */
#include "net/progress/publisher.h"

#include <utility>

#include "net/progress/pubnub_client.h"

namespace vusk::progress {

namespace {

std::mutex origin_mu;
// The caller must hold origin_mu for as long as it uses the returned reference.
std::string& OriginLocked() {
  static std::string origin = "https://ps.pndsn.com";
  return origin;
}

}  // namespace

void SetPubNubOrigin(std::string origin) {
  std::lock_guard lock(origin_mu);
  OriginLocked() = std::move(origin);
}

std::string PubNubOrigin() {
  std::lock_guard lock(origin_mu);
  return OriginLocked();
}

// The client is built from the members because the parameters have been moved from by then, so
// client_ must stay declared after the keys.
PubNubUploadProgressPublisher::PubNubUploadProgressPublisher(std::string id, std::string channelName,
                                                             std::string authKey, std::string publishKey,
                                                             std::string subscribeKey)
    : ID(std::move(id)),
      ChannelName(std::move(channelName)),
      AuthKey(std::move(authKey)),
      PublishKey(std::move(publishKey)),
      SubscribeKey(std::move(subscribeKey)),
      client_(std::make_unique<PubNubClient>(
          PubNubConfig{PubNubOrigin(), PublishKey, SubscribeKey, AuthKey, NewClientUUID()})) {}

// Defined here because the header only forward-declares PubNubClient, and unique_ptr needs the
// complete type to delete it.
PubNubUploadProgressPublisher::~PubNubUploadProgressPublisher() = default;

base::FailurePtr PubNubUploadProgressPublisher::Publish(const ProgressStats& stats) {
  std::string message;
  if (auto err = MarshalJSON(stats, message)) return err;
  // Held through the whole request: the client's one curl handle cannot serve two calls at once,
  // and Destroy must not free it during a call.
  std::lock_guard lock(mu_);
  if (!client_) return base::NewFailure("pubnub publish failed: the publisher was destroyed");
  return client_->Publish(ChannelName, message);
}

void PubNubUploadProgressPublisher::Destroy() {
  std::lock_guard lock(mu_);
  client_.reset();
}

std::shared_ptr<Publisher> NewPubNubUploadProgressPublisher(std::string id, std::string channelName,
                                                            std::string authKey, std::string publishKey,
                                                            std::string subscribeKey) {
  return std::make_shared<PubNubUploadProgressPublisher>(std::move(id), std::move(channelName),
                                                         std::move(authKey), std::move(publishKey),
                                                         std::move(subscribeKey));
}

}  // namespace vusk::progress
