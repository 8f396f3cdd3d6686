#pragma once

// A mixed run for the fault scenarios: uploads to both storage kinds and downloads from both,
// with storage behind the fault proxies, driven through the local API until each transfer ends,
// then checked byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fake_backend.h"
#include "e2e/fault_summary.h"
#include "e2e/fixture.h"
#include "e2e/tree.h"

namespace vusk::e2e {

class MixedRun : public AgentTest {
 protected:
  static constexpr size_t kChunk = 256 * 1024;  // the backend's maximum chunk size

  struct Transfer {
    std::string kind{};  // "uploads" or "downloads"
    std::string team{}, name{}, id{}, packageID{}, dst{};
    std::map<std::string, std::string> files{};  // what must arrive, by file name
    std::string state{};
    json error{};
    int finalizeAsked = -1;  // the agent's life in which the finalisation was last asked for
    bool Ended() const { return state == "complete" || state == "error"; }
  };

  void SetUp() override {
    seed = FaultSeed(::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto [s, why] = Stack::StartProxied(seed);
    ASSERT_NE(s, nullptr) << why;
    stack = std::move(s);
  }

  void SignIn() {
    HttpAnswer got = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
  }

  // A file of `chunks` chunks and a little more, different for every transfer; with smallFiles
  // set, that many files of one chunk each instead.
  std::map<std::string, std::string> Files(int chunks) {
    const int n = static_cast<int>(transfers.size());
    if (smallFiles > 0) {
      std::map<std::string, std::string> out;
      for (int i = 0; i < smallFiles; ++i) {
        out["f" + std::to_string(n) + "-" + std::to_string(i) + ".bin"] =
            Pattern(1000 + 97 * static_cast<size_t>(i) + static_cast<size_t>(n), n * 1000 + i);
      }
      return out;
    }
    return {{"f" + std::to_string(n) + ".bin", Pattern(static_cast<size_t>(chunks) * kChunk + 1000 + n, n)}};
  }

  void AddUpload(const std::string& team, int chunks) {
    Transfer t{.kind = "uploads", .team = team, .name = "up-" + std::to_string(transfers.size())};
    t.files = Files(chunks);
    const std::filesystem::path root = std::filesystem::path(dir.Path()) / t.name / "Folder";
    Tree tree;
    tree.files = t.files;
    WriteTree(root, tree);
    json got =
        agent->CallJSON("POST", "/api/v1/uploads",
                        json{{"team_id", team}, {"package_name", t.name}, {"paths", {root.string()}}}.dump());
    ASSERT_TRUE(got.contains("upload_id")) << got.dump();
    t.id = got["upload_id"];
    t.packageID = got["package_id"];
    transfers.push_back(std::move(t));
  }

  // Seeds a package of its own straight into storage and downloads it by its link.
  void AddDownload(const std::string& team, int chunks) {
    Transfer t{.kind = "downloads", .team = team, .name = "down-" + std::to_string(transfers.size())};
    t.files = Files(chunks);
    json files = json::array();
    for (const auto& [name, bytes] : t.files) {
      files.push_back({{"name", name}, {"path", ""}, {"content_base64", Base64(bytes)}});
    }
    json seeded = stack->backend->Seed({{"team", team}, {"name", t.name}, {"files", files}});
    ASSERT_TRUE(seeded.contains("link_id")) << seeded.dump();
    t.packageID = seeded["package_id"];
    t.dst = dir.Join(t.name);
    const std::string url = stack->backend->URL() + "/" + seeded["link_id"].get<std::string>() +
                            "?secret=" + seeded["secret"].get<std::string>();
    json got = agent->CallJSON("POST", "/api/v1/downloads", json{{"url", url}, {"dst_folder", t.dst}}.dump());
    ASSERT_TRUE(got.contains("download_id")) << got.dump();
    t.id = got["download_id"];
    transfers.push_back(std::move(t));
  }

  // One look at every transfer that has not ended; an idle upload is asked to finalise. Calls
  // that find the agent gone are left for the next look. Answers whether every transfer ended.
  bool Drive() {
    bool all = true;
    for (auto& t : transfers) {
      if (t.Ended()) continue;
      json status = agent->CallJSON("GET", "/api/v1/" + t.kind + "/" + t.id);
      if (status.is_object() && status.contains("state")) {
        t.state = status.value("state", "");
        t.error = status.value("error", json());
      }
      // A kill can undo an asked finalisation; a new life of the agent is asked again.
      if (t.kind == "uploads" && t.state == "idle" && t.finalizeAsked != lives &&
          agent->Call("POST", "/api/v1/uploads/" + t.id + "/finalize", "{}").status == 200) {
        t.finalizeAsked = lives;
      }
      all = all && t.Ended();
    }
    return all;
  }

  // Drives until every transfer ended; false when the time ran out first.
  bool DriveUntilEnded(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Drive()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // What arrived for a transfer, by file name.
  std::map<std::string, std::string> Arrived(const Transfer& t) {
    std::map<std::string, std::string> out;
    if (t.kind == "downloads") {
      for (const auto& [path, bytes] : ReadTree(t.dst).files) {
        out[std::filesystem::path(path).filename().string()] = bytes;
      }
      return out;
    }
    const json state = stack->backend->State();
    for (const auto& p : state["packages"]) {
      if (p["id"] != t.packageID || !p["finalized"].get<bool>()) continue;
      for (const auto& f : p["files"]) {
        if (!f["directory"].get<bool>())
          out[f["name"].get<std::string>()] = stack->backend->Object(f["id"]).second;
      }
    }
    return out;
  }

  // The names that only one side has or that hold other bytes, for a failure's message.
  static std::string Differences(const std::map<std::string, std::string>& got,
                                 const std::map<std::string, std::string>& want) {
    std::string out;
    for (const auto& [name, bytes] : got) {
      auto it = want.find(name);
      if (it == want.end()) {
        out += " extra " + name + " (" + std::to_string(bytes.size()) + " bytes);";
      } else if (it->second != bytes) {
        out += " other " + name + " (" + std::to_string(bytes.size()) + " of " +
               std::to_string(it->second.size()) + " bytes);";
      }
    }
    for (const auto& [name, bytes] : want) {
      if (!got.contains(name)) out += " missing " + name + ";";
    }
    return out;
  }

  // Checks every transfer: one that completed holds exactly its bytes; one that failed is
  // allowed only when errorAllowed, and then it must say why. Answers the failures and adds up
  // the transfers and bytes checked.
  int64_t CheckAll(bool errorAllowed, FaultRow& row) {
    int64_t failures = 0;
    for (const auto& t : transfers) {
      SCOPED_TRACE(t.kind + " " + t.name + " to " + t.team);
      ++row.transfers;
      if (t.state == "complete") {
        const auto got = Arrived(t);
        const bool same = got == t.files;
        EXPECT_TRUE(same) << "completed with other bytes: " << Differences(got, t.files);
        failures += same ? 0 : 1;
        for (const auto& [name, bytes] : t.files) row.bytes += same ? static_cast<int64_t>(bytes.size()) : 0;
        continue;
      }
      const bool explained = t.state == "error" && t.error.is_object() && t.error.value("code", 0) != 0 &&
                             !t.error.value("message", "").empty();
      if (explained) std::cout << t.kind << " " << t.name << " ended with " << t.error.dump() << "\n";
      EXPECT_TRUE(explained && errorAllowed) << "state " << t.state << ", error " << t.error.dump();
      failures += explained && errorAllowed ? 0 : 1;
    }
    return failures;
  }

  uint64_t seed = 0;
  int lives = 0;       // agent restarts so far
  int smallFiles = 0;  // with more than 0, each transfer is that many files of one chunk
  std::vector<Transfer> transfers;
};

}  // namespace vusk::e2e
