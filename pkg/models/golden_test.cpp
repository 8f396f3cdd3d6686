// Golden answers of the records on the main road: transfer statuses, the about answer and the
// rate-limit settings.

#include "pkg/models/models.h"
#include "test/records.h"

namespace vusk::models::testing {
namespace {

using test::Json;
using test::Read;

// An item halfway through its transfer, 512 of 1024 bytes. Both paths hold an ampersand so that a
// golden text shows whether it is escaped. Only the id varies, and kItemJson is the text of
// Item("i1"), so a change to a value here needs the same change there.
TransferItem Item(std::string id) {
  TransferItem item;
  item.ID = std::move(id);
  item.Kind = "file";
  item.PackagePath = "docs/a&b.txt";
  item.Path = "/tmp/docs/a&b.txt";
  item.Progress = 512;
  item.Size = 1024;
  item.State = "transferring";
  return item;
}

// The transfer part shared by the status tests. End, Error and Items stay unset, since their
// written form is what the tests vary. StatusJson spells out these same values, so the two must
// change together.
TransferStatus Status() {
  TransferStatus s;
  s.ChunkSize = 104857600;
  s.CurrentSpeed = 2500000;
  s.Description = "Q3 <final>";
  s.FifoRank = -1;
  s.Name = "report";
  s.Priority = 2;
  s.Progress = 512;
  // The keys are given as b, a, while StatusJson expects a before b: the properties are written in
  // key order, not in the order they were read.
  s.Properties = jsonmodel::Any::Parse(R"({"b":1,"a":"x"})").value;
  s.Size = 1024;
  s.Source = "team_upload";
  s.SourceID = "a-1";
  s.Start = base::Time::Date(2024, 4, 3, 15, 52, 0, 0, 0);
  s.State = "transferring";
  return s;
}

// The transfer part as written, items left to the caller.
std::string StatusJson(std::string_view end_and_error, std::string_view items) {
  // The text opens the object but doesn't close it: the caller appends the fields of its own
  // record and the final brace. End and error come in one argument because an unset end is written
  // as null, while an unset error leaves no key at all.
  return std::string(
             R"({"chunk_size":104857600,"current_speed":2500000,"description":"Q3 \u003cfinal\u003e",)") +
         std::string(end_and_error) + R"(,"fifo_rank":-1,"items":)" + std::string(items) +
         R"(,"name":"report","priority":2,"progress":512,"properties":{"a":"x","b":1},"size":1024,)"
         R"("source":"team_upload","source_id":"a-1","start":"2024-04-03T15:52:00.000Z","state":"transferring",)"
         R"("teamspace_id":"","verified":false)";
}

constexpr std::string_view kItemJson =
    R"({"id":"i1","kind":"file","package_path":"docs/a\u0026b.txt","path":"/tmp/docs/a\u0026b.txt",)"
    R"("progress":512,"size":1024,"state":"transferring","verified":false})";

// Reads the golden text into a fresh record and writes it again, so a key that is written but not
// read back, or read into another field, shows up as a difference. T has to be named at the call,
// as the argument is only a string.
template <class T>
void ExpectRoundTrip(const std::string& golden) {
  T back = Read<T>(golden);
  EXPECT_EQ(Json(back), golden);
}

TEST(Golden, UploadStatus) {
  UploadStatus u;
  u.TransferStatus = Status();
  u.TransferStatus.Items = {{Item("i1")}};
  u.OwnerID = "team-1";
  u.PackageID = "pkg-1";
  u.PackageName = "report";
  u.UploadID = "u-1";
  u.UploadType = "team";
  std::string golden =
      StatusJson(R"("end":null)", "[" + std::string(kItemJson) + "]") +
      R"(,"owner_id":"team-1","package_id":"pkg-1","package_name":"report","upload_id":"u-1",)"
      R"("upload_type":"team"})";
  EXPECT_EQ(Json(u), golden);
  ExpectRoundTrip<UploadStatus>(golden);

  // In the list of all uploads, without items.
  UploadsResp all;
  // Resetting the list makes it unset, which is written as null. A list that is set but empty is
  // written as [] instead, as the download test shows.
  u.TransferStatus.Items.reset();
  all.Uploads = {{u}};
  EXPECT_EQ(Json(all),
            R"({"uploads":[)" + StatusJson(R"("end":null)", "null") +
                R"(,"owner_id":"team-1","package_id":"pkg-1","package_name":"report","upload_id":"u-1",)"
                R"("upload_type":"team"}]})");
}

TEST(Golden, DownloadStatus) {
  DownloadStatus d;
  d.TransferStatus = Status();
  // The time is given as 250000000 nanoseconds and an offset of -4 hours in seconds. It is written
  // as 11:52:00.250-04:00, so the offset is kept rather than converted to UTC, and the fraction is
  // cut to three digits.
  d.TransferStatus.End = base::Time::Date(2024, 4, 3, 11, 52, 0, 250000000, -4 * 3600);
  d.TransferStatus.Error = models::Error{65537, "disk <full>"};
  d.TransferStatus.Items.emplace();
  d.DownloadID = "d-1";
  d.DownloadType = "regular";
  d.DstFolder = "/home/jo/Downloads";
  d.PackageID = "pkg-2";
  d.PackageName = "films";
  std::string golden =
      StatusJson(
          R"("end":"2024-04-03T11:52:00.250-04:00","error":{"code":65537,"message":"disk \u003cfull\u003e"})",
          "[]") +
      R"(,"download_id":"d-1","download_type":"regular","dst_folder":"/home/jo/Downloads","package_id":"pkg-2",)"
      R"("package_name":"films"})";
  EXPECT_EQ(Json(d), golden);
  ExpectRoundTrip<DownloadStatus>(golden);
}

// One record type serves both directions. The keys of the other direction are still written, as
// empty strings: the upload entry ends with an empty download_type and dst_folder, the download
// entry has an empty owner_id and upload_type.
TEST(Golden, PaginatedTransferStatus) {
  PaginatedTransfersResp page;
  page.Pagination = PaginatedTransfersRespPagination{50, 0, 2};
  PaginatedTransferStatus up;
  up.TransferStatus = Status();
  up.PackageID = "pkg-1";
  up.PackageName = "report";
  up.TransferID = "u-1";
  up.TransferType = "upload";
  up.OwnerID = "team-1";
  up.UploadType = "team";
  PaginatedTransferStatus down;
  down.TransferStatus = Status();
  down.PackageID = "pkg-2";
  down.PackageName = "films & more";
  down.TransferID = "d-1";
  down.TransferType = "download";
  down.DownloadType = "automation";
  down.DstFolder = "/srv/in";
  page.Transfers = {{up, down}};
  std::string entry_up =
      StatusJson(R"("end":null)", "null") +
      R"(,"package_id":"pkg-1","package_name":"report","transfer_id":"u-1","transfer_type":"upload",)"
      R"("owner_id":"team-1","upload_type":"team","download_type":"","dst_folder":""})";
  std::string entry_down =
      StatusJson(R"("end":null)", "null") +
      R"(,"package_id":"pkg-2","package_name":"films \u0026 more","transfer_id":"d-1","transfer_type":"download",)"
      R"("owner_id":"","upload_type":"","download_type":"automation","dst_folder":"/srv/in"})";
  std::string golden =
      R"({"pagination":{"limit":50,"offset":0,"total":2},"transfers":[)" + entry_up + "," + entry_down + "]}";
  EXPECT_EQ(Json(page), golden);
  ExpectRoundTrip<PaginatedTransfersResp>(golden);
}

TEST(Golden, SystemInfo) {
  SystemInfo about;
  about.VersionInfo = VersionInfo{"2024-04-03 15:52:00 +0200", "https://api.example.com/?a=1&b=2", "1.12.3"};
  EXPECT_EQ(Json(about), R"({"build_stamp":"2024-04-03 15:52:00 +0200",)"
                         R"("vusk_host":"https://api.example.com/?a=1\u0026b=2","version":"1.12.3"})");
  // Until this point the backend was unset and its key was left out. Once set, it follows the
  // version fields, which lie flat in the same object.
  about.Backend = BackendInfo{"4512", "2024-03-01T10:00:00Z", "abc123"};
  std::string golden =
      R"({"build_stamp":"2024-04-03 15:52:00 +0200",)"
      R"("vusk_host":"https://api.example.com/?a=1\u0026b=2","version":"1.12.3",)"
      R"("backend":{"build_number":"4512","build_time":"2024-03-01T10:00:00Z","hash":"abc123"}})";
  EXPECT_EQ(Json(about), golden);
  ExpectRoundTrip<SystemInfo>(golden);
  EXPECT_EQ(Json(SystemInfo{}), R"({"build_stamp":"","vusk_host":"","version":""})");

  // A null backend reads as unset, and the unknown key "other" is passed over without an error.
  SystemInfo read = Read<SystemInfo>(R"({"version":"1","backend":null,"other":true})");
  EXPECT_EQ(read.VersionInfo.Version, "1");
  EXPECT_FALSE(read.Backend.has_value());
  // Values of the wrong kind must fail: an array or a string in place of the object, a number for
  // the version, a string for the backend.
  for (const char* bad : {"[]", R"("x")", R"({"version":5})", R"({"backend":"x"})"}) {
    SystemInfo s;
    EXPECT_NE(jsonmodel::Decode(bad, s), nullptr) << bad;
  }
}

TEST(Golden, PackageInfoEscapesOnlyWhenComposed) {
  PackageInfo info;
  info.PartialPackageInfo = PartialPackageInfo{"d", "A&B", "jo@example.com", 10};
  // Makes a list of one unset entry, which is written as null inside the array.
  info.Files.emplace(1);
  info.ID = "p";
  info.Token = "t";
  std::string golden =
      R"({"description":"d","name":"A\u0026B","sender_email":"jo@example.com","size":10,"files":[null],"id":"p","token":"t"})";
  EXPECT_EQ(Json(info), golden);
  ExpectRoundTrip<PackageInfo>(golden);
  EXPECT_EQ(Json(info.PartialPackageInfo),
            R"({"description":"d","name":"A&B","sender_email":"jo@example.com","size":10})");
}

TEST(Golden, RateLimits) {
  // The values stand in the order enabled, end, start, so the end of the day comes before its
  // start here, just as in the JSON.
  RateLimitScheduleDay office{true, "17:00", "9:00"};
  RateLimitResp resp;
  resp.Enabled = true;
  resp.RateLimitBps = 2500000;
  EXPECT_EQ(
      Json(resp),
      R"({"enabled":true,"rate_limit_active":false,"rate_limit_bps":2500000,"schedule_enabled":false})");

  // Only Monday is set, and the other six days leave no key in the schedule.
  resp.Schedule.emplace().Mon = office;
  EXPECT_EQ(Json(resp),
            R"({"enabled":true,"rate_limit_active":false,"rate_limit_bps":2500000,)"
            R"("schedule":{"mon":{"enabled":true,"end":"17:00","start":"9:00"}},"schedule_enabled":false})");

  RateLimitSchedule week{office, office, office, office, office, office, office};
  std::string day = R"({"enabled":true,"end":"17:00","start":"9:00"})";
  EXPECT_EQ(Json(week), R"({"fri":)" + day + R"(,"mon":)" + day + R"(,"sat":)" + day + R"(,"sun":)" + day +
                            R"(,"thu":)" + day + R"(,"tue":)" + day + R"(,"wed":)" + day + "}");

  // The entries are added as en1, the empty name, en0, and written in key order, the empty name
  // first. Each one starts from defaults, so only the field set here differs.
  RateLimitsResp all;
  all["en1"].RateLimitBps = 0.1f;  // written as the float's own shortest text
  all[""].RateLimitActive = true;
  all["en0"].RateLimitBps = 1e-7f;
  std::string golden =
      R"({"":{"enabled":false,"rate_limit_active":true,"rate_limit_bps":0,"schedule_enabled":false},)"
      R"("en0":{"enabled":false,"rate_limit_active":false,"rate_limit_bps":1e-7,"schedule_enabled":false},)"
      R"("en1":{"enabled":false,"rate_limit_active":false,"rate_limit_bps":0.1,"schedule_enabled":false}})";
  EXPECT_EQ(Json(all), golden);
  ExpectRoundTrip<RateLimitsResp>(golden);

  // 16777217 is 2^24 + 1, which a float can't hold, so it is read as 16777216 and written back
  // without an exponent. Tuesday gives no enabled key and gets false.
  RateLimitRequest request = Read<RateLimitRequest>(
      R"({"enabled":true,"rate_limit_bps":16777217,"schedule":{"tue":{"start":"25:99","end":""}},"schedule_enabled":true})");
  EXPECT_EQ(request.RateLimitBps, 16777216.0f);
  EXPECT_EQ(request.Validate(), nullptr);  // the times are not checked here
  EXPECT_EQ(Json(request),
            R"({"enabled":true,"rate_limit_bps":16777216,)"
            R"("schedule":{"tue":{"enabled":false,"end":"","start":"25:99"}},"schedule_enabled":true})");

  // Counters, rates and weights that are never set are still written, as 0, so a client finds the
  // full set of keys for an interface.
  MulipathStatus status;
  status.Enabled = true;
  InterfaceStatus en0;
  en0.Available = true;
  en0.DownloadRate = 1.5f;
  en0.ID = "aa:bb";
  en0.IP = "10.0.0.2";
  en0.Name = "en0";
  en0.UploadWeight = 3;
  status.Interfaces = {{en0}};
  EXPECT_EQ(Json(status),
            R"({"enabled":true,"interfaces":[{"active_downloading_chunks":0,"active_uploading_chunks":0,)"
            R"("available":true,"download_rate":1.5,"download_weight":0,"enabled":false,"id":"aa:bb",)"
            R"("ip":"10.0.0.2","name":"en0","upload_rate":0,"upload_weight":3}]})");
}

}  // namespace
}  // namespace vusk::models::testing
