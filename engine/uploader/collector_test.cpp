/*
 * Tests the collectors from the parsing of an upload id to the stored JSON form, then the opening
 * of an upload through loadOrCreateCollector. The first tests work on collectors and text in
 * memory. The create tests run a local HTTP server as the storage and a fake progress store, which
 * lets them check both the request that was sent and the record that was kept. Error codes are
 * compared as numbers in several tables, so changing a code's value breaks these tests.
 */
#include "engine/uploader/collector.h"

#include <gtest/gtest.h>

#include "test/http_server.h"
#include "test/uploader/test_fakes.h"

namespace vusk::uploader {
namespace {

std::vector<uint8_t> B(const std::string& s) { return {s.begin(), s.end()}; }

TEST(S3UploadIDTest, FindsTheFirstLineWithBothTags) {
  struct Case {
    std::string body;
    std::optional<std::string> want;
  };
  // The third body shows the greedy match: with two pairs on one line the result runs to the last
  // closing tag. The fourth and fifth show that a match can't cross a line break, but that a later
  // line can still supply one.
  Case cases[] = {
      {"<UploadId>abc</UploadId>", "abc"},
      {"<?xml version=\"1.0\"?>\n<R><Bucket>b</Bucket><UploadId>x-1</UploadId></R>\n", "x-1"},
      {"<UploadId>a</UploadId><UploadId>b</UploadId>", "a</UploadId><UploadId>b"},
      {"<UploadId>a\nb</UploadId>", std::nullopt},
      {"<UploadId>a\n<UploadId>b</UploadId>", "b"},
      {"<Error><Code>AccessDenied</Code></Error>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(s3UploadIDFrom(c.body), c.want) << c.body;
}

TEST(CollectorTest, RecordsChunksInOrder) {
  httpResponse answer;
  answer.headers.Add("ETag", "\"0123456789abcdef0123456789abcdef\"");
  auto s3 = newCollector("s3");
  s3->onCreate({}, "up-1");
  // The chunks arrive out of order, and their part numbers are the sequence plus 4. Sequence 1
  // therefore has to come out first with part number 5, and sequence 3 last with 7, which proves
  // that the sequence sets the position and the part number is only copied from the URL.
  for (int seq : {3, 1, 2}) {
    s3->onChunkUpload(
        seq, apiReqBlueprint{.URL = "http://s/o?uploadId=up-1&partNumber=" + std::to_string(seq + 4)},
        answer);
  }
  auto [extras, err] = s3->getChunkExtras();
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(extras.size(), 3u);
  EXPECT_EQ(extras[0], (Extras{{"partNumber", "5"}, {"etag", "\"0123456789abcdef0123456789abcdef\""}}));
  EXPECT_EQ(extras[2].at("partNumber"), "7");
  EXPECT_EQ(s3->getExtras(), (Extras{{"uploadId", "up-1"}}));

  // A type other than "s3" gives the block-list collector, whose onCreate drops the id; the extras
  // checked below stay empty.
  auto az = newCollector("azure");
  az->onCreate({}, "ignored");
  az->onChunkUpload(2, apiReqBlueprint{.URL = "http://s/c/b?comp=block&blockid=YQ%3D%3D&sig=x"}, {});
  // The bare "+" has to survive while "%3D" is decoded, giving "Y+g==". Form decoding would turn
  // the "+" into a space and change the block id.
  az->onChunkUpload(1, apiReqBlueprint{.URL = "http://s/c/b?blockid=Y+g%3D%3D"}, {});
  auto [azExtras, azErr] = az->getChunkExtras();
  ASSERT_EQ(azErr, nullptr);
  EXPECT_EQ(azExtras, (std::vector<Extras>{{{"blockid", "Y+g=="}}, {{"blockid", "YQ=="}}}));
  EXPECT_TRUE(az->getExtras().empty());

  // A gap in the sequences is refused rather than sent on.
  az->onChunkUpload(5, apiReqBlueprint{}, {});
  // With 1, 2 and 5 recorded there are three entries, and 5 lies outside 1 to 3.
  EXPECT_EQ(az->getChunkExtras().err->Code(), errors::kCodeCollectorChunksNotInOrder);
}

TEST(CollectorTest, StoredFormsRoundTrip) {
  httpResponse answer;
  answer.headers.Add("ETag", "\"e1\"");
  auto s3 = newCollector("s3");
  s3->onCreate({}, "up-1");
  s3->onChunkUpload(1, apiReqBlueprint{.URL = "http://s/o?partNumber=1"}, answer);
  auto [bytes, err] = MarshalCollector(s3);
  ASSERT_EQ(err, nullptr);
  // The exact text is compared, since stored records have to stay readable for later runs. In the
  // chunk entry "etag" comes before "partNumber" because Extras is a sorted map, not because of
  // the order in which they were set.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            R"({"type":"s3","ext":{"uploadId":"up-1"},"ch_ext":{"1":{"etag":"\"e1\"","partNumber":"1"}}})");
  auto [back, backErr] = UnmarshalCollector(bytes);
  ASSERT_EQ(backErr, nullptr);
  EXPECT_EQ(back->getExtras(), s3->getExtras());
  EXPECT_EQ(back->getChunkExtras().value, s3->getChunkExtras().value);

  auto [azBytes, azErr] = MarshalCollector(newCollector("az"));
  ASSERT_EQ(azErr, nullptr);
  // The block-list record has no "ext" key at all, but an empty chunk map is still written.
  EXPECT_EQ(std::string(azBytes.begin(), azBytes.end()), R"({"type":"az","ch_ext":{}})");
  EXPECT_EQ(MarshalCollector(nullptr).err->Code(), 0x40026);
}

TEST(CollectorTest, UnmarshalCases) {
  struct Case {
    std::string text;
    int64_t code;  // 0: loads
    std::string message;
  };
  // A missing or null chunk map loads as empty, and field names inside the record match in any
  // case, but "type" itself has to be lower case. The three decoding failures have separate codes:
  // one for text that is no JSON object, one for a bad s3 record and one for a bad az record.
  Case cases[] = {
      {R"({"type":"az"})", 0, ""},
      {R"({"type":"s3","EXT":{"uploadId":"u"},"Ch_Ext":null})", 0, ""},
      {R"({"type":"gcs"})", 0x40026, "unsupported collector type gcs"},
      {R"({"Type":"s3"})", 0x40027, "generic collector missing type field"},
      {R"({"type":3})", 0x40027, "generic collector type is not a string"},
      {R"([1,2])", 0x40029, ""},
      {R"(nope)", 0x40029, ""},
      {R"({"type":"s3","ext":[]})", 0x4002a, ""},
      {R"({"type":"s3","ch_ext":{"one":{}}})", 0x4002a, ""},
      {R"({"type":"az","ch_ext":5})", 0x4002b, ""},
  };
  for (const auto& c : cases) {
    auto [col, err] = UnmarshalCollector(B(c.text));
    if (c.code == 0) {
      // The message is streamed only when the assertion fails, so err isn't dereferenced while it
      // is null.
      ASSERT_EQ(err, nullptr) << c.text << ": " << err->Message();
      EXPECT_TRUE(col->getChunkExtras().value.empty());
      continue;
    }
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->Code(), c.code) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(err->Message(), c.message);
    }
  }
  auto [s3, err] = UnmarshalCollector(B(R"({"type":"s3","EXT":{"uploadId":"u"}})"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(s3->getExtras(), (Extras{{"uploadId", "u"}}));
}

// The create blueprint's answer decides the collector's upload id, or its failure code.
TEST(CollectorTest, CreateAnswers) {
  struct Case {
    std::string storageType;
    test::Response answer;
    int64_t code;  // 0: opens
    Extras ext;
  };
  // The code of a failed case carries the HTTP status in its last digits: 403 gives 0x50403, and a
  // 200 without an upload id gives 0x50200. The azure answer needs an id to succeed, yet its
  // extras stay empty.
  Case cases[] = {
      {"s3", test::Response(200, "<Result>\n<UploadId>abc</UploadId>\n</Result>"), 0, {{"uploadId", "abc"}}},
      {"azure", test::Response(200, "<UploadId>abc</UploadId>"), 0, {}},
      {"s3", test::Response(403, "<Error><Code>AccessDenied</Code></Error>"), 0x50403, {}},
      {"s3", test::Response(200, "<Error/>"), 0x50200, {}},
  };
  for (const auto& c : cases) {
    // Server and parts are new for each case, so the request count starts at zero and no record
    // from an earlier case can be loaded in place of a create request.
    test::Server storage;
    storage.Route("PUT", "/create", c.answer);
    testing::EngineParts parts;
    // Names under .invalid don't resolve, so the create request can only succeed by going to the
    // blueprint's own URL.
    auto engine = parts.Engine("http://unused.invalid");
    auto upload = testing::MakeUpload();
    auto item =
        transfer::NewItem("item-1", "/x", "x", "", transfer::State::kTransferring, base::Time(), "file", 1);
    StorageFile sf{.StorageType = c.storageType, .File = {.ID = "file-1"}};
    apiReqBlueprint bp{.Headers = {{"X-Amz-Acl", "private"}},
                       .Method = "PUT",
                       .URL = storage.URL("/create"),
                       .Body = B("payload")};
    auto [col, err] = engine->loadOrCreateCollector(base::Background(), item, upload, sf, bp);
    ASSERT_EQ(storage.RequestCount(), 1u);
    auto req = storage.Requests()[0];
    EXPECT_EQ(req.body, "payload");
    EXPECT_EQ(req.Header("X-Amz-Acl"), "private");
    // Through the API client: its extra headers come along.
    EXPECT_EQ(req.Header("X-Desktop-App-Version"), "1.2.3");
    if (c.code != 0) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Code(), c.code);
      EXPECT_EQ(err->Message(), "failed to parse upload ID from chunk upload response: " + c.answer.body);
      // A failed create leaves no record behind, so a later run would send the request again.
      EXPECT_EQ(parts.progress->Entry("item-1", "collector"), "");
      continue;
    }
    ASSERT_EQ(err, nullptr) << err->Message();
    EXPECT_EQ(col->getExtras(), c.ext);
    EXPECT_NE(parts.progress->Entry("item-1", "collector"), "");
    // Loaded, not opened again, on the next run.
    auto [again, againErr] = parts.Engine("http://unused.invalid")
                                 ->loadOrCreateCollector(base::Background(), item, upload, sf, bp);
    ASSERT_EQ(againErr, nullptr);
    EXPECT_EQ(again->getExtras(), c.ext);
    EXPECT_EQ(storage.RequestCount(), 1u);
  }
}

// Nothing is stored for the item, so the load fails and the missing blueprint is reported before
// any request is built; no server is needed.
TEST(CollectorTest, RegistrationWithoutCreateBlueprintFails) {
  testing::EngineParts parts;
  auto item =
      transfer::NewItem("item-1", "/x", "x", "", transfer::State::kTransferring, base::Time(), "file", 1);
  auto [col, err] = parts.Engine("http://unused.invalid")
                        ->loadOrCreateCollector(base::Background(), item, testing::MakeUpload(),
                                                StorageFile{}, std::nullopt);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeNoCreateBlueprint);
}

}  // namespace
}  // namespace vusk::uploader
