#include "engine/uploader/chunk_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "net/transport/transport.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/md5/md5.h"
#include "test/http_server.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::uploader {
namespace {

using namespace std::chrono_literals;

class ChunkReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { path = dir.Write("src.bin", std::string(kContent)); }

  transfer::PooledFilePtr Open() {
    auto [f, err] = files::OpenFile(path, O_RDONLY, 0);
    EXPECT_EQ(err, nullptr);
    return std::make_shared<transfer::PooledFile>(std::move(f), path);
  }

  std::shared_ptr<chunkReader> Reader(chunks::Chunk chunk, bool lockFile = true,
                                      base::Context ctx = base::Background(), bool hash = false) {
    auto item = transfer::NewItem("item-1", path, "pkg/src.bin", "", transfer::State::kTransferring,
                                  base::Time(), "file", static_cast<int64_t>(kContent.size()));
    return newFileChunkReader({.ctx = std::move(ctx),
                               .item = item,
                               .file = Open(),
                               .chunk = chunk,
                               .chunkID = "c1",
                               .progressQueue = queue,
                               .watcher = watcher,
                               .lockFile = lockFile,
                               .logger = log,
                               .md5Lanes = hash ? lanes : nullptr});
  }

  // Every event pushed so far as (ChunkProgress, Progress).
  std::vector<std::pair<int64_t, int64_t>> Events() {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& e : queue->PopAll()) out.emplace_back(e.ChunkProgress, e.Progress);
    return out;
  }

  static constexpr std::string_view kContent = "0123456789ABCDEF";
  test::TempDir dir;
  std::string path;
  std::shared_ptr<logging::RecordingLogger> log = std::make_shared<logging::RecordingLogger>();
  std::shared_ptr<md5::md5Lanes> lanes = std::make_shared<md5::md5Lanes>();
  filewatcher::WatcherPtr watcher = filewatcher::NewWatcher(log);
  std::shared_ptr<progress::EventQueue> queue = [] {
    auto q = std::make_shared<progress::EventQueue>();
    q->RegisterChunk("c1");
    return q;
  }();
};

// Reads with a buffer of n bytes until the end; the sizes of the reads and the bytes.
std::pair<std::vector<size_t>, std::string> ReadAll(chunkReader& r, size_t n) {
  std::vector<size_t> sizes;
  std::string got;
  std::string buf(n, '\0');
  for (int i = 0; i < 10000; ++i) {
    auto res = r.Read(buf);
    if (res.n > 0) {
      sizes.push_back(res.n);
      got.append(buf.data(), res.n);
    }
    if (res.err) {
      EXPECT_EQ(res.err, readers::Eof());
      break;
    }
  }
  return {sizes, got};
}

TEST_F(ChunkReaderTest, ReadsExactlyItsRange) {
  struct Case {
    chunks::Chunk chunk;
    size_t buf;
    std::vector<size_t> sizes;
    std::string bytes;
  };
  Case cases[] = {
      {{0, 9}, 4, {4, 4, 2}, "0123456789"},
      {{3, 7}, 64, {5}, "34567"},
      {{15, 15}, 8, {1}, "F"},
  };
  // Hashed, the reader reads ahead of the transport; what it hands out is the same.
  for (const bool hash : {false, true}) {
    SCOPED_TRACE(hash ? "hashed" : "not hashed");
    for (const auto& c : cases) {
      auto r = Reader(c.chunk, false, base::Background(), hash);
      auto [sizes, got] = ReadAll(*r, c.buf);
      EXPECT_EQ(sizes, c.sizes);
      EXPECT_EQ(got, c.bytes);
    }
    (void)Events();
    auto again = Reader({0, 9}, false, base::Background(), hash);
    ReadAll(*again, 4);
    EXPECT_EQ(Events(), (std::vector<std::pair<int64_t, int64_t>>{{4, 4}, {8, 4}, {10, 2}}));
  }
}

TEST_F(ChunkReaderTest, RewindSendsTheSameBytesAgain) {
  for (const bool hash : {false, true}) {
    SCOPED_TRACE(hash ? "hashed" : "not hashed");
    auto r = Reader({2, 11}, false, base::Background(), hash);
    std::string buf(8, '\0');
    ASSERT_EQ(r->Read(buf).n, 8u);
    (void)Events();
    ASSERT_EQ(r->SeekStart(), nullptr);
    EXPECT_EQ(Events(), (std::vector<std::pair<int64_t, int64_t>>{{0, -8}}));
    auto [sizes, got] = ReadAll(*r, 4);
    EXPECT_EQ(got, "23456789AB");

    // A rewind to the middle sends the rest from there.
    ASSERT_EQ(r->Seek(5), nullptr);
    auto [s2, rest] = ReadAll(*r, 64);
    EXPECT_EQ(rest, "789AB");
  }
}

