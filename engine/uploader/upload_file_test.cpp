// The per-file driver against s3rver behind a fake backend: registration, blueprints, chunk jobs,
// collection and finalisation; the stored objects must equal the source bytes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "engine/uploader/collector.h"
#include "net/work/errors.h"
#include "pkg/md5/md5.h"
#include "test/http_server.h"
#include "test/storage_emulator.h"
#include "test/temp_dir.h"
#include "test/uploader/fake_backend.h"
#include "test/uploader/test_fakes.h"

namespace vusk::uploader {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Bytes;
using testing::FakeBackend;

class UploadFileTest : public testing::EngineOverS3 {
 protected:
  transfer::ItemPtr AddFile(const std::string& packagePath, const std::string& content) {
    std::string path = dir.Write("f" + std::to_string(++n) + ".bin", content);
    auto item =
        transfer::NewItem("item-" + std::to_string(n), path, packagePath, "", transfer::State::kTransferring,
                          base::Time(), "file", static_cast<int64_t>(content.size()));
    EXPECT_EQ(upload->AddItem(item), nullptr);
    contents[item->ID()] = content;
    return item;
  }

  errors::ErrorPtr Run(const transfer::ItemPtr& item) {
    engine->ctxManager()->GetOrCreateTransferContext(upload->ID(), "upload");
    auto [ctx, err] = engine->ctxManager()->CreateTransferItemContext(upload->ID(), "upload", item->ID());
    EXPECT_EQ(err, nullptr);
    base::Channel<fileUploadResult> results(1);
    auto got = engine->uploadFile(ctx, upload, item, queue, results, tracker);
    auto sent = results.TryRecv();
    EXPECT_TRUE(sent.has_value());
    if (sent) {
      EXPECT_EQ(sent->err, got);
    }
    return got;
  }

  std::vector<chunks::Chunk> QueuedChunks() {
    std::lock_guard lk(parts.chunkJobs->mu);
    std::vector<chunks::Chunk> out;
    for (const auto& m : parts.chunkJobs->queued) out.push_back(*m.Chunk);
    return out;
  }

