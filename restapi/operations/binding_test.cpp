// Every operation against its member table: route, parameters, documented answers, and what the
// binder makes of good and bad requests.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/pfr.hpp>
#include <map>
#include <set>

#include "pkg/jsonmodel/fields.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// One request to an operation, and what it must come to: the handler reached with the bound
// fields shown as `reached`, or the error writer's answer `answer` (compared as a prefix).
struct Probe {
  // Path and query as a client would send them, still percent-escaped. The test puts /api/v1 in
  // front and decodes nothing, so /downloads/a%2Fb goes out escaped and must come back bound as
  // a/b from a single path segment.
  std::string target;                              // under /api/v1
  // Absent and blank differ. With no value the request has neither body nor length, and an
  // optional body parameter is left as it was. Three spaces give a length of 3, so the binder
  // tries to parse them and an optional body fails with 400. A required body made of blanks is
  // reported as missing, with 422.
  std::optional<std::string> body = std::nullopt;  // sent as JSON
  // Compared exactly, but only when status is 200. The fields stand in the record's order, joined
  // by " | ", so an operation without parameters shows as empty text.
  std::string reached = {};
  // Also picks the check that is made: 200 compares reached, while another value requires that no
  // handler ran and compares answer.
  int status = 200;
  // Left empty it matches any body, which is how the 415 probes check the status alone.
  std::string answer = {};
  // Takes the place of the default header: when this is not empty, the test adds no JSON
  // Content-Type. A probe that sends a body along with headers therefore has to name the type
  // itself.
  Headers headers = {};
};

// For requests that must arrive; status stays 200 and answer empty. Probes that need headers of
// their own cannot use this helper or Fail and are written out with braces in the table.
Probe Reach(std::string target, std::string reached, std::optional<std::string> body = std::nullopt) {
  // Designated initialisers must follow the order of the members in Probe, so moving a member
  // there means reordering this list, the one in Fail and the braced probes.
  return Probe{.target = std::move(target), .body = std::move(body), .reached = std::move(reached)};
}
// The body has no default here, so a failing GET passes {} for no body at all; the quoted "{}" is
// a JSON object and takes quite another path through the binder. The status must not be 200, or
// the test would compare reached and ignore the answer.
Probe Fail(std::string target, std::optional<std::string> body, int status, std::string answer) {
  return Probe{
      .target = std::move(target), .body = std::move(body), .status = status, .answer = std::move(answer)};
}
// Builds a complete error object: id and query give {"code":602,"message":"id in query is
// required"}. The 602 is a code inside the answer, while the HTTP status of these probes is 422.
// The doubled braces in the format string print as single ones.
std::string Required(std::string_view name, std::string_view in) {
  return fmt::format(R"({{"code":602,"message":"{} in {} is required"}})", name, in);
}
// Stops where the reason begins, so the JSON reader's wording is pinned only where a row appends
// it. The name must be in the form that BodyName produces: failures for the parameter fifo_rank
// say fifoRank. The result is an unclosed object and is usable only as a prefix.
std::string Parse(std::string_view name) {
  return fmt::format(R"({{"code":400,"message":"parsing {} body from \"\" failed, because )", name);
}

// An operation as its member table gives it. params: "name/in" per parameter in binding order, "*"
// for required, "/int64", "/bool" or "/date-time" for typed query values. answers: the documented
// statuses and the 200 schema ("[X]" for a list declared in place).
struct Row {
  // Has to be unique in the table and equal to a declared operation's id. The second test also
  // passes it through OperationName to get the name that the operation's handler slot records.
  std::string_view id;
  // Method, one space, then the path template. The first test compares the whole text; the second
  // cuts the method off at the first space.
  std::string_view route;
  // Compared as one string, so order, single spaces and the star all count. Item by item it lines
  // up with a probe's reached: deleteDownload lists a body, a path value and two query values, and
  // shows as "- | d1 | - | true".
  std::string_view params;
  // Statuses come in the fixed order 200, 203, 403, default. An operation that declares a media
  // type shows it in place of a schema, as in 200:text/plain for getMetrics.
  std::string_view answers;
  // At least one per row. Probes go through the router, so they also pin which route wins: GET
  // /uploads/pause asks for the status of an upload called pause, while POST /uploads/pause must
  // reach pauseUploads and not addFilesToUpload.
  std::vector<Probe> probes;
};

