#include "restapi/handlers/handlers.h"

#include <gtest/gtest.h>

#include "pkg/base/context.h"
#include "restapi/operations/http.h"

namespace vusk::restapi::handlers {
namespace {

// A group as the slot checks build it: no agent behind it.
class AgentlessGroup : public HandlerGroup {
 public:
  AgentlessGroup() : HandlerGroup(SwaggerHandlersParams{}, nullptr) {}
  using HandlerGroup::requestContext;
};

TEST(HandlerGroup, ACallWithoutAnAgentStillHasAContext) {
  AgentlessGroup group;
  EXPECT_EQ(group.requestContext(nullptr).Err(), nullptr);

  // A request's own context is the one handed on, so its end reaches the call.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  operations::Request request;
  request.ctx = ctx;
  cancel();
  EXPECT_NE(group.requestContext(&request).Err(), nullptr);
}

}  // namespace
}  // namespace vusk::restapi::handlers
