// The particular rules of the backend records: what they write back, what their checks report.

#include <gtest/gtest.h>

#include "client/records/error.h"
#include "client/records/files/batch_download_files.h"
#include "client/records/files/file.h"
#include "client/records/files/file_in_batch.h"
#include "client/records/files/file_in_batch_finalize.h"
#include "client/records/files/file_in_batch_response.h"
#include "client/records/files/finalize_package.h"
#include "client/records/files/full_package.h"
#include "client/records/files/package.h"
#include "client/records/files/package_zip_attributes.h"
#include "client/records/files/sent_package.h"
#include "client/records/files/team_package.h"
#include "client/records/files/transfer_details.h"
#include "client/records/files/transfer_file.h"
#include "client/records/files/transfer_to_storage.h"
#include "client/records/portals/archive_package_criteria.h"
#include "client/records/portals/archived_package.h"
#include "client/records/portals/inbox_package.h"
#include "client/records/portals/link.h"
#include "client/records/portals/package_contents_config.h"
#include "client/records/portals/package_link.h"
#include "client/records/portals/paged_inbox_packages.h"
#include "client/records/portals/paged_portal_packages.h"
#include "client/records/portals/portal_package.h"
#include "client/records/portals/update_package_link.h"
#include "test/records.h"

namespace vusk::client::records::testing {
namespace {

using test::Check;
using test::Messages;
using test::RoundTrip;
using test::Strings;

using test::kZeroTime;

// Builds the JSON members for times that were not set, each with a comma in front so that the
// result can follow other members. Zeros({"a", "b"}) gives ,"a":"T","b":"T", where T stands for
// kZeroTime. Where the members open an object, the caller cuts the first comma off with substr(1).
// That needs at least one key: for an empty list the result is empty text, and substr(1) on it
// throws.
std::string Zeros(std::initializer_list<const char*> keys) {
  std::string out;
  for (const char* k : keys) out += std::string(",\"") + k + "\":\"" + kZeroTime + "\"";
  return out;
}

// Sends each input through a decode and an encode of one record type and compares the resulting
// text exactly, key order included. A decode that fails shows up as the text FAIL, so inputs with
// a wrong JSON type or a bad date-time are rows like the others. These rows run no checks on the
// content: an empty upload type, refused in SchemaChecks, is written back here.
TEST(Models, WrittenBack) {
  struct Case {
    const char* name;
    // Every instantiation of RoundTrip has this same signature, which lets records of different
    // types share a single table.
    std::string (*round_trip)(std::string_view);
    const char* in;
    // Owns its text because many rows join theirs from kZeroTime at run time. A plain pointer into
    // such a joined string would dangle once the table is built.
    std::string want;
  };
  // A key that comes back as null belongs to a field written even when absent; one that vanishes
  // is dropped when empty or 0, so total_updated 0 gives {} and 3 stays. Empty input reads like an
  // empty object. Further numbers pass through a double: 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so it returns as 9007199254740992. An entry keyed Code fills code and also
  // keeps Code as a further key, since only the exact spelling is left out of those.
  const Case cases[] = {
      {"error with code and message only", RoundTrip<CloudError>, R"({"code":404,"message":"not found"})",
       R"({"code":404,"message":"not found"})"},
      {"empty error body", RoundTrip<CloudError>, "", R"({"code":null,"message":null})"},
      {"error entry with further keys", RoundTrip<CloudErrorItem>,
       R"({"code":"x","type":"api_error","field":"name","count":3})",
       R"({"code":"x","type":"api_error","count":3,"field":"name"})"},
      {"error entry with only a code", RoundTrip<CloudErrorItem>, R"({"code":"x"})",
       R"({"code":"x","type":null})"},
      {"error entry keyed in capitals", RoundTrip<CloudErrorItem>, R"({"Code":"y","type":"api_error"})",
       R"({"code":"y","type":"api_error","Code":"y"})"},
      {"further numbers as doubles", RoundTrip<CloudErrorItem>,
       R"({"code":"x","a":1.50,"b":9007199254740993})",
       R"({"code":"x","type":null,"a":1.5,"b":9007199254740992})"},
      {"error entry with a number as code", RoundTrip<CloudError>, R"({"errors":[{"code":1}]})", "FAIL"},
      {"errors not a list", RoundTrip<CloudError>, R"({"errors":{}})", "FAIL"},
      {"error body not JSON", RoundTrip<CloudError>, "<html>", "FAIL"},
      {"file batch entry with name and size", RoundTrip<FileInBatch>, R"({"name":"n","size":5})",
       std::string(R"({"last_modified":")") + kZeroTime + R"(","name":"n","size":5})"},
      {"file batch entry with an empty upload type", RoundTrip<FileInBatch>, R"({"upload_type":""})",
       std::string(R"({"last_modified":")") + kZeroTime + R"(","name":null,"size":null,"upload_type":""})"},
      {"finalize entry without chunk extras, empty file extras", RoundTrip<FileInBatchFinalize>,
       R"({"file_extras":{},"id":"f"})", R"({"chunk_extras":null,"id":"f","size":null})"},
      {"zip attributes with an empty type", RoundTrip<PackageZipAttributes>, R"({"type":""})", "{}"},
      {"blueprint without headers", RoundTrip<RequestBlueprint>, R"({"url":"u"})", R"({"url":"u"})"},
      {"batch without records", RoundTrip<BatchDownloadFiles>, "{}", R"({"records":null})"},
      {"batch with null records", RoundTrip<BatchDownloadFiles>, R"({"records":null})",
       R"({"records":null})"},
      {"empty batch body", RoundTrip<BatchDownloadFiles>, "", R"({"records":null})"},
      {"link without branding", RoundTrip<Link>, "{}",
       std::string(R"({"created_at":")") + kZeroTime + R"(","expiry":")" + kZeroTime +
           R"(","progress_channels":null})"},
      {"package link without formats", RoundTrip<PackageLink>, R"({"access_limit":0})",
       std::string(R"({"accessed_at":")") + kZeroTime + R"(","created_at":")" + kZeroTime +
           R"(","expiry":")" + kZeroTime +
           R"(","selected_package_content_formats":null,"usage_updated_at":")" + kZeroTime + "\"}"},
      {"package link with empty formats", RoundTrip<PackageLink>,
       R"({"selected_package_content_formats":[]})",
       std::string(R"({"accessed_at":")") + kZeroTime + R"(","created_at":")" + kZeroTime +
           R"(","expiry":")" + kZeroTime + R"(","selected_package_content_formats":[],"usage_updated_at":")" +
           kZeroTime + "\"}"},
      {"update link without expiry and password", RoundTrip<UpdatePackageLink>, "{}",
       R"({"expiry":null,"password":null})"},
      {"package with nothing set", RoundTrip<Package>, "{}",
       "{" + Zeros({"created_at", "expiry", "extra_storage_updated_at"}).substr(1) +
           R"(,"progress_channels":null)" + Zeros({"updated_at", "usage_updated_at"}) + "}"},
      {"package with unlimited storage false", RoundTrip<Package>, R"({"unlimited_storage":false})",
       "{" + Zeros({"created_at", "expiry", "extra_storage_updated_at"}).substr(1) +
           R"(,"progress_channels":null,"unlimited_storage":false)" +
           Zeros({"updated_at", "usage_updated_at"}) + "}"},
      {"full package read as a package loses its own keys", RoundTrip<Package>,
       R"({"extra_storage_days":3,"teamspace":{"id":"t"},"state":"new"})",
       "{" + Zeros({"created_at", "expiry", "extra_storage_updated_at"}).substr(1) +
           R"(,"progress_channels":null,"state":"new")" + Zeros({"updated_at", "usage_updated_at"}) + "}"},
      {"sent package without links", RoundTrip<SentPackage>, R"({"name":"n"})",
       "{" + Zeros({"created_at", "expiry", "extra_storage_updated_at"}).substr(1) +
           R"(,"links":null,"name":"n","progress_channels":null)" +
           Zeros({"updated_at", "usage_updated_at"}) + "}"},
      {"sent package with empty links", RoundTrip<SentPackage>, R"({"links":[]})",
       "{" + Zeros({"created_at", "expiry", "extra_storage_updated_at"}).substr(1) +
           R"(,"links":[],"progress_channels":null)" + Zeros({"updated_at", "usage_updated_at"}) + "}"},
      {"archive criteria with only a start", RoundTrip<ArchivePackageCriteria>,
       R"({"expiry_start":"2024-01-01T00:00:00Z"})",
       R"({"expiry_end":null,"expiry_start":"2024-01-01T00:00:00.000Z"})"},
      {"archived count 0", RoundTrip<ArchivedPackage>, R"({"total_updated":0})", "{}"},
      {"archived count 3", RoundTrip<ArchivedPackage>, R"({"total_updated":3})", R"({"total_updated":3})"},
      {"page with empty records", RoundTrip<PagedPortalPackages>, R"({"metadata":{"total":0},"records":[]})",
       R"({"metadata":{},"records":[]})"},
      {"page from an empty object", RoundTrip<PagedPortalPackages>, "{}", R"({"records":null})"},
      {"inbox record with contains_virus false, tag empty", RoundTrip<PagedInboxPackages>,
       R"({"records":[{"contains_virus":false,"tag":{}},null]})",
       std::string(R"({"records":[{"contains_virus":false)") +
           Zeros({"created_at", "expiry", "extra_storage_updated_at"}) + R"(,"recipients":null,"tag":{})" +
           Zeros({"updated_at", "usage_updated_at"}) + "},null]}"},
      {"transfer without files and directories", RoundTrip<TransferToStorage>, "{}",
       R"({"files":null,"source_directory_ids":null})"},
      {"transfer with empty lists", RoundTrip<TransferToStorage>, R"({"files":[],"source_directory_ids":[]})",
       R"({"files":[],"source_directory_ids":[]})"},
      {"transfer details with retriable false", RoundTrip<TransferDetails>, R"({"retriable":false})",
       "{" + Zeros({"created_at"}).substr(1) + R"(,"retriable":false)" + Zeros({"updated_at"}) + "}"},
      {"transfer details without retriable", RoundTrip<TransferDetails>, "{}",
       "{" + Zeros({"created_at"}).substr(1) + Zeros({"updated_at"}) + "}"},
      {"bad date-time in a package's link", RoundTrip<SentPackage>, R"({"links":[{"expiry":"soon"}]})",
       "FAIL"},
      {"text in size", RoundTrip<Package>, R"({"size":"1"})", "FAIL"},
      {"object in name", RoundTrip<Package>, R"({"name":{}})", "FAIL"},
  };
  // The name of the row is added to a failure, as the source position is the same for all of them.
  // EXPECT lets the loop go on, so one run shows each row that fails.
  for (const Case& c : cases) {
    EXPECT_EQ(c.round_trip(c.in), c.want) << c.name;
  }
}

// Decodes each input, runs the checks of its record and compares the list of messages. An empty
// list means that the record passes. Faults of separate fields are all reported, in alphabetical
// key order: an empty team package gives description, name and recipients. Whether an empty value
// is checked depends on the field: an empty blueprint method or package sender counts as absent
// and passes, while an empty upload type or portal sender is held against its rule and fails.
TEST(Models, SchemaChecks) {
  struct Case {
    const char* name;
    Strings (*check)(std::string_view);
    // A string and not a pointer, unlike in the table above, because some rows splice in the long
    // names built below.
    std::string in;
    // The order matters: messages are compared position by position with what the check returns.
    Strings want;
  };
  // One character more than the 255 that a package name may have, so this is the shortest name to
  // fail.
  const std::string long_name(256, 'n');
  std::string wide_name;  // 255 characters of two bytes each
  // The two bytes form one character in UTF-8, so the finished name has 255 characters in 510
  // bytes. It is expected to pass, which shows that the limit counts characters; a count of bytes
  // would refuse it.
  for (int i = 0; i < 255; ++i) wide_name += "\xc3\xa9";
  // A list check stops at the first entry that fails but reports all that is wrong with it: for
  // links holding null, a bad link and another bad link, both messages name links.1 and none names
  // links.2. Null entries are passed over yet keep their place in the numbering. Access limits
  // differ by record: a package link refuses -1 and 70000 but takes 0 as absent, a team package
  // accepts -5 but not 65536, and a portal package accepts 70000. Error entries are duplicates
  // only if their further keys agree too.
  const Case cases[] = {
      {"duplicate error entries",
       Check<CloudError>,
       R"({"code":1,"message":"m","errors":[{"code":"a","type":"api_error"},{"code":"a","type":"api_error"}]})",
       {"errors in body shouldn't contain duplicates"}},
      {"error entry of an unknown type",
       Check<CloudError>,
       R"({"code":1,"message":"m","errors":[{"code":"a","type":"other"}]})",
       {"errors.0.type in body should be one of [validation_failed api_error]"}},
      {"entries alike but for a further key",
       Check<CloudError>,
       R"({"code":1,"message":"m","errors":[{"code":"a","type":"api_error"},{"code":"a","type":"api_error","x":1}]})",
       {}},
      {"file without name", Check<File>, R"({"id":"f"})", {"name in body is required"}},
      {"file kind in capitals",
       Check<File>,
       R"({"name":"n","kind":"ZIP_MAC"})",
       {"kind in body should be one of [file directory zip_mac zip_windows manifest metadata "
        "package_contents]"}},
      {"batch entry with an empty upload type",
       Check<FileInBatch>,
       R"({"name":"n","size":1,"upload_type":""})",
       {"upload_type in body should be one of [single multipart]"}},
      {"batch entry without upload type", Check<FileInBatch>, R"({"name":"n","size":1})", {}},
      {"batch answer whose file lacks size",
       Check<FileInBatchResponse>,
       R"({"file":{"name":"n"}})",
       {"file.size in body is required"}},
      {"zip attributes with an empty type", Check<PackageZipAttributes>, R"({"type":""})", {}},
      {"blueprint method in lower case",
       Check<RequestBlueprint>,
       R"({"method":"get"})",
       {"method in body should be one of [GET POST PUT DELETE PATCH]"}},
      {"blueprint with an empty method", Check<RequestBlueprint>, R"({"method":""})", {}},
      {"second batch record with HEAD",
       Check<BatchDownloadFiles>,
       R"({"records":[{"method":"GET"},{"method":"HEAD"},{"method":"x"}]})",
       {"records.1.method in body should be one of [GET POST PUT DELETE PATCH]"}},
      {"link with a bad recipient",
       Check<Link>,
       R"({"recipient_email":"nobody"})",
       {R"(recipient_email in body must be of type email: "nobody")"}},
      {"package link access limit 0", Check<PackageLink>, R"({"access_limit":0})", {}},
      {"package link access limit 70000",
       Check<PackageLink>,
       R"({"access_limit":70000})",
       {"access_limit in body should be less than or equal to 65535"}},
      {"package link access limit -1",
       Check<PackageLink>,
       R"({"access_limit":-1})",
       {"access_limit in body should be greater than or equal to 1"}},
      {"package link format XML",
       Check<PackageLink>,
       R"({"selected_package_content_formats":["text","XML"]})",
       {"selected_package_content_formats.1 in body should be one of [text csv json]"}},
      {"update link without expiry and password",
       Check<UpdatePackageLink>,
       "{}",
       {"expiry in body is required", "password in body is required"}},
      {"package access limits",
       Check<Package>,
       R"({"access_limit":65536})",
       {"access_limit in body should be less than or equal to 65535"}},
      {"package name of 255 wide characters", Check<Package>, R"({"name":")" + wide_name + "\"}", {}},
      {"package name of 256 characters",
       Check<Package>,
       R"({"name":")" + long_name + "\"}",
       {"name in body should be at most 255 chars long"}},
      {"package with an empty sender", Check<Package>, R"({"sender":""})", {}},
      {"package with a bad sender",
       Check<Package>,
       R"({"sender":"jo"})",
       {R"(sender in body must be of type email: "jo")"}},
      {"package contents from an empty object",
       Check<PackageContentsConfig>,
       "{}",
       {"combine_file_name_sequences in body is required", "enabled in body is required",
        "file_formats in body is required"}},
      {"package contents all false and empty",
       Check<PackageContentsConfig>,
       R"({"enabled":false,"combine_file_name_sequences":false,"file_formats":[]})",
       {}},
      {"package contents in capitals inside a package",
       Check<Package>,
       R"({"package_contents":{"enabled":true,"combine_file_name_sequences":true,"file_formats":["TEXT"]}})",
       {"package_contents.file_formats.0 in body should be one of [text csv json]"}},
      {"full package limits",
       Check<FullPackage>,
       R"({"access_limit":-1})",
       {"access_limit in body should be greater than or equal to 1"}},
      {"team package with nothing set",
       Check<TeamPackage>,
       "{}",
       {"description in body is required", "name in body is required", "recipients in body is required"}},
      {"team package with empty texts and list",
       Check<TeamPackage>,
       R"({"name":"","description":"","recipients":[]})",
       {}},
      {"team package recipients",
       Check<TeamPackage>,
       R"({"name":"","description":"","recipients":["a@b.c","x","y"]})",
       {R"(recipients.1 in body must be of type email: "x")"}},
      {"team package access limit -5",
       Check<TeamPackage>,
       R"({"name":"","description":"","recipients":[],"access_limit":-5})",
       {}},
      {"team package access limit 65536",
       Check<TeamPackage>,
       R"({"name":"","description":"","recipients":[],"access_limit":65536})",
       {"access_limit in body should be less than or equal to 65535"}},
      {"portal package access limit 70000", Check<PortalPackage>, R"({"access_limit":70000})", {}},
      {"finalize with a nameless third directory",
       Check<FinalizePackage>,
       R"({"empty_directories":[{"name":"a","path":"a"},null,{"path":"c"},{}]})",
       {"empty_directories.2.name in body is required"}},
      {"finalize without a list", Check<FinalizePackage>, "{}", {}},
      {"sent package with odd limits and name",
       Check<SentPackage>,
       R"({"access_limit":100000,"name":")" + std::string(300, 'n') + "\"}",
       {}},
      {"sent package whose second link fails",
       Check<SentPackage>,
       R"({"links":[null,{"access_limit":-1,"email":"x"},{"access_limit":-1}]})",
       {"links.1.access_limit in body should be greater than or equal to 1",
        R"(links.1.email in body must be of type email: "x")"}},
      {"inbox package without recipients", Check<InboxPackage>, "{}", {}},
      {"inbox package recipients",
       Check<InboxPackage>,
       R"({"recipients":["a@b.c","x"]})",
       {R"(recipients.1 in body must be of type email: "x")"}},
      {"inbox package with a bad sender",
       Check<InboxPackage>,
       R"({"sender":"x"})",
       {R"(sender in body must be of type email: "x")"}},
      {"archive criteria with only a start",
       Check<ArchivePackageCriteria>,
       R"({"expiry_start":"2024-01-01T00:00:00Z"})",
       {"expiry_end in body is required"}},
      {"archive criteria with nothing",
       Check<ArchivePackageCriteria>,
       "{}",
       {"expiry_end in body is required", "expiry_start in body is required"}},
      {"portal listing whose fourth record lacks a sender",
       Check<PagedPortalPackages>,
       R"({"records":[{"name":"a","description":"","sender":"a@b.c"},null,)"
       R"({"name":"a","description":"","sender":"a@b.c"},{"name":"a","description":""},{}]})",
       {"records.3.sender in body is required"}},
      {"the same record in an inbox listing",
       Check<PagedInboxPackages>,
       R"({"records":[{"name":"a","description":""}]})",
       {}},
      {"portal record with an empty sender",
       Check<PagedPortalPackages>,
       R"({"records":[{"name":"a","description":"","sender":""}]})",
       {R"(records.0.sender in body must be of type email: "")"}},
      {"transfer direction", Check<TransferToStorage>, R"({"direction":"cloud_to_vusk"})", {}},
      {"transfer direction in capitals",
       Check<TransferToStorage>,
       R"({"direction":"Cloud_to_vusk"})",
       {"direction in body should be one of [cloud_to_vusk vusk_to_cloud]"}},
      {"transfer details direction",
       Check<TransferDetails>,
       R"({"direction":"up"})",
       {"direction in body should be one of [vusk_to_cloud cloud_to_vusk]"}},
      {"transfer whose second file has no id",
       Check<TransferToStorage>,
       R"({"files":[{"id":"a"},{"kind":"file"},{}]})",
       {"files.1.id in body is required"}},
      {"transfer file of kind metadata",
       Check<TransferFile>,
       R"({"id":"a","kind":"metadata"})",
       {"kind in body should be one of [file directory]"}},
  };
  // Whole lists are compared, so a row fails on one message too many just as it does on one too
  // few. That is how the rows with several bad entries prove that the check stopped early.
  for (const Case& c : cases) {
    EXPECT_EQ(c.check(c.in), c.want) << c.name;
  }
}

