// The event stream: one subscription of the agent's hub per caller, sent as it comes.

#include "pkg/events/hub.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"

namespace vusk::restapi::handlers {

namespace {

// Like the server's own refusals, the answer's code is its status.
constexpr int kFull = 503;

class SubscriptionStream : public operations::BodyStream {
 public:
  explicit SubscriptionStream(std::shared_ptr<events::Subscription> s) : s_(std::move(s)) {}
  void Wait(std::function<void()> ready) override { s_->Wait(std::move(ready)); }
  std::string Take(bool& ended) override { return s_->Take(ended); }
  void Close() override { s_->Close(); }

 private:
  std::shared_ptr<events::Subscription> s_;
};

class StreamResponder : public operations::Responder {
 public:
  explicit StreamResponder(std::shared_ptr<events::Subscription> s) : s_(std::move(s)) {}
  void WriteResponse(operations::Response& w) const override {
    w.status = 200;
    w.SetHeader("Content-Type", "text/event-stream");
    w.SetHeader("Cache-Control", "no-store");
    w.stream = std::make_shared<SubscriptionStream>(s_);
  }

 private:
  std::shared_ptr<events::Subscription> s_;
};

}  // namespace

ResponderPtr SystemHandlers::GetEventsHandler(operations::GetEventsParams params, PrincipalRef) {
  std::optional<uint64_t> last;
  // An id this agent never gave (another program's, a damaged one) is answered with a reset.
  if (params.LastEventID) last = events::ParseLastEventID(*params.LastEventID).value_or(0);
  auto s = events::Hub::Process().Subscribe(last);
  if (!s) return Fail(kFull, kFull, "too many event stream readers; try again later");
  return operations::Make<StreamResponder>(std::move(s));
}

}  // namespace vusk::restapi::handlers
