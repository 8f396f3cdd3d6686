#pragma once

// The backend as the engine's tests see it (included by *_test.cpp only).

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/uploader/collector.h"
#include "test/http_server.h"
#include "test/storage_emulator.h"
#include "test/uploader/test_fakes.h"

namespace vusk::uploader::testing {

// Bytes of a file, different for each seed.
inline std::string Bytes(size_t n, int seed) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + (i * 7 + i / 13 + seed) % 26));
  return out;
}

// The backend as the engine sees it: registers files as objects of the emulator's bucket, hands
// out part links (or the link a test puts in place of one) and keeps each finalisation body.
class FakeBackend {
  using json = nlohmann::json;

 public:
  explicit FakeBackend(std::string storageType, std::function<std::string(const std::string&)> objectURL)
      : storageType_(std::move(storageType)), objectURL_(std::move(objectURL)) {
    server.Route("POST", "/v1/packages/pkg-1/files", [this](const test::Request& r) {
      std::lock_guard lk(mu);
      std::string id = "file-" + std::to_string(++files_);
      auto body = json::parse(r.body);
      registered[id] = body;
      json answer = {
          {"storageType", storageType_},
          {"maxChunkSize", 1000},
          {"maxChunksCount", 100},
          {"createBlueprint", {{"method", "POST"}, {"url", objectURL_(id) + "?uploads"}, {"headers", {}}}},
          {"file", {{"id", id}}}};
      return test::Response(201, answer.dump());
    });
    server.Route("GET", "/v1/packages/pkg-1/files", [this](const test::Request&) {
      std::lock_guard lk(mu);
      json list = json::array();
      for (const auto& [id, body] : registered) {
        list.push_back({{"id", id},
                        {"name", body.value("name", "")},
                        {"path", body.value("path", "")},
                        {"kind", "file"},
                        {"completed", finalized.contains(id)}});
      }
      return test::Response(200, list.dump());
    });
    server.Fallback([this](const test::Request& r) { return Answer(r); });
  }
  // The server's handlers read every member: it stops before any of them goes.
  ~FakeBackend() { server.Stop(); }

  test::Response Answer(const test::Request& r) {
    static const std::string kPrefix = "/v1/packages/pkg-1/files/";
    if (!r.path.starts_with(kPrefix)) return test::Response(404);
    std::string rest = r.path.substr(kPrefix.size());
    std::lock_guard lk(mu);
    if (r.method == "DELETE") {
      if (registered.erase(rest) == 0) return test::Response(404);
      deleted.push_back(rest);
      return test::Response(204);
    }
    if (r.method != "POST") return test::Response(404);
    if (rest.ends_with("/finalize")) {
      finalized[rest.substr(0, rest.size() - 9)] = json::parse(r.body);
      finalizedText[rest.substr(0, rest.size() - 9)] = r.body;
      return test::Response(204);
    }
    int64_t start = std::stoll(queryValue(r.target, "start"));
    int64_t count = std::stoll(queryValue(r.target, "count"));
    std::string uploadID = json::parse(r.body).value("uploadId", "");
    json list = json::array();
    for (int64_t k = start; k < start + count; ++k) {
      std::string url = objectURL_(rest) + "?partNumber=" + std::to_string(k + 1) + "&uploadId=" + uploadID;
      if (linkFor) url = linkFor(registered[rest]);
      if (auto it = links.find({rest, k}); it != links.end()) url = it->second;
      list.push_back({{"method", "PUT"}, {"url", url}, {"headers", json::object()}});
    }
    return test::Response(200, list.dump());
  }

  std::mutex mu;
  std::map<std::string, json> registered;
  std::map<std::string, json> finalized;
  std::vector<std::string> deleted;                              // file ids, in order
  std::map<std::string, std::string> finalizedText;              // as sent, keys in the sender's order
  std::map<std::pair<std::string, int64_t>, std::string> links;  // (file id, chunk index) -> URL
  // When set, every chunk link of a file is the URL this gives for its registration body.
  std::function<std::string(const json&)> linkFor;
  test::Server server;

 private:
  std::string storageType_;
  std::function<std::string(const std::string&)> objectURL_;
  int files_ = 0;
};

// Completes the file's multipart upload at objectURL from its finalisation body, as the backend
// would, and reads the object back through the engine's storage client.
inline std::string StoredObject(VuskUploader& engine, logging::Logger& log, FakeBackend& backend,
                                const std::string& fileID, const std::string& objectURL) {
  nlohmann::json fin;
  {
    std::lock_guard lk(backend.mu);
    fin = backend.finalized.at(fileID);
  }
  std::string complete = "<CompleteMultipartUpload>";
  for (const auto& p : fin["chunkExtras"]) {
    complete += "<Part><PartNumber>" + p["partNumber"].get<std::string>() + "</PartNumber><ETag>" +
                p["etag"].get<std::string>() + "</ETag></Part>";
  }
  complete += "</CompleteMultipartUpload>";
  auto [status, body] =
      StorageCall(engine, log, "POST",
                  objectURL + "?uploadId=" + fin["fileExtras"]["uploadId"].get<std::string>(), complete);
  EXPECT_EQ(status, 200) << body;
  return StorageCall(engine, log, "GET", objectURL).second;
}

// An engine over s3rver behind the fake backend, the files registered as objects "files/<id>".
class EngineOverS3 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [emu, why] = test::StorageEmulator::Start(test::StorageEmulator::Kind::kS3);
    ASSERT_NE(emu, nullptr) << why;
    s3 = std::move(emu);
    backend = std::make_unique<FakeBackend>(
        "s3", [this](const std::string& id) { return s3->ObjectURL("files/" + id); });
    engine = parts.Engine(backend->server.BaseURL());
  }

  // The stored object of the file, its multipart upload completed.
  std::string Stored(const std::string& fileID) {
    return StoredObject(*engine, *parts.log, *backend, fileID, s3->ObjectURL("files/" + fileID));
  }

  std::unique_ptr<test::StorageEmulator> s3;
  std::unique_ptr<FakeBackend> backend;
  EngineParts parts;
  VuskUploaderPtr engine;
};

}  // namespace vusk::uploader::testing
