// One request of the local API through its real router, key check, media rules and binder, into
// the real handler groups over a real agent that stays on this machine: its state in a temporary
// folder, its backend a loopback server that answers every call 404 at once (an unreachable one
// would be retried with back-off), no one signed in. So the handlers' own checks of bodies and
// parameters are reached, and whatever needs the backend fails there.
// Input: the method on the first line, the target on the second, header lines "Name: value" up
// to an empty line, then the body.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "net/multiconnect/manager.h"
#include "pkg/storage/database.h"
#include "restapi/configure_api.h"
#include "restapi/handlers/handlers.h"
#include "restapi/operations/vusk_api.h"
#include "service/agent.h"
#include "test/http_server.h"
#include "test/multiconnect/mpiface/fake_system.h"
#include "test/temp_dir.h"

namespace {

using namespace vusk;
using namespace vusk::restapi;

class QuietLogger final : public logging::Logger {
 public:
  bool Enabled(logging::Level) const override { return false; }
  void Log(logging::Level, std::string_view) override {}
};

// The disk test writes where its body says: a test that would pass the handler's checks is aimed
// at a folder that does not exist, so it fails at its first file and writes nothing.
void ConfineDiskTest(operations::VuskAPI& api, const std::string& absent) {
  api.TestDiskReadWriteHandler = [real = api.TestDiskReadWriteHandler, absent](
                                     operations::TestDiskReadWriteParams p,
                                     const std::optional<operations::Principal>& principal) {
    if (p.TestParams && !p.TestParams->Path.empty()) p.TestParams->Path = absent;
    return real(std::move(p), principal);
  };
}

const operations::HTTPHandler& Handler() {
  static test::TempDir dir;
  static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  static test::Server backend;
  static const operations::HTTPHandler handler = [] {
    const auto logger = std::make_shared<QuietLogger>();
    const errors::StderrLogger stderrLogger(devNull);
    auto [db, dbErr] = storage::OpenStateDatabase(dir.Path(), *logger, stderrLogger);
    if (dbErr) std::abort();
    backend.Route(
        "*", "/*",
        test::Response(404, R"({"message":"not found"})").Header("Content-Type", "application/json"));
    auto iface = std::make_shared<multiconnect::Options>();
    iface->iface.system = std::make_shared<multiconnect::mpiface::FakeSystem>();
    iface->iface.test_servers = {"127.0.0.1:9"};
    auto [agent, agentErr] = service::NewAgent({.logger = logger,
                                                .stderrLogger = stderrLogger,
                                                .database = db,
                                                .backend = backend.BaseURL(),
                                                .chunkSize = 5 * 1024 * 1024,
                                                .multiconnectOptions = iface});
    if (agentErr) std::abort();
    agent->WithClientType("desktop-mac");
    // Stopped before the statics go, so no task of it outlives what it uses.
    static service::AgentPtr kept = agent;
    std::atexit([] { kept->Shutdown(); });
    // Kept for the whole run: the agent's threads outlive any one input.
    static auto* api = operations::NewVuskAPI(operations::Document{.json = "{}", .title = "fuzz"}).release();
    const auto handlers = handlers::NewSwaggerHandlers(
        {.agent = agent, .shutdown = [] {}, .logger = logger, .stderrLogger = stderrLogger});
    return configureAPIHandlers(*api, {.install =
                                           [&](operations::VuskAPI& a) {
                                             if (!handlers::InstallHandlers(a, *handlers).empty())
                                               std::abort();
                                             ConfineDiskTest(a, dir.Join("absent/disk-test"));
                                           },
                                       .secret_key = "k"});
  }();
  return handler;
}

std::string_view NextLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  operations::Request req;
  req.method = std::string(NextLine(in));
  req.target = std::string(NextLine(in));
  for (std::string_view line = NextLine(in); !line.empty(); line = NextLine(in)) {
    size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  req.body = std::string(in);
  if (!req.body.empty()) req.content_length = static_cast<int64_t>(req.body.size());
  operations::Response w;
  Handler()(req, w);
  // Every answer is a real status.
  if (w.status < 100 || w.status > 599) std::abort();
  return 0;
}