// The getTransfers probes show the value rules at work. The query
// limit=-5&offset=%2B7&descending=Yes&verified=maybe binds -5, 7, true and false: %2B7 decodes to
// +7 and the plus is dropped, Yes is a truthy word in whatever case, and maybe is not one. Of
// name=a&name=b the last counts, and if the last is blank the field stays unset. Limit=x changes
// nothing, since parameter names are matched with their case.
const std::vector<Row>& Rows() {
  // Has to come before the table, whose initialiser uses it. It is appended to Parse for optional
  // bodies made of blanks alone, where the expected reason is known exactly.
  const std::string e = "EOF";  // the JSON reader's end of input
  // Built on the first call and shared by both tests. When several values are bad, the answer
  // names the first in declaration order, not in query order: created_before=x&created_after=y
  // must name created_after. The limit 9223372036854775808 is one above the largest int64, so
  // ParseInt64 gives no value; 1.0 and 0x10 fail because digits are followed by something else.
  static const std::vector<Row> rows = {
      // Uploads.
      {"createTeamUpload",
       "POST /uploads",
       "createUploadData/body",
       "200:CreateUploadResp default",
       {Reach("/uploads", "-"), Reach("/uploads", "set", R"({"team_id":"t"} and more)"),
        Fail("/uploads", "   ", 400, Parse("createUploadData") + e),
        Fail("/uploads", "[]", 400, Parse("createUploadData")),
        Fail("/uploads", "{}", 422, Required("team_id", "body")),
        Fail("/uploads", "null", 422, Required("team_id", "body"))}},
      {"createPortalUpload",
       "POST /portals/uploads",
       "createPortalUploadData/body",
       "200:CreateUploadResp default",
       {Reach("/portals/uploads", "-"), Fail("/portals/uploads", "x", 400, Parse("createPortalUploadData")),
        Fail("/portals/uploads", "{}", 422, Required("paths", "body")),
        Fail("/portals/uploads", R"({"paths":["/a"]})", 422, Required("subdomain", "body"))}},
      {"addFilesToUpload",
       "POST /uploads/{upload_id}",
       "addUploadData/body upload_id/path*",
       "200:OK default",
       {Reach("/uploads/u1", "- | u1"), Reach("/uploads/u1", "set | u1", R"({"paths":["/a"]})"),
        Fail("/uploads/u1", "1", 400, Parse("addUploadData")),
        Fail("/uploads/u1", "{}", 422, Required("paths", "body"))}},
      {"finalizeUpload",
       "POST /uploads/{upload_id}/finalize",
       "upload_id/path*",
       "200:OK default",
       {Reach("/uploads/u1/finalize", "u1"),
        Reach("/uploads/u1/finalize", "u1", "not read"),
        {.target = "/uploads/u1/finalize",
         .body = "x",
         .status = 415,
         .headers = {{"Content-Type", "text/plain"}}}}},
      {"createUploadLink",
       "POST /uploads/{upload_id}/link",
       "createLinkData/body upload_id/path*",
       "200:LinkInfo default",
       {Reach("/uploads/u1/link", "- | u1"), Fail("/uploads/u1/link", "{", 400, Parse("createLinkData"))}},
      {"getUploadLink",
       "GET /link",
       "id/query* password/query secret/query*",
       "200:LinkInfo 203:LinkInfo default",
       {Reach("/link?id=1&secret=s&password=", "1 | - | s"),
        Reach("/link?id=1&secret=s&password=p%21", "1 | p! | s"),
        Fail("/link", {}, 422, Required("id", "query")),
        Fail("/link?id=1", {}, 422, Required("secret", "query")),
        Fail("/link?id=&secret=s", {}, 422, Required("id", "query"))}},
      {"getUploads", "GET /uploads", "", "200:UploadsResp default", {Reach("/uploads", "")}},
      {"getUploadStatus",
       "GET /uploads/{upload_id}",
       "upload_id/path*",
       "200:UploadStatus default",
       {Reach("/uploads/pause", "pause"), Reach("/uploads/a%20b", "a b")}},
      {"getUploadItemStatus",
       "GET /uploads/{upload_id}/items/{item_id}",
       "item_id/path* upload_id/path*",
       "200:TransferItem default",
       {Reach("/uploads/u1/items/i1", "i1 | u1")}},
      {"deleteUpload",
       "DELETE /uploads/{upload_id}",
       "itemIDs/body item_ids/query upload_id/path*",
       "200:OK default",
       {Reach("/uploads/u1?item_ids=b,c", "[a] | b,c | u1", R"(["a"])"),
        Reach("/uploads/u1", "[] | - | u1", "null"), Reach("/uploads/u1", "- | - | u1"),
        Fail("/uploads/u1", "[1]", 400, Parse("itemIDs"))}},
      {"deleteUploads",
       "DELETE /uploads",
       "states/query",
       "200:OK default",
       {Reach("/uploads?states=paused&states=error", "error"), Reach("/uploads?states=", "-")}},
      // Downloads.
      {"createDownload",
       "POST /downloads",
       "createDownloadData/body",
       "200:CreateDownloadResp 203:PartialPackageInfo 403:CreateDownloadMalwareFailureResp default",
       {Reach("/downloads", "-"), Fail("/downloads", "{}", 422, Required("dst_folder", "body")),
        Fail("/downloads", R"({"dst_folder":"/d"})", 422, Required("url", "body")),
        Fail("/downloads", "{]", 400, Parse("createDownloadData"))}},
      {"getDownloads", "GET /downloads", "", "200:DownloadsResp default", {Reach("/downloads", "")}},
      {"getDownloadStatus",
       "GET /downloads/{download_id}",
       "download_id/path*",
       "200:DownloadStatus default",
       {Reach("/downloads/pause", "pause"), Reach("/downloads/a%2Fb", "a/b")}},
      {"getDownloadItemStatus",
       "GET /downloads/{download_id}/items/{item_id}",
       "download_id/path* item_id/path*",
       "200:TransferItem default",
       {Reach("/downloads/d1/items/i1", "d1 | i1")}},
      {"deleteDownload",
       "DELETE /downloads/{download_id}",
       "deleteDownloadRequest/body download_id/path* item_ids/query remove_files/query/bool",
       "200:OK default",
       {Reach("/downloads/d1?remove_files=on", "- | d1 | - | true"),
        Reach("/downloads/d1?remove_files=off&item_ids=a", "- | d1 | a | false"),
        Reach("/downloads/d1", "set | d1 | - | -", R"({"remove_files":true})"),
        Fail("/downloads/d1", "[", 400, Parse("deleteDownloadRequest"))}},
      {"deleteDownloads",
       "DELETE /downloads",
       "states/query",
       "200:OK default",
       {Reach("/downloads?states=paused,error", "paused,error")}},
      // Transfer lists.
      {"getTransfers",
       "GET /transfers",
       "created_after/query/date-time created_before/query/date-time descending/query/bool limit/query/int64 "
       "load_transfer_items/query/bool name/query offset/query/int64 sort_field/query source_id/query "
       "states/query "
       "transfer_type/query verified/query/bool",
       "200:PaginatedTransfersResp default",
       {Reach("/transfers", "- | - | - | - | - | - | - | - | - | - | - | -"),
        Reach("/transfers?limit=-5&offset=%2B7&descending=Yes&verified=maybe&load_transfer_items=1&name=a&"
              "name=b"
              "&transfer_type=UPLOAD&sort_field=nothing&Limit=x",
              "- | - | true | -5 | true | b | 7 | nothing | - | - | UPLOAD | false"),
        Reach("/transfers?created_after=2024-01-02T03:04:05Z&name=a&name=",
              "2024-01-02T03:04:05Z | - | - | - | - | - | - | - | - | - | - | -"),
        Fail("/transfers?limit=abc&offset=xyz", {}, 422,
             R"({"code":601,"message":"limit in query must be of type int64: \"abc\""})"),
        Fail("/transfers?offset=0x10", {}, 422,
             R"({"code":601,"message":"offset in query must be of type int64)"),
        Fail("/transfers?limit=1.0", {}, 422, R"({"code":601,"message":"limit in query)"),
        Fail("/transfers?limit=9223372036854775808", {}, 422, R"({"code":601,"message":"limit in query)"),
        Fail("/transfers?created_before=x&created_after=y", {}, 422,
             R"({"code":601,"message":"created_after in query must be of type date-time: \"y\""})"),
        Fail("/transfers?created_after=2024-01-02", {}, 422,
             R"({"code":601,"message":"created_after in query)")}},
      {"getTransfersSummary",
       "GET /transfers/summary",
       "",
       "200:TransfersSummary default",
       {Reach("/transfers/summary", "")}},
      {"getTransferRefcount",
       "GET /transfers/{transfer_id}/refcount",
       "transfer_id/path*",
       "200:TransferRefcount default",
       {Reach("/transfers/t1/refcount", "t1")}},
      // Settings, read.
      {"getDiskJobCountStatus",
       "GET /settings/disk_job_count_status",
       "",
       "200:DiskJobCountStatus default",
       {Reach("/settings/disk_job_count_status", "")}},
      {"getDiskWriteModes",
       "GET /settings/disk_write_modes",
       "",
       "200:DiskWriteModesStatus default",
       {Reach("/settings/disk_write_modes", "")}},
      {"getDownloadRateLimits",
       "GET /settings/download_rate_limits",
       "",
       "200:RateLimitsResp default",
       {Reach("/settings/download_rate_limits", "")}},
      {"getUploadRateLimits",
       "GET /settings/upload_rate_limits",
       "",
       "200:RateLimitsResp default",
       {Reach("/settings/upload_rate_limits", "")}},
      {"getFifoModeStatus",
       "GET /settings/fifo_mode",
       "",
       "200:FifoModeStatus default",
       {Reach("/settings/fifo_mode", "")}},
      {"getGlobalDownloadRateLimit",
       "GET /settings/download_rate_limit",
       "",
       "200:RateLimitResp default",
       {Reach("/settings/download_rate_limit", ""), Reach("/settings/download_rate_limit/", "")}},
      {"getGlobalUploadRateLimit",
       "GET /settings/upload_rate_limit",
       "",
       "200:RateLimitResp default",
       {Reach("/settings/upload_rate_limit/", "")}},
      {"getInterfaceDownloadRateLimit",
       "GET /settings/download_rate_limit/{iface_id}",
       "iface_id/path*",
       "200:RateLimitResp default",
       {Reach("/settings/download_rate_limit/aa%3Abb", "aa:bb")}},
      {"getInterfaceUploadRateLimit",
       "GET /settings/upload_rate_limit/{iface_id}",
       "iface_id/path*",
       "200:RateLimitResp default",
       {Reach("/settings/upload_rate_limit/eth0", "eth0")}},
      {"getMulticonnectEnabled",
       "GET /settings/multiconnect",
       "",
       "200:EnabledStatus default",
       {Reach("/settings/multiconnect", "")}},
      {"getMulticonnectStatus",
       "GET /settings/multiconnect/status",
       "",
       "200:MulipathStatus default",
       {Reach("/settings/multiconnect/status", "")}},
      {"getWorkerCount",
       "GET /settings/worker_count",
       "",
       "200:WorkerCountResp default",
       {Reach("/settings/worker_count", "")}},
      // System.
      {"about", "GET /about", "", "200:SystemInfo default", {Reach("/about", "")}},
      {"getEvents",
       "GET /events",
       "Last-Event-ID/header",
       "200:text/event-stream default",
       {Reach("/events", "-")}},
      {"getMetrics", "GET /metrics", "", "200:text/plain default", {Reach("/metrics", "")}},
      {"health", "GET /health", "", "200:OK default", {Reach("/health", "")}},
      {"packageInfo",
       "GET /package",
       "password/query url/query*",
       "200:PackageInfo 203:PartialPackageInfo default",
       {Reach("/package?url=a&url=b&password=p", "p | b"),
        Reach("/package?url=u&password=", "- | u"),
        Reach("/package?url=u", "- | u", R"({"url":"ignored"})"),
        Fail("/package", {}, 422, Required("url", "query")),
        Fail("/package?url=", {}, 422, Required("url", "query")),
        Fail("/package?url=u&x=%zz", {}, 400, R"({"code":400,"message":"invalid URL escape \"%zz\""})"),
        {.target = "/package?url=u",
         .body = "url=u",
         .status = 415,
         .headers = {{"Content-Type", "application/x-www-form-urlencoded"}}},
        {.target = "/package?url=u",
         .status = 400,
         .answer = R"({"code":400,"message":")",
         .headers = {{"Content-Type", "multipart/form-data; boundary=x"}}},
        {.target = "/package?url=u",
         .status = 400,
         .answer = R"({"code":400,"message":")",
         .headers = {{"Content-Type", "multipart/form-data"}}},
        {.target = "/package?url=u", .reached = "- | u", .headers = {{"Content-Type", "text/plain"}}}}},
      {"shutdown",
       "POST /shutdown",
       "",
       "200:OK default",
       {Reach("/shutdown", ""),
        {.target = "/shutdown", .body = "now", .status = 415, .headers = {{"Content-Type", "text/plain"}}}}},
      {"testDiskReadWrite",
       "POST /test/disk_read_write",
       "testParams/body",
       "200:DiskReadWriteTestResponse default",
       {Reach("/test/disk_read_write", "-"),
        Reach("/test/disk_read_write", "set", R"({"path":"/x","worker_count":2})"),
        Fail("/test/disk_read_write", "{}", 422, Required("path", "body")),
        Fail("/test/disk_read_write", R"({"path":"/x","worker_count":0})", 422,
             Required("worker_count", "body")),
        Fail("/test/disk_read_write", R"({"path":"/x","worker_count":-1})", 400, Parse("testParams"))}},
      {"versionCheck",
       "GET /version_check",
       "",
       "200:VersionCheckInfo default",
       {Reach("/version_check", "")}},
      // Transfer ordering.
      {"setUploadPriority",
       "POST /uploads/{upload_id}/priority",
       "priority/body* upload_id/path*",
       "200:OK default",
       {Reach("/uploads/u1/priority", R"({"priority":-3} | u1)", R"({"priority":-3})"),
        Reach("/uploads/u1/priority", "{} | u1", R"({"fifo_rank":4})"),
        Reach("/uploads/u1/priority", "{} | u1", "null"),
        Fail("/uploads/u1/priority", {}, 422, Required("priority", "body")),
        Fail("/uploads/u1/priority", "  ", 422, Required("priority", "body")),
        Fail("/uploads/u1/priority", R"({"priority":3000000000})", 400, Parse("priority")),
        Fail("/uploads/u1/priority", R"({"priority":1.5})", 400, Parse("priority"))}},
      {"setUploadFifoRank",
       "POST /uploads/{upload_id}/fifo_rank",
       "fifo_rank/body* upload_id/path*",
       "200:OK default",
       {Reach("/uploads/u1/fifo_rank", R"({"fifo_rank":2} | u1)", R"({"fifo_rank":2})"),
        Fail("/uploads/u1/fifo_rank", {}, 422, Required("fifoRank", "body")),
        Fail("/uploads/u1/fifo_rank", R"({"fifo_rank":"x"})", 400, Parse("fifoRank"))}},
      {"setDownloadPriority",
       "POST /downloads/{download_id}/priority",
       "download_id/path* priority/body",
       "200:OK default",
       {Reach("/downloads/d1/priority", "d1 | {}"), Reach("/downloads/d1/priority", "d1 | {}", "{}"),
        Fail("/downloads/d1/priority", " ", 400, Parse("priority") + e)}},
      {"setDownloadFifoRank",
       "POST /downloads/{download_id}/fifo_rank",
       "download_id/path* fifo_rank/body",
       "200:OK default",
       {Reach("/downloads/d1/fifo_rank", "d1 | {}"),
        Fail("/downloads/d1/fifo_rank", R"({"fifo_rank":"x"})", 400, Parse("fifoRank"))}},
      // Pause and resume.
      {"pauseDownload",
       "POST /downloads/{download_id}/pause",
       "download_id/path* itemIDs/body",
       "200:OK default",
       {Reach("/downloads/d1/pause", "d1 | -"), Reach("/downloads/d1/pause", "d1 | []", "[]"),
        Reach("/downloads/d1/pause", "d1 | []", "null"),
        Reach("/downloads/d1/pause", "d1 | [a]", R"(["a"] tail)"),
        Fail("/downloads/d1/pause", R"(["a",1])", 400, Parse("itemIDs")),
        Fail("/downloads/d1/pause", "  ", 400, Parse("itemIDs") + e)}},
      {"resumeDownload",
       "POST /downloads/{download_id}/resume",
       "download_id/path* itemIDs/body",
       "200:OK default",
       {Reach("/downloads/d1/resume", "d1 | -"), Fail("/downloads/d1/resume", "{}", 400, Parse("itemIDs"))}},
      {"pauseUpload",
       "POST /uploads/{upload_id}/pause",
       "itemIDs/body upload_id/path*",
       "200:OK default",
       {Reach("/uploads/u1/pause", "- | u1"), Reach("/uploads/u1/pause", "[] | u1", "[]"),
        Fail("/uploads/u1/pause", "7", 400, Parse("itemIDs"))}},
      {"resumeUpload",
       "POST /uploads/{upload_id}/resume",
       "itemIDs/body upload_id/path*",
       "200:OK default",
       {Reach("/uploads/u1/resume", "[b] | u1", R"(["b"])")}},
      {"pauseDownloads",
       "POST /downloads/pause",
       "",
       "200:OK default",
       {Reach("/downloads/pause", "", "{}")}},
      {"resumeDownloads", "POST /downloads/resume", "", "200:OK default", {Reach("/downloads/resume", "")}},
      {"pauseUploads", "POST /uploads/pause", "", "200:OK default", {Reach("/uploads/pause", "", "{}")}},
      {"resumeUploads", "POST /uploads/resume", "", "200:OK default", {Reach("/uploads/resume", "")}},
      // Settings, written.
      {"setDownloadRateLimits",
       "POST /settings/download_rate_limits",
       "rateLimitData/body",
       "200:OK default",
       {Reach("/settings/download_rate_limits", "{}"), Reach("/settings/download_rate_limits", "{}", "null"),
        Reach("/settings/download_rate_limits", "{}", "{}"),
        Reach("/settings/download_rate_limits", "{eth0}",
              R"({"eth0":{"enabled":false,"rate_limit_bps":0,"schedule_enabled":false,"schedule":{}}})"),
        Fail("/settings/download_rate_limits",
             R"({"eth0":{"enabled":false,"rate_limit_bps":0,"schedule_enabled":false}})", 422,
             Required("eth0", "body")),
        Fail("/settings/download_rate_limits", "[]", 400, Parse("rateLimitData"))}},
      {"setUploadRateLimits",
       "POST /settings/upload_rate_limits",
       "rateLimitData/body",
       "200:OK default",
       {Reach("/settings/upload_rate_limits", "{,en0}",
              R"({"":{"enabled":true},"en0":{"rate_limit_bps":1}})"),
        Fail("/settings/upload_rate_limits", R"({"en0":null})", 422, Required("en0", "body"))}},
      {"setGlobalDownloadRateLimit",
       "POST /settings/download_rate_limit",
       "rateLimitData/body",
       "200:OK default",
       {Reach("/settings/download_rate_limit", "-"), Reach("/settings/download_rate_limit", "set", "{}"),
        Reach("/settings/download_rate_limit", "set", "null"),
        Fail("/settings/download_rate_limit", R"({"rate_limit_bps":1e40})", 400, Parse("rateLimitData"))}},
      {"setGlobalUploadRateLimit",
       "POST /settings/upload_rate_limit",
       "rateLimitData/body",
       "200:OK default",
       {Reach("/settings/upload_rate_limit", "set", R"({"enabled":false})"),
        Fail("/settings/upload_rate_limit", R"({"enabled":1})", 400, Parse("rateLimitData"))}},
      {"setInterfaceDownloadRateLimit",
       "POST /settings/download_rate_limit/{iface_id}",
       "iface_id/path* rateLimitData/body",
       "200:OK default",
       {Reach("/settings/download_rate_limit/eth0", "eth0 | set", "{}"),
        Fail("/settings/download_rate_limit/eth0", "x", 400, Parse("rateLimitData"))}},
      {"setInterfaceUploadRateLimit",
       "POST /settings/upload_rate_limit/{iface_id}",
       "iface_id/path* rateLimitData/body",
       "200:OK default",
       {Reach("/settings/upload_rate_limit/eth0", "eth0 | -")}},
      {"setFifoModeStatus",
       "POST /settings/fifo_mode",
       "fifoModeStatus/body",
       "200:FifoModeStatus default",
       {Reach("/settings/fifo_mode", "set", "null"), Reach("/settings/fifo_mode", "-"),
        Fail("/settings/fifo_mode", R"({"active_upload_count":1.5})", 400, Parse("fifoModeStatus"))}},
      {"setMulticonnectEnabled",
       "POST /settings/multiconnect",
       "enabledStatus/body",
       "200:EnabledStatus default",
       {Reach("/settings/multiconnect", "set", "{}"), Reach("/settings/multiconnect", "set", "null"),
        Reach("/settings/multiconnect", "-"),
        Fail("/settings/multiconnect", R"({"enabled":"yes"})", 400, Parse("enabledStatus"))}},
      {"setMulticonnectIfaceEnabled",
       "POST /settings/multiconnect/ifaces/{id}",
       "enabledStatus/body id/path*",
       "200:OK default",
       {Reach("/settings/multiconnect/ifaces/eth0", "set | eth0", R"({"enabled":true})")}},
      {"setWorkerCount",
       "POST /settings/worker_count",
       "count/body",
       "200:WorkerCountResp default",
       {Reach("/settings/worker_count", "{}"), Reach("/settings/worker_count", "{}", "{}"),
        Reach("/settings/worker_count", "{}", "null"),
        Reach("/settings/worker_count", R"({"count":4})", R"({"count":4})"),
        Fail("/settings/worker_count", R"({"count":-1})", 400, Parse("count")),
        Fail("/settings/worker_count", R"({"count":4294967296})", 400, Parse("count")),
        Fail("/settings/worker_count", R"({"count":4.0})", 400, Parse("count")),
        Fail("/settings/worker_count", R"({"count":"4"})", 400, Parse("count"))}},
      {"setDiskWriteModes",
       "POST /settings/disk_write_modes",
       "diskWriteModesStatus/body",
       "200:DiskWriteModesStatus default",
       {Reach("/settings/disk_write_modes", "set",
              R"({"disk_write_modes":{"sda":{}},"calibration_mode":null})"),
        Fail("/settings/disk_write_modes", R"({"disk_write_modes":{"sda":null}})", 422,
             Required("disk_write_modes.sda", "body")),
        Fail("/settings/disk_write_modes", R"({"calibration_mode":-1})", 400,
             Parse("diskWriteModesStatus"))}},
      {"recalibrateAutomaticDiskWriteModes",
       "POST /settings/disk_write_modes/recalibrate",
       "diskIDs/body",
       "200:OK default",
       {Reach("/settings/disk_write_modes/recalibrate", "[]"),
        Reach("/settings/disk_write_modes/recalibrate", "[]", "[]"),
        Reach("/settings/disk_write_modes/recalibrate", "[]", "null"),
        Reach("/settings/disk_write_modes/recalibrate", "[a,b]", R"(["a","b"])"),
        Fail("/settings/disk_write_modes/recalibrate", R"({"a":1})", 400, Parse("diskIDs"))}},
      // Account.
      {"getLogin", "GET /login", "", "200:UserInfo default", {Reach("/login", "")}},
      {"loginCredentials",
       "POST /login",
       "authData/body",
       "200:UserInfo default",
       {Reach("/login", "-"), Reach("/login", "set", R"({"email":" ","password":" "})"),
        Fail("/login", "{}", 422, Required("email", "body")),
        Fail("/login", "null", 422, Required("email", "body")),
        Fail("/login", R"({"email":"a@b.c","password":""})", 422, Required("password", "body")),
        Fail("/login", "  ", 400, Parse("authData") + e)}},
      {"loginAuth0",
       "POST /login/auth0",
       "authData/body",
       "200:UserInfo default",
       {Reach("/login/auth0", "set", R"({"email":"e","token":"t"})"),
        Fail("/login/auth0", "{}", 422, Required("email", "body")),
        Fail("/login/auth0", R"({"email":"e"})", 422, Required("token", "body"))}},
      {"loginGoogle",
       "POST /login/google",
       "authData/body",
       "200:UserInfo default",
       {Fail("/login/google", R"({"email":"e"})", 422, Required("token", "body"))}},
      {"loginPartner",
       "POST /login/partner",
       "authData/body",
       "200:UserInfo default",
       {Fail("/login/partner", R"({"token":"t"})", 422, Required("email", "body"))}},
      {"loginWithUserToken",
       "POST /login/user_token",
       "authData/body",
       "200:UserInfo default",
       {Reach("/login/user_token", "-"), Fail("/login/user_token", "{}", 422, Required("token", "body")),
        Fail("/login/user_token", R"({"token":5})", 400, Parse("authData"))}},
      {"resendConfirmationEmail",
       "POST /login/email/resend",
       "",
       "200:OK default",
       {Reach("/login/email/resend", "")}},
      {"logout", "POST /logout", "", "200:OK default", {Reach("/logout", "")}},
      {"resetPassword",
       "POST /reset_password",
       "userData/body",
       "200:OK default",
       {Reach("/reset_password", "-"), Fail("/reset_password", "{}", 422, Required("email", "body"))}},
      {"signupCredentials",
       "POST /signup",
       "userData/body",
       "200:UserCreatedOK default",
       {Fail("/signup", "{}", 422, Required("email", "body")),
        Fail("/signup", R"({"email":"e","password":"p"})", 422, Required("name", "body")),
        Fail("/signup", R"({"email":"e","name":"n"})", 422, Required("password", "body")),
        Reach("/signup", "set", R"({"email":"e","name":"n","password":"p"})")}},
      {"signupAuth0",
       "POST /signup/auth0",
       "userData/body",
       "200:UserCreatedOK default",
       {Fail("/signup/auth0", R"({"email":"e","name":"n"})", 422, Required("token", "body"))}},
      {"signupGoogle",
       "POST /signup/google",
       "userData/body",
       "200:UserCreatedOK default",
       {Fail("/signup/google", R"({"email":"e","token":"t"})", 422, Required("name", "body"))}},
      {"validation", "GET /validation", "", "200:ValidationConfig default", {Reach("/validation", "")}},
      {"getContacts", "GET /contacts", "", "200:Contacts default", {Reach("/contacts", "")}},
      // Teams and portals.
      {"teams", "GET /teams", "", "200:[UserTeam] default", {Reach("/teams", "")}},
      {"tags",
       "GET /teams/{team_id}/tags",
       "team_id/path*",
       "200:[Tag] default",
       {Reach("/teams/t1/tags", "t1")}},
      {"getTeamCredits",
       "GET /teams/{team_id}/credits",
       "team_id/path*",
       "200:TeamCreditsResponse default",
       {Reach("/teams/t1/credits", "t1")}},
      {"getTeamCreditTiers",
       "GET /teams/{team_id}/credits/tiers",
       "team_id/path*",
       "200:[TeamCreditTier] default",
       {Reach("/teams/t1/credits/tiers", "t1")}},
      {"getTeamLimits",
       "GET /teams/{team_id}/limits",
       "team_id/path*",
       "200:TeamLimit default",
       {Reach("/teams/t1/limits", "t1")}},
      {"getTeamMembers",
       "GET /teams/{team_id}/members",
       "team_id/path*",
       "200:[TeamMember] default",
       {Reach("/teams/t1/members", "t1")}},
      {"getTeamSubscription",
       "GET /teams/{team_id}/subscription",
       "team_id/path*",
       "200:TeamSubscription default",
       {Reach("/teams/t1/subscription", "t1")}},
      {"getTeamspaces",
       "GET /teams/{team_id}/spaces",
       "team_id/path*",
       "200:[Teamspace] default",
       {Reach("/teams/t1/spaces", "t1")}},
      {"getTeamPortals",
       "GET /portals/team/{teamId}",
       "teamId/path*",
       "200:PortalInfos default",
       {Reach("/portals/team/t1", "t1")}},
      {"getPortalInfo",
       "GET /portals/{subdomain}",
       "access_code/query subdomain/path*",
       "200:PortalInfo default",
       {Reach("/portals/sub?access_code=x", "x | sub"),
        Reach("/portals/sub?access_code=x&access_code=", "- | sub"), Reach("/portals/team", "- | team"),
        Reach("/portals/id", "- | id")}},
      {"getPortalInfoByID",
       "GET /portals/id/{portalId}",
       "access_code/query portalId/path*",
       "200:PortalInfo default",
       {Reach("/portals/id/p1?access_code=", "- | p1")}},
      // Automations, written.
      {"createAllPortalsDownloadAutomation",
       "POST /automations/all_portals_download",
       "automationData/body",
       "200:AllPortalsDownloadAutomationResp default",
       {Reach("/automations/all_portals_download", "-"),
        Reach("/automations/all_portals_download", "set",
              R"({"dst_folder":"/d","effective_time":"","name":"n","team_id":"t"})"),
        Fail("/automations/all_portals_download", "{}", 422, Required("dst_folder", "body")),
        Fail("/automations/all_portals_download", "null", 422, Required("dst_folder", "body")),
        Fail("/automations/all_portals_download",
             R"({"dst_folder":"/d","effective_time":"0001-01-01T00:00:00Z","name":"n","team_id":"t"})", 422,
             Required("effective_time", "body")),
        Fail("/automations/all_portals_download", R"({"effective_time":"soon"})", 400,
             Parse("automationData"))}},
      {"createPortalDownloadAutomation",
       "POST /automations/portal_download",
       "automationData/body",
       "200:PortalDownloadAutomationResp default",
       {Fail("/automations/portal_download", "{}", 422, Required("dst_folder", "body")),
        Fail("/automations/portal_download",
             R"({"dst_folder":"/d","effective_time":"2024-01-02T03:04:05Z","name":"n"})", 422,
             Required("portal_subdomain", "body"))}},
      {"createPortalStreamAutomation",
       "POST /automations/portal_stream",
       "automationData/body",
       "200:PortalStreamAutomationResp default",
       {Fail("/automations/portal_stream", "{}", 422, Required("name", "body")),
        Fail("/automations/portal_stream",
             R"({"name":"n","path":"/p","portal_subdomain":"s","sender_email":"a@b.c","timeout":0})", 422,
             Required("timeout", "body")),
        Reach("/automations/portal_stream", "set",
              R"({"name":"n","path":"/p","portal_subdomain":"s","sender_email":"a@b.c","timeout":-1})")}},
      {"createPortalUploadAutomation",
       "POST /automations/portal_upload",
       "automationData/body",
       "200:PortalUploadAutomationResp default",
       {Fail("/automations/portal_upload", "{}", 422, Required("name", "body")),
        Fail("/automations/portal_upload", R"({"name":"n","path":"/p","portal_subdomain":"s"})", 422,
             Required("sender_email", "body"))}},
      {"createTeamStreamAutomation",
       "POST /automations/team_stream",
       "automationData/body",
       "200:TeamStreamAutomationResp default",
       {Fail("/automations/team_stream", "{}", 422, Required("name", "body")),
        Fail("/automations/team_stream", R"({"name":"n","path":"/p"})", 422,
             Required("recipient_emails", "body")),
        Reach("/automations/team_stream", "set",
              R"({"name":"n","path":"/p","recipient_emails":[],"team_id":"t","timeout":5})")}},
      {"createTeamUploadAutomation",
       "POST /automations/team_upload",
       "automationData/body",
       "200:TeamUploadAutomationResp default",
       {Fail("/automations/team_upload", R"({"name":"n","path":"/p","recipient_emails":null})", 422,
             Required("recipient_emails", "body")),
        Fail("/automations/team_upload", R"({"name":"n","path":"/p","recipient_emails":[],"team_id":"t"})",
             422, Required("timeout", "body"))}},
      {"updateAllPortalsDownloadAutomation",
       "PUT /automations/all_portals_download/{automation_id}",
       "automationData/body automation_id/path*",
       "200:AllPortalsDownloadAutomationResp default",
       {Reach("/automations/all_portals_download/a1", "set | a1", "{}"),
        Reach("/automations/all_portals_download/a1", "- | a1"),
        Fail("/automations/all_portals_download/a1", R"({"effective_time":"soon"})", 400,
             Parse("automationData"))}},
      {"updatePortalDownloadAutomation",
       "PUT /automations/portal_download/{automation_id}",
       "automationData/body automation_id/path*",
       "200:PortalDownloadAutomationResp default",
       {Reach("/automations/portal_download/a1", "set | a1", "null")}},
      {"updatePortalStreamAutomation",
       "PUT /automations/portal_stream/{automation_id}",
       "automationData/body automation_id/path*",
       "200:PortalStreamAutomationResp default",
       {Reach("/automations/portal_stream/a1", "set | a1", R"({"timeout":0})")}},
      {"updatePortalUploadAutomation",
       "PUT /automations/portal_upload/{automation_id}",
       "automationData/body automation_id/path*",
       "200:PortalUploadAutomationResp default",
       {Reach("/automations/portal_upload/not%20an%20id", "set | not an id", "{}")}},
      {"updateTeamStreamAutomation",
       "PUT /automations/team_stream/{automation_id}",
       "automationData/body automation_id/path*",
       "200:TeamStreamAutomationResp default",
       {Reach("/automations/team_stream/a1", "set | a1", R"({"blacklist":[]})")}},
      {"updateTeamUploadAutomation",
       "PUT /automations/team_upload/{automation_id}",
       "automationData/body automation_id/path*",
       "200:TeamUploadAutomationResp default",
       {Reach("/automations/team_upload/a1", "set | a1", R"({"tag":{}})"),
        Fail("/automations/team_upload/a1", "x", 400, Parse("automationData"))}},
      {"importAutomation",
       "POST /automations/import",
       "automationImportData/body",
       "200:OK default",
       {Reach("/automations/import", "set", "{}"), Reach("/automations/import", "-"),
        Fail("/automations/import", "nope", 400, Parse("automationImportData"))}},
      // Automations, read, deleted and exported.
      {"getAutomations",
       "GET /automations",
       "",
       "200:AutomationsResp default",
       {Reach("/automations?kind=x", "")}},
      {"getAllPortalsDownloadAutomation",
       "GET /automations/all_portals_download/{automation_id}",
       "automation_id/path*",
       "200:AllPortalsDownloadAutomationResp default",
       {Reach("/automations/all_portals_download/a1", "a1")}},
      {"getPortalDownloadAutomation",
       "GET /automations/portal_download/{automation_id}",
       "automation_id/path*",
       "200:PortalDownloadAutomationResp default",
       {Reach("/automations/portal_download/a1", "a1")}},
      {"getPortalStreamAutomation",
       "GET /automations/portal_stream/{automation_id}",
       "automation_id/path*",
       "200:PortalStreamAutomationResp default",
       {Reach("/automations/portal_stream/a1", "a1")}},
      {"getPortalUploadAutomation",
       "GET /automations/portal_upload/{automation_id}",
       "automation_id/path*",
       "200:PortalUploadAutomationResp default",
       {Reach("/automations/portal_upload/a1", "a1")}},
      {"getTeamStreamAutomation",
       "GET /automations/team_stream/{automation_id}",
       "automation_id/path*",
       "200:TeamStreamAutomationResp default",
       {Reach("/automations/team_stream/a1", "a1")}},
      {"getTeamUploadAutomation",
       "GET /automations/team_upload/{automation_id}",
       "automation_id/path*",
       "200:TeamUploadAutomationResp default",
       {Reach("/automations/team_upload/a1", "a1")}},
      {"deleteAllPortalsDownloadAutomation",
       "DELETE /automations/all_portals_download/{automation_id}",
       "automation_id/path*",
       "200:OK default",
       {Reach("/automations/all_portals_download/a1", "a1")}},
      {"deletePortalDownloadAutomation",
       "DELETE /automations/portal_download/{automation_id}",
       "automation_id/path*",
       "200:OK default",
       {Reach("/automations/portal_download/a1", "a1")}},
      {"deletePortalStreamAutomation",
       "DELETE /automations/portal_stream/{automation_id}",
       "automation_id/path*",
       "200:OK default",
       {Reach("/automations/portal_stream/a1", "a1")}},
      {"deletePortalUploadAutomation",
       "DELETE /automations/portal_upload/{automation_id}",
       "automation_id/path*",
       "200:OK default",
       {Reach("/automations/portal_upload/a1", "a1")}},
      {"deleteTeamStreamAutomation",
       "DELETE /automations/team_stream/{automation_id}",
       "automation_id/path*",
       "200:OK default",
       {Reach("/automations/team_stream/a1", "a1")}},
      {"deleteTeamUploadAutomation",
       "DELETE /automations/team_upload/{automation_id}",
       "automation_id/path*",
       "200:OK default",
       {Reach("/automations/team_upload/a1", "a1")}},
      {"exportAllPortalsDownloadAutomation",
       "GET /automations/all_portals_download/{automation_id}/export",
       "automation_id/path*",
       "200:ExportAutomationResponse default",
       {Reach("/automations/all_portals_download/a1/export", "a1")}},
      {"exportPortalDownloadAutomation",
       "GET /automations/portal_download/{automation_id}/export",
       "automation_id/path*",
       "200:ExportAutomationResponse default",
       {Reach("/automations/portal_download/a1/export", "a1")}},
      {"exportPortalStreamAutomation",
       "GET /automations/portal_stream/{automation_id}/export",
       "automation_id/path*",
       "200:ExportAutomationResponse default",
       {Reach("/automations/portal_stream/a1/export", "a1")}},
      {"exportPortalUploadAutomation",
       "GET /automations/portal_upload/{automation_id}/export",
       "automation_id/path*",
       "200:ExportAutomationResponse default",
       {Reach("/automations/portal_upload/a1/export", "a1")}},
      {"exportTeamStreamAutomation",
       "GET /automations/team_stream/{automation_id}/export",
       "automation_id/path*",
       "200:ExportAutomationResponse default",
       {Reach("/automations/team_stream/a1/export", "a1")}},
      {"exportTeamUploadAutomation",
       "GET /automations/team_upload/{automation_id}/export",
       "automation_id/path*",
       "200:ExportAutomationResponse default",
       {Reach("/automations/team_upload/a1/export", "a1")}},
  };
  // The vector is static and its rows hold views of string literals, so the reference, and the ids
  // that the first test collects in a set, remain valid after the return.
  return rows;
}

