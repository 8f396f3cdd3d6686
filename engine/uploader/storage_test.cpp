// Registration and both collectors against real storage emulators: the file goes up in parts
// or blocks, the engine object is made anew halfway (as after a restart), and the stored object
// must hold the file's bytes.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/uploader/chunk_reader.h"
#include "engine/uploader/collector.h"
#include "pkg/files/file.h"
#include "pkg/md5/md5.h"
#include "test/http_server.h"
#include "test/storage_emulator.h"
#include "test/temp_dir.h"
#include "test/uploader/test_fakes.h"

namespace vusk::uploader {
namespace {

using namespace std::chrono_literals;

// Drives a VuskUploader through registration, collector creation and chunk sending, with a fake
// backend answering the registration and a storage emulator taking the bytes. A test first sets
// the backend's answer with Registers, then Open yields the storage file and collector, and
// SendChunk uploads one range and saves the collector's state. Dropping the engine and calling
// Open on a new one must give back that state, because progress lives in the fixture's parts and
// not in the engine. The tests then commit the pieces from the collector's chunk extras and read
// the object back.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The i / 13 term shifts the pattern every 13 bytes, so the three chunks differ: they start
    // with 'a', 'e' and 'j' (offsets 0, 1000 and 2000). Parts joined in the wrong order would
    // therefore fail the final comparison.
    for (int i = 0; i < 2500; ++i) content.push_back(static_cast<char>('a' + (i * 7 + i / 13) % 26));
    path = dir.Write("movie.bin", content);
    item = transfer::NewItem("item-1", path, "Shoot/movie.bin", "", transfer::State::kTransferring,
                             base::Time(), "file", static_cast<int64_t>(content.size()));
    ASSERT_EQ(upload->AddItem(item), nullptr);
  }

  // The add-file answer the fake backend gives.
  void Registers(const std::string& storageType, const std::string& createMethod,
                 const std::string& createURL) {
    // The arguments are pasted into the JSON unescaped, so they must hold no quotes or
    // backslashes. The maxChunkSize of 1000 matches the ranges SendChunk cuts.
    backend.Route("POST", "/v1/packages/pkg-1/files",
                  test::Response(
                      201, R"({"storageType":")" + storageType +
                               R"(","maxChunkSize":1000,"maxChunksCount":100,"createBlueprint":{"method":")" +
                               createMethod + R"(","url":")" + createURL +
                               R"(","headers":{}},"file":{"id":"file-9"}})"));
  }

  // Registers the item (or loads its registration) and opens (or loads) its collector.
  std::pair<StorageFile, CollectorPtr> Open(VuskUploader& engine) {
    // EXPECT is used because ASSERT cannot return from a function with a result. A failure
    // therefore does not stop here, and callers check the collector for null themselves.
    auto [sf, err] = engine.loadOrCreateStorageFile(base::Background(), item, upload);
    EXPECT_EQ(err, nullptr) << err->Message();
    auto [col, colErr] =
        engine.loadOrCreateCollector(base::Background(), item, upload, sf, sf.CreateBlueprint);
    EXPECT_EQ(colErr, nullptr) << colErr->Message();
    return {sf, col};
  }

  // Sends one chunk through the storage client as a chunk job does, records it in the collector
  // and saves the collector with the chunk's range.
  void SendChunk(VuskUploader& engine, const CollectorPtr& col, int64_t seq, const std::string& url,
                 int wantStatus) {
    // Sequence numbers start at 1 and the range's end is inclusive. With 2500 bytes, seq 1 gives 0
    // to 999, while seq 3 gives 2000 to 2499 because min picks the file size over 3000.
    chunks::Chunk chunk{(seq - 1) * 1000, std::min<int64_t>(seq * 1000, content.size()) - 1};
    auto [f, openErr] = files::OpenFile(path, O_RDONLY, 0);
    ASSERT_EQ(openErr, nullptr);
    auto reader = newFileChunkReader({.ctx = base::Background(),
                                      .item = item,
                                      .file = std::make_shared<transfer::PooledFile>(std::move(f), path),
                                      .chunk = chunk,
                                      .chunkID = std::to_string(seq - 1),
                                      .watcher = watcher,
                                      .logger = parts.log});
    // The collector later receives this blueprint with the response; its URL carries the part
    // number or block id that the request used.
    apiReqBlueprint bp{.Method = "PUT", .URL = url};
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
    auto [resp, err] = executeRequest(ctx, *engine.storageHTTPClient(),
                                      httpRequest{.id = std::to_string(seq - 1),
                                                  .method = bp.Method,
                                                  .uri = bp.URL,
                                                  .body = reader,
                                                  .contentLength = reader->Length()},
                                      SourceFileCheck(item), *parts.log);
    cancel();
    ASSERT_EQ(err, nullptr) << err->Message();
    ASSERT_EQ(resp.statusCode, wantStatus) << resp.body;
    etags.push_back(resp.headers.Get("ETag"));
    col->onChunkUpload(seq, bp, resp);
    auto [bytes, encErr] = MarshalCollector(col);
    ASSERT_EQ(encErr, nullptr);
    // The serialized collector and the finished range go into the store in one call. The next
    // engine reads them from there, so a chunk whose save is left out would be missing after the
    // restart.
    ASSERT_EQ(
        parts.progress->SaveUploadChunkCompletion("upload-1", "item-1", "collector", bytes, {chunk}, 0, true),
        nullptr);
  }

  std::pair<int, std::string> Call(VuskUploader& engine, const std::string& method, const std::string& url,
                                   const std::string& body = "") {
    return testing::StorageCall(engine, *parts.log, method, url, body);
  }

  test::TempDir dir;
  std::string content;
  std::string path;
  transfer::ItemPtr item;
  transfer::UploadPtr upload = testing::MakeUpload();
  test::Server backend;
  // Outlives the engines that a test creates and drops, which is what lets a second engine see the
  // first one's progress.
  testing::EngineParts parts;
  // Must stay declared after parts: members are initialized in declaration order, and this one
  // uses parts.log.
  filewatcher::WatcherPtr watcher = filewatcher::NewWatcher(parts.log);
  std::vector<std::string> etags;
};

