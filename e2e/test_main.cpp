// The suite's own main: the process enters its loopback-only network namespace before any
// thread starts, so every test and every process a test starts stays on this machine.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/fault_summary.h"
#include "e2e/harness.h"

namespace {

class LoopbackOnly : public ::testing::Environment {
 public:
  explicit LoopbackOnly(std::string why) : why_(std::move(why)) {}
  void SetUp() override {
    // A failure here stops every test: none may run outside the namespace.
    if (!why_.empty()) GTEST_FAIL() << why_;
  }

 private:
  std::string why_;
};

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]).starts_with("--gtest_list_tests");
  std::string why = listing ? "" : vusk::e2e::EnterLoopbackNamespace();
  if (vusk::e2e::GuardProxyEnvironment() < 0 && why.empty() && !listing) {
    why = "no loopback port to point the proxy variables at";
  }
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ::testing::InitGoogleTest(&argc, argv);
  if (!listing) ::testing::AddGlobalTestEnvironment(new LoopbackOnly(why));
  vusk::e2e::AddFaultSummary();
  return RUN_ALL_TESTS();
}