// The declaration's parameters in the row's notation.
std::string ParamsOf(const Operation& op) {
  // One entry per parameter, gathered first so that the join puts spaces only between them. An
  // operation without parameters gives empty text, which is what the rows for getUploads and
  // health hold.
  std::vector<std::string> out;
  // Keeps the order of the declaration, which is also the order in which BindRequest binds and
  // collects failures. Swapping two parameters therefore fails the row although the set is
  // unchanged.
  for (const Param& p : op.params) {
    // InName gives query for form values as well as for query values, so the two look alike here.
    // The probes tell them apart: only a form parameter makes a query with a bad escape fail with
    // 400, as /package?url=u&x=%zz must.
    std::string s = fmt::format("{}/{}", p.name, InName(p.in));
    // A parameter has one kind, so at most one of these three marks is added. Strings and bodies
    // get none. The limit of getTransfers comes out as limit/query/int64.
    if (p.kind == ValueKind::kOptBool) s += "/bool";
    if (p.kind == ValueKind::kOptInt64) s += "/int64";
    if (p.kind == ValueKind::kOptTime) s += "/date-time";
    // Has to come after the type marks, since the notation puts the star last: a required integer
    // would read name/query/int64*.
    if (p.required) s += "*";
    out.push_back(std::move(s));
  }
  return fmt::format("{}", fmt::join(out, " "));
}