TEST_F(StorageTest, S3MultipartResumesAfterRestart) {
  auto [s3, why] = test::StorageEmulator::Start(test::StorageEmulator::Kind::kS3);
  ASSERT_NE(s3, nullptr) << why;
  std::string object = s3->ObjectURL("files/file-9");
  Registers("s3", "POST", object + "?uploads");

  auto engine = parts.Engine(backend.BaseURL());
  auto [sf, col] = Open(*engine);
  ASSERT_NE(col, nullptr);
  // The id comes from the emulator's answer to the create request, and the part URLs and the
  // completing call below must all carry it.
  std::string uploadID = col->getExtras()["uploadId"];
  ASSERT_FALSE(uploadID.empty());
  SendChunk(*engine, col, 1, object + "?partNumber=1&uploadId=" + uploadID, 200);
  // The part's ETag is the MD5 of its bytes, in quotes, and the collector keeps it so.
  EXPECT_EQ(etags[0], "\"" + md5::MD5String(content.substr(0, 1000)) + "\"");

  // A new engine object continues the same storage-side upload from the stored entries.
  engine.reset();
  auto again = parts.Engine(backend.BaseURL());
  auto [sf2, col2] = Open(*again);
  ASSERT_NE(col2, nullptr);
  // The backend saw just the registration, since the create request goes to the emulator. A second
  // registration would make this 2; a repeated create is caught by the upload id comparison below.
  EXPECT_EQ(backend.RequestCount(), 1u);
  EXPECT_EQ(sf2.File.ID, "file-9");
  EXPECT_EQ(col2->getExtras()["uploadId"], uploadID);
  EXPECT_EQ(col2->getChunkExtras().value.size(), 1u);
  for (int64_t seq : {2, 3}) {
    SendChunk(*again, col2, seq, fmt::format("{}?partNumber={}&uploadId={}", object, seq, uploadID), 200);
  }

  auto [parts3, err] = col2->getChunkExtras();
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(parts3.size(), 3u);
  std::string complete = "<CompleteMultipartUpload>";
  // S3 wants the parts in ascending number order, and the loop keeps the order getChunkExtras
  // returns, so this also checks the collector's ordering.
  for (const auto& p : parts3) {
    complete +=
        "<Part><PartNumber>" + p.at("partNumber") + "</PartNumber><ETag>" + p.at("etag") + "</ETag></Part>";
  }
  complete += "</CompleteMultipartUpload>";
  EXPECT_EQ(Call(*again, "POST", object + "?uploadId=" + uploadID, complete).first, 200);
  EXPECT_EQ(Call(*again, "GET", object), std::make_pair(200, content));
}

TEST_F(StorageTest, BlockListResumesAfterRestart) {
  auto [blob, why] = test::StorageEmulator::Start(test::StorageEmulator::Kind::kBlob);
  ASSERT_NE(blob, nullptr) << why;
  std::string sas = blob->AccountSAS();
  // Here the create request goes to the backend too, so RequestCount covers it. The id in the
  // answer must not end up in the collector, whose extras are expected to be empty.
  backend.Route("POST", "/storage/create", test::Response(200, "<UploadId>unused</UploadId>"));
  Registers("azure", "POST", backend.URL("/storage/create"));

  auto engine = parts.Engine(backend.BaseURL());
  // The container has to exist before a block can be put into it.
  ASSERT_EQ(Call(*engine, "PUT", blob->ObjectURL("vuskc?restype=container&" + sas)).first, 201);
  // Blob storage requires the block ids of one blob to have equal length.
  const std::string ids[] = {"YmxvY2stMDAwMDAx", "YmxvY2stMDAwMDAy", "YmxvY2stMDAwMDAz"};
  std::string object = blob->ObjectURL("vuskc/file-9");
  // Valid for seq 1 to 3, the size of ids.
  auto blockURL = [&](int64_t seq) { return object + "?comp=block&blockid=" + ids[seq - 1] + "&" + sas; };

  auto [sf, col] = Open(*engine);
  ASSERT_NE(col, nullptr);
  EXPECT_TRUE(col->getExtras().empty());
  SendChunk(*engine, col, 1, blockURL(1), 201);

  engine.reset();
  auto again = parts.Engine(backend.BaseURL());
  auto [sf2, col2] = Open(*again);
  ASSERT_NE(col2, nullptr);
  // Neither the registration nor the create request is made again.
  EXPECT_EQ(backend.RequestCount(), 2u);
  SendChunk(*again, col2, 2, blockURL(2), 201);
  SendChunk(*again, col2, 3, blockURL(3), 201);

  auto [blocks, err] = col2->getChunkExtras();
  ASSERT_EQ(err, nullptr);
  std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  // Latest picks the newest copy of a block, here the uncommitted one. The list's order sets the
  // order of the bytes in the blob.
  for (const auto& b : blocks) list += "<Latest>" + b.at("blockid") + "</Latest>";
  list += "</BlockList>";
  // Blocks become readable content once this list is committed, so the GET has to come after it.
  EXPECT_EQ(Call(*again, "PUT", object + "?comp=blocklist&" + sas, list).first, 201);
  EXPECT_EQ(Call(*again, "GET", object + "?" + sas), std::make_pair(200, content));
}

}  // namespace
}  // namespace vusk::uploader