  test::TempDir dir;
  int n = 0;
  std::map<std::string, std::string> contents;
  transfer::UploadPtr upload = testing::MakeUpload();
  std::shared_ptr<progress::EventQueue> queue = std::make_shared<progress::EventQueue>();
  std::shared_ptr<chunks::Tracker> tracker = std::make_shared<chunks::Tracker>();
};

TEST_F(UploadFileTest, WholeFilesReachStorageByteForByte) {
  struct Case {
    std::string packagePath;
    size_t size;
    std::vector<chunks::Chunk> chunks;
  };
  const std::vector<Case> cases = {
      {"Shoot/one.bin", 1000, {{0, 999}}},
      {"Shoot/several.bin", 3500, {{0, 999}, {1000, 1999}, {2000, 2999}, {3000, 3499}}},
      {"Shoot/a/b/nested.bin", 1, {{0, 0}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.packagePath);
    auto item = AddFile(c.packagePath, Bytes(c.size, static_cast<int>(i)));
    size_t before = QueuedChunks().size();
    ASSERT_EQ(Run(item), nullptr);
    auto queued = QueuedChunks();
    EXPECT_EQ(std::vector<chunks::Chunk>(queued.begin() + static_cast<long>(before), queued.end()), c.chunks);
    std::string id = item->FileID();
    EXPECT_EQ(Stored(id), contents[item->ID()]);
    std::lock_guard lk(backend->mu);
    const json& fin = backend->finalized.at(id);
    EXPECT_EQ(fin["size"], c.size);
    EXPECT_EQ(fin["chunk_size"], std::min<size_t>(1000, c.size));
    EXPECT_EQ(fin["chunkExtras"].size(), c.chunks.size());
    // Both entries are gone once the backend took the file.
    EXPECT_EQ(parts.progress->Entry(item->ID(), "storage"), "");
    EXPECT_EQ(parts.progress->Entry(item->ID(), "collector"), "");
    EXPECT_EQ(item->TotalSavedProgress(), static_cast<int64_t>(c.size));
  }
  std::lock_guard lk(backend->mu);
  EXPECT_EQ(backend->registered.at("file-3")["path"], "Shoot/a/b");
  EXPECT_EQ(backend->registered.at("file-3")["name"], "nested.bin");
}

TEST_F(UploadFileTest, ZeroByteFileIsFinalisedWithoutChunks) {
  auto item = AddFile("empty.bin", "");
  ASSERT_EQ(Run(item), nullptr);
  EXPECT_TRUE(QueuedChunks().empty());
  std::lock_guard lk(backend->mu);
  const json& fin = backend->finalized.at(item->FileID());
  EXPECT_TRUE(backend->finalizedText.at(item->FileID())
                  .starts_with(R"({"size":0,"chunk_size":0,"fileExtras":{"uploadId":")"))
      << backend->finalizedText.at(item->FileID());
  EXPECT_FALSE(fin["fileExtras"]["uploadId"].get<std::string>().empty());
  EXPECT_EQ(fin["chunkExtras"], json::array());
}

// Answers that must never count as a stored chunk: the file fails, the chunk is not in the
// collector nor in the saved progress, and the next run sends exactly that chunk again.
TEST_F(UploadFileTest, RejectedStorageAnswersAreNotStored) {
  struct Case {
    std::string name;
    test::Response answer;
    int64_t code;
  };
  const std::vector<Case> cases = {
      {"forbidden", test::Response(403, "<Error><Code>AccessDenied</Code></Error>"), 0x50403},
      {"not found", test::Response(404, "no such upload"), 0x50404},
      {"etag of other bytes", test::Response(200).Header("ETag", "\"0123456789abcdef0123456789abcdef\""),
       0x30025},
      {"created on s3", test::Response(201), errors::HTTPToBackendCode(201)},
  };
  test::Server storage;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string route = "/bad/" + std::to_string(i);
    storage.Route("PUT", route, c.answer);
    auto item = AddFile("bad" + std::to_string(i) + ".bin", Bytes(2500, static_cast<int>(i)));
    std::string fileID = "file-" + std::to_string(i + 1);
    {
      std::lock_guard lk(backend->mu);
      backend->links[{fileID, 1}] = storage.URL(route);
    }
    auto err = Run(item);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), c.code) << err->Message();
    for (const auto& saved : item->SavedProgress()) EXPECT_TRUE(saved.End < 1000 || saved.Start > 1999);
    auto entry = json::parse(parts.progress->Entry(item->ID(), "collector"));
    EXPECT_FALSE(entry["ch_ext"].contains("2")) << entry.dump();
    EXPECT_TRUE(backend->finalized.empty());

    // The next run sends only what is missing, chunk 1 among it, and the object is whole.
    {
      std::lock_guard lk(backend->mu);
      backend->links.erase({fileID, 1});
    }
    size_t before = QueuedChunks().size();
    ASSERT_EQ(Run(item), nullptr);
    auto queued = QueuedChunks();
    std::vector<chunks::Chunk> again(queued.begin() + static_cast<long>(before), queued.end());
    EXPECT_EQ(again, (std::vector<chunks::Chunk>{{1000, 1999}}));
    EXPECT_TRUE(Stored(item->FileID()) == contents[item->ID()]);
    std::lock_guard lk(backend->mu);
    backend->finalized.clear();
  }
}

// A run stopped in the middle of a file: the next run sends every chunk that was not stored,
// none that was.
TEST_F(UploadFileTest, ResumesAfterStopMidFile) {
  test::Server storage;
  storage.Route("PUT", "/slow", test::Response(500).Delay(60s));
  auto item = AddFile("movie.bin", Bytes(4200, 3));
  {
    std::lock_guard lk(backend->mu);
    backend->links[{"file-1", 2}] = storage.URL("/slow");
  }
  std::thread stopper([&] {
    storage.WaitForRequests(1, 30s);
    engine->CancelUpload(upload->ID());
  });
  auto err = Run(item);
  stopper.join();
  ASSERT_EQ(err, errors::ErrContextCancelled) << (err ? err->Message() : "");
  auto first = QueuedChunks();
  EXPECT_EQ(item->SavedProgress(), (std::vector<chunks::Chunk>{{0, 1999}}));

  // A new engine object, upload and item, as after a restart: only what reached the store is
  // known, so the chunk stored after the last save goes again, and everything after it.
  {
    std::lock_guard lk(backend->mu);
    backend->links.clear();
  }
  storage.Stop();
  std::vector<chunks::Chunk> saved;
  for (const auto& c : parts.progress->completions)
    saved.insert(saved.end(), c.chunks.begin(), c.chunks.end());
  ASSERT_FALSE(saved.empty());
  engine = parts.Engine(backend->server.BaseURL());
  upload = testing::MakeUpload();
  auto again = transfer::NewItem(item->ID(), item->Path(), item->PackagePath(), "",
                                 transfer::State::kTransferring, base::Time(), "file", item->Size());
  ASSERT_EQ(upload->AddItem(again), nullptr);
  for (const auto& c : saved) ASSERT_EQ(upload->AddProgress(again->ID(), c), nullptr);
  ASSERT_EQ(Run(again), nullptr);
  auto all = QueuedChunks();
  std::vector<chunks::Chunk> second(all.begin() + static_cast<long>(first.size()), all.end());
  std::vector<chunks::Chunk> want;
  for (int64_t start = 0; start < 4200; start += 1000) {
    chunks::Chunk ch{start, std::min<int64_t>(start + 999, 4199)};
    bool isSaved = std::any_of(saved.begin(), saved.end(), [&](const chunks::Chunk& s) {
      return s.Start <= ch.Start && ch.End <= s.End;
    });
    if (!isSaved) want.push_back(ch);
  }
  EXPECT_EQ(second, want);
  EXPECT_EQ(want.back(), (chunks::Chunk{4000, 4199}));
  item = again;
  EXPECT_TRUE(Stored(item->FileID()) == contents[item->ID()]);
}