// Names a schema as the tables write it, taking the record's own name where the schema refers to a
// record and the schema's plain name otherwise.
std::string SchemaName(const Schema& s) {
  // info is tested before it is called, because a schema without a record leaves it unset.
  std::string name = s.info ? std::string(s.info().name) : std::string(s.name);
  // The brackets mark a list declared in place, so an array of UserTeam records gives [UserTeam],
  // and a record that merely contains a list keeps its bare name.
  return s.array ? "[" + name + "]" : name;
}

// For createDownload the text grows from 200:CreateDownloadResp by 203:PartialPackageInfo, then
// 403:CreateDownloadMalwareFailureResp, and ends with default. A status without a schema adds
// nothing, not even a space.
std::string AnswersOf(const Operation& op) {
  // A declared media type wins over the schema, so op.ok is not looked at for an operation such as
  // getEvents. Both arms are std::string, which lets the literal be joined in front.
  std::string out = "200:" + (op.produces.empty() ? SchemaName(op.ok) : std::string(op.produces));
  // 203 goes before 403 whatever order the declaration gives them in, and the rows have to follow.
  if (!op.processed.empty()) out += " 203:" + SchemaName(op.processed);
  if (!op.forbidden.empty()) out += " 403:" + SchemaName(op.forbidden);
  // Added without consulting the operation, so each row must end in default.
  return out + " default";
}