// The digest compared with the storage's ETag is that of one whole, in-order pass of the
// attempt's bytes; anything else gives none, so the caller hashes the file instead.
TEST_F(ChunkReaderTest, SentMD5CoversExactlyOneWholePass) {
  const std::string want = md5::MD5String("23456789AB");
  std::string buf(4, '\0');
  struct Case {
    const char* name;
    std::function<void(chunkReader&)> steps;
    std::optional<std::string> digest;
  };
  const Case cases[] = {
      {"one pass", [](chunkReader& r) { ReadAll(r, 3); }, want},
      {"a rewind to the start begins anew",
       [&](chunkReader& r) {
         ASSERT_EQ(r.Read(buf).n, 4u);
         ASSERT_EQ(r.SeekStart(), nullptr);
         ReadAll(r, 4);
       },
       want},
      {"short of the end", [&](chunkReader& r) { ASSERT_EQ(r.Read(buf).n, 4u); }, std::nullopt},
      {"a jump inside the body",
       [&](chunkReader& r) {
         ASSERT_EQ(r.Read(buf).n, 4u);
         ASSERT_EQ(r.Seek(6), nullptr);
         ReadAll(r, 4);
       },
       std::nullopt},
      {"a jump past bytes read ahead but never sent",
       [&](chunkReader& r) {
         ASSERT_EQ(r.Read(buf).n, 4u);
         ASSERT_EQ(r.Seek(10), nullptr);
       },
       std::nullopt},
      {"a jump back inside the body",
       [&](chunkReader& r) {
         ReadAll(r, 4);
         ASSERT_EQ(r.Seek(5), nullptr);
         ReadAll(r, 4);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Reader({2, 11}, false, base::Background(), true);
    c.steps(*r);
    EXPECT_EQ(r->SentMD5(), c.digest);
    EXPECT_EQ(r->SentMD5(), std::nullopt);  // the digest is handed out once
  }
  auto unhashed = Reader({2, 11}, false);
  ReadAll(*unhashed, 4);
  EXPECT_EQ(unhashed->SentMD5(), std::nullopt);
}

// A chunk of more read-ahead slots than the reader has (each comes round again): every byte once,
// in order, and the digest of them all, also after a rewind from the middle of a slot.
TEST_F(ChunkReaderTest, ALongChunkIsSentAndHashedWhole) {
  std::string content(6 * 1024 * 1024 + 12345, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  path = dir.Write("long.bin", content);
  const chunks::Chunk chunk{7, static_cast<int64_t>(content.size()) - 3};
  const std::string want = content.substr(7, content.size() - 9);
  auto r = Reader(chunk, false, base::Background(), true);
  std::string buf(1000 * 1000 + 17, '\0');
  ASSERT_GT(r->Read(buf).n, 0u);
  ASSERT_EQ(r->SeekStart(), nullptr);
  auto [sizes, got] = ReadAll(*r, 64 * 1024 - 3);
  EXPECT_TRUE(got == want) << got.size() << " bytes, " << want.size() << " wanted";
  EXPECT_EQ(r->SentMD5(), md5::MD5String(want));

  // Taken in place (as the transport sends it) and by copies in turn: the same bytes, the same
  // digest.
  ASSERT_TRUE(r->InPlace());
  ASSERT_EQ(r->SeekStart(), nullptr);
  std::string mixed;
  for (int i = 0; mixed.size() < want.size() && i < 1000; ++i) {
    if (i % 3 == 2) {
      auto res = r->Read(std::span<char>(buf.data(), 4097));
      ASSERT_EQ(res.err, nullptr);
      mixed.append(buf.data(), res.n);
      continue;
    }
    auto in = r->ReadInPlace(100 * 1000);
    ASSERT_EQ(in.err, nullptr);
    ASSERT_FALSE(in.bytes.empty());
    mixed.append(in.bytes.data(), in.bytes.size());
  }
  EXPECT_EQ(r->ReadInPlace(10).err, readers::Eof());
  EXPECT_TRUE(mixed == want) << mixed.size() << " bytes, " << want.size() << " wanted";
  EXPECT_EQ(r->SentMD5(), md5::MD5String(want));
  EXPECT_FALSE(Reader(chunk, false)->InPlace());  // without lanes nothing is read ahead
}

TEST_F(ChunkReaderTest, EarlyEndOfFileFailsTheAttempt) {
  // The chunk claims four bytes more than the file has.
  auto r = Reader({8, 19}, false);
  std::string buf(64, '\0');
  auto first = r->Read(buf);
  EXPECT_EQ(first.n, 8u);
  EXPECT_EQ(first.err, readers::Eof());

  // Sent with its declared length, the body ends short and the exchange fails.
  test::Server server;
  server.Fallback([](const test::Request&) { return test::Response(200); });
  auto rt = transport::NewHTTPTransport({});
  transport::Request req;
  req.method = "PUT";
  req.url = server.URL("/part");
  req.body = Reader({8, 19}, false);
  req.content_length = 12;
  auto res = rt->RoundTrip(req);
  ASSERT_NE(res.err, nullptr);
  EXPECT_EQ(res.resp, nullptr);
}

TEST_F(ChunkReaderTest, ChangesOfTheSourceFailLaterReads) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    const base::FailurePtr& want;
  };
  Case cases[] = {
      {"write", [](const std::string& p) { std::ofstream(p, std::ios::app) << "x"; }, ChunkFileModified},
      {"remove", [](const std::string& p) { std::remove(p.c_str()); }, ChunkFileRemoved},
      {"rename", [](const std::string& p) { std::rename(p.c_str(), (p + ".moved").c_str()); },
       ChunkFileRenamed},
      {"replace",
       [](const std::string& p) {
         std::ofstream(p + ".new") << "new";
         std::rename((p + ".new").c_str(), p.c_str());
       },
       ChunkFileModified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    path = dir.Write(std::string(c.name) + ".bin", std::string(kContent));
    auto r = Reader({0, 15});
    std::string buf(2, '\0');
    ASSERT_EQ(r->Read(buf).err, nullptr);
    c.change(path);
    // The watcher's event comes on its own thread: read again until the change shows.
    base::FailurePtr got;
    test::WaitFor([&] {
      got = r->Read(buf).err;
      if (!got) (void)r->SeekStart();
      return got != nullptr;
    });
    EXPECT_EQ(got, c.want);
    // The change stays for every later attempt.
    ASSERT_EQ(r->Close(), nullptr);
    ASSERT_EQ(r->SeekStart(), nullptr);
    EXPECT_EQ(r->Read(buf).err, c.want);
  }
}

// A watch service whose events the test sends.
class HandWatch final : public filewatcher::node::WatchService {
 public:
  base::Result<filewatcher::node::WatchID> Start(const std::string&, bool,
                                                 filewatcher::node::DeliverFunc deliver) override {
    std::lock_guard lk(mu);
    deliver_ = std::move(deliver);
    return {1, nullptr};
  }
  void Stop(filewatcher::node::WatchID) override {
    std::lock_guard lk(mu);
    deliver_ = nullptr;
  }
  void Send(const filewatcher::Event& e) {
    std::lock_guard lk(mu);
    if (deliver_) deliver_(e);
  }

 private:
  std::mutex mu;
  filewatcher::node::DeliverFunc deliver_;
};

// Events lost by the watch: the file is looked at again, and a change that went unseen fails the
// reads as a seen one would; an unchanged file reads on.
TEST_F(ChunkReaderTest, LostEventsMakeTheReaderLookAtTheFileAgain) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    base::FailurePtr want;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, nullptr},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "x"; }, ChunkFileModified},
      {"removed", [](const std::string& p) { std::remove(p.c_str()); }, ChunkFileRemoved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandWatch service;
    watcher = std::make_shared<filewatcher::Watcher>(log, service);
    path = dir.Write(std::string(c.name) + ".lost", std::string(kContent));
    auto r = Reader({0, 15});
    std::string buf(2, '\0');
    ASSERT_EQ(r->Read(buf).err, nullptr);
    c.change(path);  // no event comes for it
    service.Send({path, filewatcher::kEventsLost});
    EXPECT_EQ(r->Read(buf).err, c.want);
    ASSERT_EQ(r->Close(), nullptr);
  }
}

