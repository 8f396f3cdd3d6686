#include "pkg/rollback/rollback.h"

#include <gtest/gtest.h>

#include <string>

namespace vusk::rollback {
namespace {

TEST(Builder, RollbackRunsLastAddedFirst) {
  std::string order;
  Builder b = NewBuilder();
  b.Add([&] { order += "a"; });
  b.Add([&] { order += "b"; });
  auto undo = b.RollbackFunc();
  b.Add([&] { order += "c"; });  // added after the function was taken: still part of it
  b.Rollback();
  EXPECT_EQ(order, "cba");
  order.clear();
  {
    Builder gone;
    gone.Add([&] { order += "x"; });
    undo = gone.RollbackFunc();
  }
  undo();  // outlives its builder
  EXPECT_EQ(order, "x");
  Builder().Rollback();  // an empty list does nothing
}

}  // namespace
}  // namespace vusk::rollback