// Looks at declarations only and sends no request. Each row must find its operation, and the
// closing count shows that no operation lacks a row, so declaring a new operation means adding a
// row for it.
TEST(MemberTables, EveryOperationIsDeclaredAsItsTableSays) {
  // Lets a row be found by id whatever order Operations() lists them in. The map borrows its
  // pointers and owns none of the operations.
  std::map<std::string_view, const Operation*> by_id;
  for (const Operation* op : Operations()) by_id[op->id] = op;
  std::set<std::string_view> listed;
  for (const Row& row : Rows()) {
    // insert reports false for an id that is already present. A repeated row would leave the size
    // of the set unchanged and so escape the closing count, which is why it is caught here.
    ASSERT_TRUE(listed.insert(row.id).second) << row.id << " listed twice";
    auto it = by_id.find(row.id);
    // This has to be an ASSERT: the next line dereferences the iterator, which is not allowed for
    // end().
    ASSERT_NE(it, by_id.end()) << row.id << " is not declared";
    const Operation& op = *it->second;
    // From here on the checks are EXPECTs, so a single run reports each mismatch in each row,
    // tagged with the id.
    EXPECT_EQ(fmt::format("{} {}", op.method, op.path), row.route) << row.id;
    EXPECT_EQ(ParamsOf(op), row.params) << row.id;
    EXPECT_EQ(AnswersOf(op), row.answers) << row.id;
    // A row without probes would pass the second test without a single request being sent, leaving
    // its binding unchecked.
    EXPECT_FALSE(row.probes.empty()) << row.id;
  }
  // Each id in listed was found in by_id, so equal sizes mean equal sets. An operation declared
  // without a row makes by_id the larger of the two and fails here.
  EXPECT_EQ(listed.size(), by_id.size()) << "every declared operation has a row";
}