// The source grows between two chunks: the next chunk's check fails the file as modified and
// nothing of it is finalised.
TEST_F(UploadFileTest, SourceChangedDuringUploadFailsTheFile) {
  test::Server storage;
  auto item = AddFile("growing.bin", Bytes(2500, 4));
  storage.Route("PUT", "/first", [&](const test::Request& r) {
    std::FILE* f = std::fopen(item->Path().c_str(), "ab");
    std::fputs("more", f);
    std::fclose(f);
    return test::Response(200).Header("ETag", "\"" + md5::MD5String(r.body) + "\"");
  });
  {
    std::lock_guard lk(backend->mu);
    backend->links[{"file-1", 0}] = storage.URL("/first");
  }
  auto err = Run(item);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x3000b) << err->Message();
  EXPECT_TRUE(backend->finalized.empty());
  EXPECT_EQ(item->SavedProgress(), (std::vector<chunks::Chunk>{{0, 999}}));
}

TEST_F(UploadFileTest, AlreadyFinalisedFileCompletesWithoutData) {
  auto item = AddFile("done.bin", Bytes(1500, 5));
  backend->server.Fallback(
      [](const test::Request&) { return test::Response(400, R"({"error":"File Is Already FINALIZED"})"); });
  ASSERT_EQ(Run(item), nullptr);
  EXPECT_TRUE(QueuedChunks().empty());
  EXPECT_EQ(parts.progress->Entry(item->ID(), "storage"), "");
  EXPECT_EQ(parts.progress->Entry(item->ID(), "collector"), "");
}