// The file watched inside a folder another part of the agent watches (a watch folder): the loss
// the system reports for that folder makes the reader look at the file again.
TEST_F(ChunkReaderTest, LostEventsOfACoveringFolderMakeTheReaderLookAgain) {
  HandWatch service;
  watcher = std::make_shared<filewatcher::Watcher>(log, service);
  auto folderQueue = filewatcher::NewEventChannel(8);
  ASSERT_EQ(watcher->RegisterDirectory(dir.Path(), folderQueue), nullptr);
  path = dir.Write("covered.lost", std::string(kContent));
  auto r = Reader({0, 15});
  std::string buf(2, '\0');
  ASSERT_EQ(r->Read(buf).err, nullptr);
  std::ofstream(path, std::ios::app) << "x";  // no event comes for it
  service.Send({dir.Path(), filewatcher::kEventsLost});
  EXPECT_EQ(r->Read(buf).err, ChunkFileModified);
  ASSERT_EQ(r->Close(), nullptr);
  EXPECT_EQ(watcher->UnregisterDirectory(dir.Path(), folderQueue), nullptr);
}

TEST_F(ChunkReaderTest, WithoutLockFileChangesAreNotWatched) {
  auto r = Reader({0, 15}, false);
  std::string buf(4, '\0');
  ASSERT_EQ(r->Read(buf).err, nullptr);
  std::ofstream(path, std::ios::app) << "grows";
  auto [sizes, got] = ReadAll(*r, 4);
  EXPECT_EQ(got, "456789ABCDEF");
  watcher->Shutdown();
  EXPECT_FALSE(log->Contains(logging::Level::kWarning, "shutdown called"));
}