// The bound fields of a parameter record, HTTPRequest left out: texts as they are, unset values
// "-", records of the models "set", inline bodies as JSON, lists and map keys in brackets.
template <class T>
std::string Show(const T& v) {
  // The order of these branches matters. std::string, std::optional and maps have a value_type
  // too, so they must be caught before the list branch. Up to the lists the chain is if constexpr,
  // so only the matching branch is compiled for a type, and T::Info() is asked only of what is
  // left over, the records.
  if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (detail::IsOptional<T>::value) {
    // Calls itself on the held value, so a set optional looks like a plain one. This keeps unset
    // apart from a value that is merely false or empty: remove_files=off shows as false, a missing
    // remove_files as -, and a JSON null sent as the list of a pause request as [].
    return v ? Show(*v) : "-";
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return std::to_string(v);
  } else if constexpr (std::is_same_v<T, base::Time>) {
    // Turns the bound time back into text, so the probe that sends
    // created_after=2024-01-02T03:04:05Z expects the very same text, which checks parsing and
    // formatting together.
    return v.FormatRFC3339();
  } else if constexpr (requires { typename T::mapped_type; }) {
    // Only the keys are shown; the values are dropped. An empty key is still an entry, which is
    // why the upload limits with a blank key and en0 come out as {,en0}.
    std::vector<std::string> keys;
    for (const auto& [k, unused] : v) keys.push_back(k);
    // The outer doubled braces print as single ones and the inner pair is the placeholder, so a
    // map without keys prints {}.
    return fmt::format("{{{}}}", fmt::join(keys, ","));
  } else if constexpr (requires { typename T::value_type; }) {
    // Prints [] for a list that was sent empty and also for a plain list field that no body
    // touched, as with recalibrateAutomaticDiskWriteModes. pauseDownload shows - without a body,
    // because its field is an optional and never gets this far.
    return fmt::format("[{}]", fmt::join(v, ","));
  } else if (T::Info().options.inline_schema) {
    // Encoding the bound record again shows what was kept of the body: {"fifo_rank":4} sent as a
    // priority shows as {}, since it sets nothing that the record knows. The condition above is an
    // ordinary run-time if, so Encode must compile for each record type that gets this far, named
    // models included.
    return jsonmodel::Encode(v).value;
  } else {
    // The contents of a named model are not compared; the probe says only that the body was
    // accepted and stored. For setGlobalDownloadRateLimit, {} and null both give this, while no
    // body gives -.
    return "set";
  }
}