// A finalisation the backend refuses as already done (one sent before a stop may have been done
// without its answer arriving) completes the file, unless the file's record says otherwise.
TEST_F(UploadFileTest, FinalisationTheBackendAlreadyDidCompletesTheFile) {
  struct Case {
    std::string name;
    test::Response record;
    bool completes;
  };
  const std::vector<Case> cases = {
      {"record agrees", test::Response(200, R"({"id":"f","completed":true,"size":1500})"), true},
      {"no record", test::Response(404, R"({"message":"not found"})"), true},
      {"record not complete", test::Response(200, R"({"id":"f","completed":false,"size":1500})"), false},
      {"record of another size", test::Response(200, R"({"id":"f","completed":true,"size":99})"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = AddFile("twice.bin", Bytes(1500, 8));
    backend->server.Fallback([&](const test::Request& r) {
      if (r.method == "GET") return c.record;
      if (r.path.ends_with("/finalize"))
        return test::Response(400, R"({"message":"file is already finalized"})");
      return backend->Answer(r);
    });
    auto err = Run(item);
    if (c.completes) {
      EXPECT_EQ(err, nullptr) << err->Message();
      EXPECT_EQ(parts.progress->Entry(item->ID(), "storage"), "");
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Code(), 0x40034) << err->Message();
      EXPECT_NE(parts.progress->Entry(item->ID(), "storage"), "");
    }
  }
}

// A one-chunk file's chunk, new collector and new registration are saved by its completion, in
// its one write: no save of their own, and the chunk's verified record, the upload's saved bytes
// and the file id go with it. A file that ends without its completion saves them itself, the
// registration first, so the stored collector keeps what memory counts as sent (and a next run
// finds the registration and the multipart upload it opened); a collector is never stored
// without its registration.
TEST_F(UploadFileTest, TheLastChunksAndANewCollectorAreSavedWithTheCompletion) {
  struct Case {
    const char* name;
    const char* refuse;                // the request path's ending answered 400
    std::vector<chunks::Chunk> saved;  // with the collector, when the file fails
    bool registrationUnsaved = false;  // its save fails
  };
  const std::vector<Case> cases = {
      {"finalised", nullptr, {}},
      {"finalisation refused", "/finalize", {{0, 999}}},
      {"chunk links refused", "?start=0&count=1", {}},
      {"finalisation refused, the registration not saved", "/finalize", {{0, 999}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = AddFile(std::string(c.name) + ".bin", Bytes(1000, 9));  // one chunk
    backend->server.Fallback([&](const test::Request& r) {
      if (c.refuse && r.target.ends_with(c.refuse)) return test::Response(400, R"({"message":"refused"})");
      return backend->Answer(r);
    });
    {
      std::lock_guard lk(parts.progress->mu);
      parts.progress->completions.clear();
      if (c.registrationUnsaved) parts.progress->saveErr = errors::New("disk full", errors::kCodeInsert);
    }
    auto err = Run(item);
    const bool withCompletion = parts.progress->Called("SaveHashVerifiedChunk " + item->ID() + " 0-999") &&
                                parts.progress->Called("UpdateUploadProgress " + upload->ID() + " " +
                                                       std::to_string(upload->TotalSavedProgress()));
    EXPECT_EQ(parts.progress->Count("SaveTransferItemMetadata " + item->ID() + " collector"), 0)
        << "the new collector was saved on its own";
    std::lock_guard lk(parts.progress->mu);
    parts.progress->saveErr = nullptr;
    const auto fileID = parts.progress->fileIDs.find(item->ID());
    if (!c.refuse) {
      ASSERT_EQ(err, nullptr) << err->Message();
      EXPECT_TRUE(parts.progress->completions.empty()) << "the last chunk was saved on its own";
      EXPECT_TRUE(withCompletion);
      EXPECT_EQ(parts.progress->saves, 0) << "the registration was saved on its own";
      EXPECT_FALSE(parts.progress->metadata.contains({item->ID(), "storage"}));
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_FALSE(withCompletion);
    }
    if (!c.refuse || !c.registrationUnsaved) {
      ASSERT_NE(fileID, parts.progress->fileIDs.end()) << "no file id stored";
      EXPECT_EQ(fileID->second, item->FileID());
    }
    if (c.refuse && !c.registrationUnsaved) {
      EXPECT_TRUE(parts.progress->metadata.contains({item->ID(), "storage"}));
      ASSERT_EQ(parts.progress->completions.size(), 1u);
      const auto& saved = parts.progress->completions.front();
      EXPECT_EQ(saved.chunks, c.saved);
      EXPECT_EQ(saved.name, "collector");
      EXPECT_EQ(saved.total, upload->TotalSavedProgress());
      EXPECT_TRUE(parts.progress->metadata.contains({item->ID(), "collector"}));
    }
    if (c.registrationUnsaved) {
      EXPECT_EQ(fileID, parts.progress->fileIDs.end());
      EXPECT_FALSE(parts.progress->metadata.contains({item->ID(), "storage"}));
      EXPECT_TRUE(parts.progress->completions.empty()) << "a collector was saved without its registration";
      EXPECT_FALSE(parts.progress->metadata.contains({item->ID(), "collector"}));
    }
    parts.progress->saves = 0;
  }
}

// A backend failure whose text happens to end like a cancellation is still a failure of the
// file: only a cancelled context makes the file's result a cancellation.
TEST_F(UploadFileTest, BackendTextEndingInCanceledFailsTheFile) {
  auto item = AddFile("refused.bin", Bytes(1500, 6));
  backend->server.Route("POST", "/v1/packages/pkg-1/files",
                        test::Response(409, "upstream: context canceled"));
  auto err = Run(item);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err, errors::ErrContextCancelled);
  EXPECT_EQ(err->Code(), errors::HTTPToBackendCode(409)) << err->Message();
}

}  // namespace
}  // namespace vusk::uploader
