// A download as a user whose folders change under the agent sees it: paused, its folders moved
// or its files replaced, then resumed. The agent writes below its destination folder only, and
// only into the files it made; every byte of the user's files stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "e2e/http_call.h"
#include "e2e/tree.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kChunk = 256 * 1024;  // the backend's maximum chunk size

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DownloadFolders : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartServing());
    HttpAnswer got = agent->Call("POST", "/api/v1/login",
                                 json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump());
    ASSERT_EQ(got.status, 200) << got.body;
  }

  // A finalised package named name holding the files (path → bytes), and a download of it by its
  // link into dst; the download's id.
  std::string Download(const std::string& name, const std::map<std::string, std::string>& files,
                       const std::string& dst) {
    json list = json::array();
    for (const auto& [path, bytes] : files) {
      const fs::path p(path);
      list.push_back({{"name", p.filename().string()},
                      {"path", p.parent_path().string()},
                      {"content_base64", Base64(bytes)}});
    }
    json seeded = stack->backend->Seed({{"team", kS3Team}, {"name", name}, {"files", list}});
    const std::string url =
        stack->backend->URL() + "/" + seeded.value("link_id", "") + "?secret=" + seeded.value("secret", "");
    json got = agent->CallJSON("POST", "/api/v1/downloads", json{{"url", url}, {"dst_folder", dst}}.dump());
    EXPECT_TRUE(got.contains("download_id")) << got.dump();
    return got.value("download_id", "");
  }

  json Status(const std::string& id) { return agent->CallJSON("GET", "/api/v1/downloads/" + id); }

  json AwaitState(const std::string& id, std::initializer_list<const char*> want) {
    json status;
    auto reached = [&] {
      status = Status(id);
      const std::string state = status.is_object() ? status.value("state", "") : "";
      return std::any_of(want.begin(), want.end(), [&](const char* w) { return state == w; });
    };
    EXPECT_TRUE(test::WaitFor(reached, 120s)) << id << ": " << status.dump();
    return status;
  }

  // Lets the first storage read through and holds every later one, then pauses the download once
  // that first chunk is saved: its temporary file is partial. A pause that came before the chunk
  // was on record is resumed and tried again, with the reads held afresh.
  void PauseWithAPartialFile(const std::string& id) {
    for (int attempt = 1;; ++attempt) {
      json status;
      ASSERT_TRUE(test::WaitFor(
          [&] {
            status = Status(id);
            return status.is_object() && status.value("progress", 0.0) > 0.0;
          },
          60s))
          << status.dump();
      ASSERT_EQ(agent->Call("POST", "/api/v1/downloads/" + id + "/pause").status, 200);
      const json paused = AwaitState(id, {"paused"});
      stack->backend->ClearFaults();
      if (paused.value("progress", 0.0) > 0.0) return;
      ASSERT_LT(attempt, 10) << paused.dump();
      stack->backend->Fault({{"kind", "storage.get"}, {"nth", 2}, {"times", 1000}, {"delayMs", 600000}});
      Resume(id);
    }
  }

  void Resume(const std::string& id) {
    const HttpAnswer resumed = agent->Call("POST", "/api/v1/downloads/" + id + "/resume");
    EXPECT_EQ(resumed.status / 100, 2) << resumed.body;
  }
};