template <class P>
std::string Describe(const P& params) {
  std::vector<std::string> fields;
  boost::pfr::for_each_field(params, [&](const auto& f) {
    // The request pointer is left out by its type, not by name or position. decay_t strips the
    // reference and outer const that the lambda's parameter adds. The check must be constexpr,
    // because Show has no branch for a pointer and would not compile for one.
    if constexpr (!std::is_same_v<std::decay_t<decltype(f)>, const Request*>) fields.push_back(Show(f));
  });
  // An unset field still takes its place as -, so positions do not shift:
  // /link?id=1&secret=s&password= gives "1 | - | s".
  return fmt::format("{}", fmt::join(fields, " | "));
}

// Takes the place of an operation's real answer, so that the second test can watch a request up to
// its handler without building a response model for each operation.
class Reached : public Responder {
 public:
  // Setting 200 is what lets the status check pass for a request that arrives. The body is left
  // alone, and the test does not compare it in that case.
  void WriteResponse(Response& w) const override { w.status = 200; }
};

// Sends each probe through the handler that Serve returns, so routing, content type checks and
// binding work together as they do for a client. The operations' own handlers are replaced by
// recorders that note which one ran and with what parameters.
TEST(MemberTables, TheBinderAnswersAsTheTablesSay) {
  // No probe asks for the document itself, so a minimal one will do.
  auto api = NewVuskAPI(Document{.json = "{}", .title = "t"});
  // Accepts each request with a default principal and ignores all three arguments, so the probes
  // need no key and a refusal cannot come from the key check.
  api->APIKeyAuthenticator = [](const std::string&, const std::string&, const KeyCheck&) -> Authenticator {
    // applies and the principal are set together; the recorders below check that a principal
    // reaches the handler.
    return [](const Request&) { return AuthResult{.applies = true, .principal = Principal{}}; };
  };
  // The recorders capture these by reference, which makes them the way back from a handler to the
  // loop. They hold the latest call only.
  std::string reached_op, bound;
// Name is pasted to form the slot, as in AboutHandler, and the parameter type, as in AboutParams,
// while #Name stores it as text. An operation whose record does not follow this naming therefore
// fails to compile. HTTPRequest is checked here because Describe leaves it out of the compared
// text.
#define VUSK_RECORD_SLOT(Name)                                                          \
  api->Name##Handler = [&](const Name##Params& p,                                       \
                           const std::optional<Principal>& principal) -> ResponderPtr { \
    EXPECT_TRUE(principal.has_value());                                                 \
    EXPECT_NE(p.HTTPRequest, nullptr);                                                  \
    reached_op = #Name;                                                                 \
    bound = Describe(p);                                                                \
    return std::make_unique<Reached>();                                                 \
  };
  // Expands the macro for each operation in the list. An operation left out of the list would
  // record nothing, and its probes that expect 200 would fail because reached_op stays empty.
  VUSK_LOCAL_OPERATIONS(VUSK_RECORD_SLOT)
