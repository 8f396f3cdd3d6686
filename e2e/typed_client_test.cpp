// A typed client made from the document the agent serves, as an application developer makes one:
// swagger-typescript-api generates it, tsc --strict compiles e2e/typed_client.ts against it, and
// node runs that against the agent and the fake backend. A request field the agent does not need
// but the document requires, an answer field the agent always sends but the document leaves
// optional, or path values out of the path's order fail the compile or the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "e2e/tree.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The source tree, where node_modules and the driver are.
std::string Root(std::string_view rest) { return std::string(VUSK_SOURCE_ROOT) + std::string(rest); }

// Runs a node program to its end; answers its exit code and what it wrote.
std::pair<int, std::string> RunNode(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "node"});
  auto [child, why] = Child::Start({.argv = std::move(args)});
  if (!child) return {-1, why};
  const int code = child->Wait(900s);
  if (code == -1) child->Stop(SIGKILL);
  return {code, child->Output()};
}

// The driver's lines, each a JSON object.
std::vector<json> Lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line, nullptr, false);
    if (j.is_object()) lines.push_back(std::move(j));
  }
  return lines;
}

TEST_F(AgentTest, AClientGeneratedFromTheDocumentCompilesStrictAndDrivesAWholeExchange) {
  ASSERT_TRUE(StartServing());
  const fs::path work = dir.Join("client");
  fs::create_directories(work);
  HttpAnswer document = agent->Call("GET", "/swagger.json");
  ASSERT_EQ(document.status, 200);
  std::ofstream(work / "swagger.json") << document.body;

  auto [generated, generatorSaid] =
      RunNode({Root("/node_modules/swagger-typescript-api/dist/cli.mjs"), "generate", "--path",
               (work / "swagger.json").string(), "--output", work.string(), "--name", "Api.ts", "--silent"});
  ASSERT_EQ(generated, 0) << generatorSaid;
  fs::copy_file(Root("/e2e/typed_client.ts"), work / "typed_client.ts");
  auto [compiled, compilerSaid] = RunNode(
      {Root("/node_modules/typescript/bin/tsc"), "--strict", "--target", "es2022", "--module", "commonjs",
       "--lib", "es2022,dom", "--types", "node", "--typeRoots", Root("/node_modules/@types"),
       "--skipLibCheck", "--outDir", (work / "out").string(), (work / "typed_client.ts").string()});
  ASSERT_EQ(compiled, 0) << compilerSaid;

  const Tree tree = SampleTree(256 * 1024);
  const fs::path folder = fs::path(dir.Path()) / "Photos";
  WriteTree(folder, tree);
  auto [ran, driverSaid] = RunNode({(work / "out" / "typed_client.js").string(), agent->BaseURL(),
                                    agent->SecretKey(), "user@vusk.test", "e2e-password", kS3Team,
                                    folder.string(), stack->backend->URL(), dir.Join("received")});
  ASSERT_EQ(ran, 0) << driverSaid;
  const std::vector<json> lines = Lines(driverSaid);
  ASSERT_FALSE(lines.empty()) << driverSaid;
  EXPECT_EQ(lines.back(), json({{"done", true}})) << driverSaid;
  EXPECT_EQ(ReadTree(fs::path(dir.Join("received")) / "Typed" / "Photos"), tree);
}

}  // namespace
}  // namespace vusk::e2e