// Runs the same link through the read-only check with and without the request mark, then shows
// that the mark on a field does not affect its encoding. The second half follows the check into a
// list of nested records.
TEST(Models, ReadOnlyChecks) {
  // A portal download automation sends a link with its read-only access count; only an incoming
  // request would flag it.
  PackageLink link;
  link.AccessCount = 10;
  link.Password = "00000000-0000-4000-8000-000000000000";
  // The default context is not a request, so the filled access count passes. Code that sends
  // records can call this without clearing their read-only fields first.
  EXPECT_EQ(link.ContextValidate(), nullptr);
  // With request set, the same value is a fault. The password is filled as well but not reported,
  // since only fields marked read-only are looked at.
  EXPECT_EQ(Messages(link.ContextValidate(jsonmodel::CheckContext{.request = true})),
            Strings{"access_count in body is readOnly"});
  // The read-only count is still written. The password goes out as given, the formats that were
  // not set go out as null, and the four times as year 1, while other unset fields, such as the
  // email, leave no key behind.
  EXPECT_EQ(
      jsonmodel::EncodeBody(link).value,
      std::string(R"({"access_count":10,"accessed_at":")") + kZeroTime + R"(","created_at":")" + kZeroTime +
          R"(","expiry":")" + kZeroTime +
          R"(","password":"00000000-0000-4000-8000-000000000000","selected_package_content_formats":null,)"
          R"("usage_updated_at":")" +
          kZeroTime + "\"}\n");

  // Filled by decoding, so that it holds a null link ahead of a real one and a channel list that
  // is present but has no entries.
  SentPackage sent;
  ASSERT_EQ(jsonmodel::Decode(R"({"id":"p","links":[null,{"id":"l"}],"progress_channels":[]})", sent),
            nullptr);
  // One call returns all three faults, in key order. The check goes down into the links, passes
  // over the null and still counts it, so the real link is number 1. The channel list is reported
  // although it is empty, because being present is enough. The parentheses around Strings are
  // needed: the preprocessor does not treat braces as grouping and would split the macro's
  // arguments at the commas inside them.
  EXPECT_EQ(Messages(sent.ContextValidate(jsonmodel::CheckContext{.request = true})),
            (Strings{"id in body is readOnly", "links.1.id in body is readOnly",
                     "progress_channels in body is readOnly"}));
  Link fresh;
  // A record with nothing filled in passes even as a request: the rule is against sending
  // read-only fields, and leaving them out is fine.
  EXPECT_EQ(fresh.ContextValidate(jsonmodel::CheckContext{.request = true}), nullptr);
}