#undef VUSK_RECORD_SLOT
  HTTPHandler h = api->Serve();

  for (const Row& row : Rows()) {
    // The method is the only part of the route used here, since each probe brings its concrete
    // path: "DELETE /uploads" is cut at the first space to DELETE.
    const std::string method(row.route.substr(0, row.route.find(' ')));
    for (const Probe& p : row.probes) {
      Request req;
      req.method = method;
      // Plain joining, so a target has to start with a slash.
      req.target = "/api/v1" + p.target;
      req.headers = p.headers;
      if (p.body) {
        // JSON is the default only for a probe with a body and no headers of its own. A body sent
        // as text/plain must be answered with 415, while text/plain without a body gets through,
        // as the last /package probe shows.
        if (p.headers.empty()) req.headers.push_back({"Content-Type", "application/json"});
        req.body = *p.body;
        // HasBody looks at the length before it looks at the body, so the two must agree: a length
        // of 0 would make it ignore the text. Without a body the length is not set here.
        req.content_length = static_cast<int64_t>(p.body->size());
      }
      // Without this, a probe that is rightly refused would still see the name left by an earlier
      // one and be reported as having run its handler.
      reached_op.clear();
      bound.clear();
      Response w;
      // The checks below read w, reached_op and bound straight away, so they rely on the handler
      // having finished when this call returns.
      h(req, w);
      // Each failure in this loop is reported at the same source lines, so the message carries the
      // row, the target and the body to show which probe it was.
      const std::string what = fmt::format("{} {} {}", row.id, req.target, p.body.value_or("<no body>"));
      // Checked for each probe, good or bad. The response body is added to the message because for
      // a refusal it holds the reason.
      EXPECT_EQ(w.status, p.status) << what << ": " << w.body;
      if (p.status == 200) {
        // Shows that the router chose this very operation and not just one that answers 200. Fixed
        // words and ids compete for the same place: GET /portals/team must reach getPortalInfo
        // with the subdomain team, although /portals/team/{teamId} is a route as well.
        EXPECT_EQ(reached_op, OperationName(row.id)) << what;
        // The record's order counts, not that of the path: /uploads/u1/items/i1 has to give "i1 |
        // u1".
        EXPECT_EQ(bound, p.reached) << what;
      } else {
        // A refused request must not get as far as a handler. Empty text proves it, as the name
        // was cleared just before the call.
        EXPECT_EQ(reached_op, "") << what << ": the handler ran";
        // A prefix is all that can be compared, because Parse ends in mid-sentence. Required gives
        // a closed object, so there the whole object has to match and only what follows it is left
        // open.
        EXPECT_THAT(w.body, ::testing::StartsWith(p.answer)) << what;
      }
    }
  }
}

}  // namespace
}  // namespace vusk::restapi::operations