TEST_F(ChunkReaderTest, CloseEndsTheAttemptsWatch) {
  auto r = Reader({0, 15});
  std::string buf(4, '\0');
  ASSERT_EQ(r->Read(buf).err, nullptr);
  watcher->Shutdown();
  EXPECT_TRUE(log->Contains(logging::Level::kWarning, "shutdown called while nodes remain unregistered"));
  log->Clear();
  ASSERT_EQ(r->Close(), nullptr);
  watcher->Shutdown();
  EXPECT_FALSE(log->Contains(logging::Level::kWarning, "shutdown called"));
  // The next attempt watches again; dropping the reader gives that watch back too.
  ASSERT_EQ(r->SeekStart(), nullptr);
  ASSERT_EQ(r->Read(buf).err, nullptr);
  r.reset();
  watcher->Shutdown();
  EXPECT_FALSE(log->Contains(logging::Level::kWarning, "shutdown called"));
}

TEST_F(ChunkReaderTest, EndedContextFailsReads) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto r = Reader({0, 15}, true, ctx);
  std::string buf(4, '\0');
  ASSERT_EQ(r->Read(buf).err, nullptr);
  cancel();
  EXPECT_EQ(r->Read(buf).err, CtxError);
  EXPECT_EQ(CtxError->Message(), "context canceled");
}

TEST_F(ChunkReaderTest, SourceFileCheck) {
  auto item = transfer::NewItem("i", path, "pkg/src.bin", "", transfer::State::kTransferring, base::Time(),
                                "file", static_cast<int64_t>(kContent.size()));
  auto check = SourceFileCheck(item);
  EXPECT_EQ(check(), nullptr);

  std::ofstream(path, std::ios::app) << "xy";
  auto err = check();
  ASSERT_NE(base::As<errorFilesizeChanged>(err), nullptr);
  EXPECT_EQ(err->Message(),
            "size of file pkg/src.bin has changed since the upload has started. Initial size: 16, Current "
            "size: 18");

  std::remove(path.c_str());
  err = check();
  ASSERT_NE(base::As<errorFileNotFound>(err), nullptr);
  EXPECT_EQ(err->Message(), "File pkg/src.bin not found");
}

// A file rewritten with the same size after it was registered: its old bytes may already be
// stored, so the check refuses it rather than mixing two versions.
TEST_F(ChunkReaderTest, SourceFileCheckRefusesANewModificationTime) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  auto item = transfer::NewItem("i", path, "pkg/src.bin", "", transfer::State::kTransferring,
                                base::Time::Unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), "file",
                                static_cast<int64_t>(kContent.size()));
  auto check = SourceFileCheck(item);
  EXPECT_EQ(check(), nullptr);
  const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  auto err = check();
  ASSERT_NE(base::As<errorFilesizeChanged>(err), nullptr);
  EXPECT_EQ(err->Message(), "file pkg/src.bin has been modified since the upload has started");
}

// A stream chunk needs only its own bytes in the file; a file cut below the chunk's end is final.
TEST_F(ChunkReaderTest, StreamSourceCheckAndShortRead) {
  auto item = transfer::NewItem("i", path, "pkg/src.bin", "", transfer::State::kTransferring, base::Time(),
                                "file", 4);
  EXPECT_EQ(StreamSourceCheck(item, {8, 15})(), nullptr);
  EXPECT_EQ(StreamSourceCheck(item, {8, 16})(), ChunkFileShrank);

  auto reader = Reader({8, 15}, false);
  ASSERT_EQ(::truncate(path.c_str(), 10), 0);
  std::vector<char> buf(64);
  auto first = reader->Read(buf);
  EXPECT_EQ(first.n, 2u);
  auto next = reader->Read(buf);
  EXPECT_EQ(next.err, ChunkFileShrank);
}

}  // namespace
}  // namespace vusk::uploader