// Covers both sides of the further keys of an error entry: keys without a member of their own are
// collected in a map, and an entry made of known keys alone leaves that map empty.
TEST(Models, ErrorEntriesKeepUnknownKeys) {
  CloudErrorItem item;
  ASSERT_EQ(jsonmodel::Decode(R"({"code":"x","type":"api_error","field":"name","count":3})", item), nullptr);
  EXPECT_EQ(item.Code, "x");
  // A missing msg is no decode error; the member just stays empty.
  EXPECT_EQ(item.Msg, "");
  // The input has four keys. code and type go to their members, which leaves field and count for
  // the map. If known keys were collected too, they would be written twice on encoding.
  ASSERT_EQ(item.ErrorErrorsItems0AdditionalProperties.size(), 2u);
  // Text gives the value as JSON, not as plain text, so the quotes belong to it: the result has
  // six characters, not four. Code that wants the bare word has to decode it first.
  EXPECT_EQ(item.ErrorErrorsItems0AdditionalProperties["field"].Text(), R"("name")");
  // A new record is used here, so entries collected from the first input cannot reach the check
  // for an empty map.
  CloudErrorItem plain;
  ASSERT_EQ(jsonmodel::Decode(R"({"code":"x","msg":"m","type":"api_error"})", plain), nullptr);
  // msg is present this time and still not collected, so all three keys of this input count as
  // known.
  EXPECT_TRUE(plain.ErrorErrorsItems0AdditionalProperties.empty());
}

}  // namespace
}  // namespace vusk::client::records::testing