// A folder of the paused download swapped for a link to a folder outside: a sub-folder (the
// outside one holds the user's file of the same name), or the package folder the agent made
// (moved out by the user, the partial file in it). The resume fails, saying why, and nothing
// outside is written or renamed. (A new folder cannot be made where the user's link stands, and
// the link is the user's.)
TEST_F(DownloadFolders, ASwappedFolderNeverSendsTheDownloadOutside) {
  struct Case {
    const char* name;
    const char* swapped;  // below dst
    bool movedOut;        // the folder itself becomes the outside one
  };
  int n = 0;
  for (const Case& c : {Case{"Swap", "Swap/Swap/sub", false}, Case{"Moved", "Moved", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path top = fs::path(dir.Path()) / c.name;
    const fs::path dst = top / "dst";
    const std::string data = Pattern(6 * kChunk, 31 + n++);
    stack->backend->Fault({{"kind", "storage.get"}, {"nth", 2}, {"times", 1000}, {"delayMs", 600000}});
    const std::string pkg = c.name;
    const std::string id = Download(pkg, {{pkg + "/sub/b.bin", data}}, dst.string());
    ASSERT_NO_FATAL_FAILURE(PauseWithAPartialFile(id));
    const fs::path partial = dst / pkg / pkg / "sub" / "b.bin.tmp";
    ASSERT_TRUE(fs::exists(partial)) << "the partial file is not where it was expected";

    const fs::path swapped = dst / c.swapped;
    const fs::path out = top / "out";
    const fs::path outsideFile = out / fs::relative(partial, swapped);
    std::string kept(4096, 'U');  // what the file outside must still hold
    if (c.movedOut) {
      kept = ReadAll(partial);
      fs::rename(swapped, out);
    } else {
      fs::create_directories(out);
      std::ofstream(outsideFile, std::ios::binary) << kept;
      fs::rename(swapped, top / "elsewhere");
    }
    fs::create_directory_symlink(out, swapped);
    Resume(id);

    const json status = AwaitState(id, {"error", "complete"});
    EXPECT_EQ(status.value("state", ""), "error") << status.dump();
    // Refused at the resume's check, or at the file's open when no bytes were on record yet.
    EXPECT_NE(status.dump().find("too many levels of symbolic links"), std::string::npos) << status.dump();
    EXPECT_EQ(ReadAll(outsideFile), kept) << "the file outside was written";
    EXPECT_FALSE(fs::exists(outsideFile.parent_path() / "b.bin")) << "a file outside was renamed";
  }
}

// The temporary file removed and the user's own file of the same size written under the final
// name (the file system may give it the freed inode): the user's file is never taken for the
// download's; the download starts that file again under the next free name.
TEST_F(DownloadFolders, AUsersFileAtTheFinalNameIsNeverAdopted) {
  const std::string data = Pattern(6 * kChunk, 32);
  const fs::path dst = fs::path(dir.Path()) / "dst";
  stack->backend->Fault({{"kind", "storage.get"}, {"nth", 2}, {"times", 1000}, {"delayMs", 600000}});
  const std::string id = Download("Adopt", {{"Adopt/a.bin", data}}, dst.string());
  ASSERT_NO_FATAL_FAILURE(PauseWithAPartialFile(id));
  const fs::path folder = dst / "Adopt" / "Adopt";
  ASSERT_TRUE(fs::remove(folder / "a.bin.tmp"));
  const std::string user(data.size(), 'U');
  std::ofstream(folder / "a.bin", std::ios::binary) << user;
  Resume(id);

  const json status = AwaitState(id, {"error", "complete"});
  EXPECT_EQ(status.value("state", ""), "complete") << status.dump();
  EXPECT_EQ(ReadAll(folder / "a.bin"), user) << "the user's file was taken for the download's";
  EXPECT_EQ(ReadAll(folder / "a (1).bin"), data);
}

// A finished download's folder swapped for a link to a folder outside that holds a file of the
// same name: deleting the download with its files leaves the outside file where it is.
TEST_F(DownloadFolders, DeletingWithFilesNeverTakesAFileThroughASwappedFolder) {
  const std::string data = Pattern(kChunk + 5, 36);
  const fs::path dst = fs::path(dir.Path()) / "dst";
  const std::string id = Download("Gone", {{"Gone/sub/b.bin", data}, {"Gone/top.bin", data}}, dst.string());
  const json status = AwaitState(id, {"error", "complete"});
  ASSERT_EQ(status.value("state", ""), "complete") << status.dump();
  const fs::path sub = dst / "Gone" / "Gone" / "sub";
  ASSERT_TRUE(fs::exists(sub / "b.bin")) << "the file is not where it was expected";

  const fs::path out = fs::path(dir.Path()) / "out";
  fs::create_directories(out);
  const std::string user = "the user's own file";
  std::ofstream(out / "b.bin", std::ios::binary) << user;
  fs::rename(sub, fs::path(dir.Path()) / "elsewhere");
  fs::create_directory_symlink(out, sub);
  const HttpAnswer deleted = agent->Call("DELETE", "/api/v1/downloads/" + id + "?remove_files=true");
  ASSERT_EQ(deleted.status / 100, 2) << deleted.body;

  EXPECT_EQ(ReadAll(out / "b.bin"), user) << "the user's file was removed";
  EXPECT_FALSE(fs::exists(dst / "Gone" / "Gone" / "top.bin")) << "the download's own file stayed";
}

// Names up to the longest legal one download under those names, beside a file whose name
// cannot be made in the folder at all: that one fails alone, and the others are finished files,
// not temporary ones.
TEST_F(DownloadFolders, LongNamesDownloadAndABadNameFailsAlone) {
  const std::string longest = std::string(251, 'L') + ".bin";  // 255 bytes
  const std::string longer = std::string(248, 'M') + ".bin";   // 252 bytes
  const std::map<std::string, std::string> files = {{"Names/" + longest, Pattern(kChunk + 3, 33)},
                                                    {"Names/" + longer, Pattern(10, 34)},
                                                    {"Names/..", Pattern(10, 35)}};
  const fs::path dst = fs::path(dir.Path()) / "dst";
  const std::string id = Download("Names", files, dst.string());
  const json status = AwaitState(id, {"error", "complete"});
  EXPECT_EQ(status.value("state", ""), "error") << status.dump();
  const fs::path folder = dst / "Names" / "Names";
  EXPECT_EQ(ReadAll(folder / longest), files.at("Names/" + longest));
  EXPECT_EQ(ReadAll(folder / longer), files.at("Names/" + longer));
  for (const auto& e : fs::recursive_directory_iterator(dst)) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

}  // namespace
}  // namespace vusk::e2e
