// Golden bodies of the records on the main road: what the agent reads from the backend and what
// it sends, byte for byte.

#include <gtest/gtest.h>

#include "client/records/error.h"
#include "client/records/files/file.h"
#include "client/records/files/finalize_package.h"
#include "client/records/files/request_blueprint.h"
#include "client/records/files/team_package.h"
#include "client/records/portals/link.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records::testing {
namespace {

// Reads a backend error, checks it and writes it back. The known keys come out in alphabetical
// order, so errors moves ahead of message although the answer has it last.
TEST(Golden, CloudError) {
  const char* answer =
      R"({"code":422,"message":"Validation failed","errors":[)"
      R"({"code":"too_long","type":"validation_failed","msg":"name is too long","field":"name","limit":255},)"
      R"({"type":"api_error","code":"package_not_finalized","details":{"b":[1,2.50],"a":"<x>"}}]})";
  CloudError e;
  // Decode gives null on success. ASSERT ends the test on a failure, so the fields below are read
  // only after a good decode.
  ASSERT_EQ(jsonmodel::Decode(answer, e), nullptr);
  EXPECT_EQ(e.Code, 422);
  EXPECT_EQ(e.Message, "Validation failed");
  // Has to hold before e.Errors[1] is dereferenced; with fewer entries the index would run past
  // the end.
  ASSERT_EQ(e.Errors.size(), 2u);
  EXPECT_EQ(e.Errors[1]->Code, "package_not_finalized");
  // The second entry has no msg. It reads as empty text, and the encoded entry leaves the key out.
  EXPECT_EQ(e.Errors[1]->Msg, "");
  EXPECT_EQ(e.Validate(), nullptr);
  // The entries' further keys follow their known keys, and their texts are escaped.
  EXPECT_EQ(
      jsonmodel::Encode(e).value,
      R"({"code":422,"errors":[)"
      R"({"code":"too_long","msg":"name is too long","type":"validation_failed","field":"name","limit":255},)"
      R"({"code":"package_not_finalized","type":"api_error","details":{"a":"\u003cx\u003e","b":[1,2.5]}}],)"
      R"("message":"Validation failed"})");
}

// The owner key matches no field of File: it is read without an error and lost on writing. The
// output order is that of the record, so completed comes first although the answer begins with id.
TEST(Golden, File) {
  const char* answer =
      R"({"id":"f1","name":"clip.mov","path":"Shoot/Day 1","size":1048576,"kind":"file",)"
      R"("last_modified":"2024-03-01T08:30:00.250123+01:00","manifest":"https://x/m?sig=a&b=c",)"
      R"("completed":true,"virus_detected":false,"owner":{"id":7}})";
  File f;
  ASSERT_EQ(jsonmodel::Decode(answer, f), nullptr);
  EXPECT_EQ(f.Name, "clip.mov");
  EXPECT_EQ(f.Size, 1048576);
  // The offset is in seconds, so +01:00 gives 3600. Writing keeps this offset instead of turning
  // the time into UTC, but cuts the fraction from .250123 to .250.
  EXPECT_EQ(f.LastModified.Offset(), 3600);
  // False is a set value and not the same as unset, which is why virus_detected still appears in
  // the body below.
  EXPECT_EQ(f.VirusDetected, false);
  EXPECT_EQ(f.Validate(), nullptr);
  // EncodeBody ends the text with a newline, which Encode does not, and leaves the & in the
  // manifest as it is.
  EXPECT_EQ(jsonmodel::EncodeBody(f).value,
            R"({"completed":true,"id":"f1","kind":"file","last_modified":"2024-03-01T08:30:00.250+01:00",)"
            R"("manifest":"https://x/m?sig=a&b=c","name":"clip.mov","path":"Shoot/Day 1","size":1048576,)"
            R"("virus_detected":false})"
            "\n");
}

// The empty body text is dropped on writing. Header names come out in byte order, so Content-Type
// stands before x-amz-acl because capitals sort ahead of small letters.
TEST(Golden, RequestBlueprint) {
  const char* answer =
      R"({"url":"https://bucket.example/obj?X-Sig=abc&X-Date=1","method":"PUT",)"
      R"("headers":{"x-amz-acl":"private","Content-Type":"application/octet-stream"},"body":""})";
  RequestBlueprint b;
  ASSERT_EQ(jsonmodel::Decode(answer, b), nullptr);
  EXPECT_EQ(b.Headers.at("Content-Type"), "application/octet-stream");
  EXPECT_EQ(b.Validate(), nullptr);
  EXPECT_EQ(jsonmodel::Encode(b).value,
            R"({"headers":{"Content-Type":"application/octet-stream","x-amz-acl":"private"},"method":"PUT",)"
            R"("url":"https://bucket.example/obj?X-Sig=abc&X-Date=1"})");
  EXPECT_EQ(b.MarshalBinary().value,
            R"({"headers":{"Content-Type":"application/octet-stream","x-amz-acl":"private"},"method":"PUT",)"
            R"("url":"https://bucket.example/obj?X-Sig=abc\u0026X-Date=1"})");
}

// The null among the progress channels has to come back as a null entry, and flags that were set
// to false, such as locked, have to be written and not dropped.
TEST(Golden, Link) {
  const char* answer =
      R"({"id":"l1","name":"Shoot","description":"Day <1>","package_id":"p1","package_token":"tok",)"
      R"("package_size":5000000,"package_contains_virus":false,"locked":false,"expiry":"2024-06-01T00:00:00Z",)"
      R"("created_at":"2024-05-01T10:20:30.123456Z","sender_email":"jo@example.com",)"
      R"("recipient_email":"ann@example.com","recipient_notified":"sent","unlimited_storage":true,)"
      R"("disable_download_to_cloud":false,"package_has_custom_metadata":true,)"
      R"("branding":{"logo_url":"https://x/logo.png","primary_color":"#123456"},)"
      R"("progress_channels":[{"provider":"pubnub","topic":"download","auth":{"channel_name":"c"}},null],)"
      R"("zip_progress_channel":{"type":"pubnub","auth":{"b":"2","a":"1"}}})";
  Link l;
  ASSERT_EQ(jsonmodel::Decode(answer, l), nullptr);
  EXPECT_EQ(l.PackageToken, "tok");
  EXPECT_EQ(l.PackageSize, 5000000);
  EXPECT_EQ(l.Locked, false);
  EXPECT_EQ(l.Validate(), nullptr);
  // Without an argument the record is not taken for an incoming request, so filled read-only
  // fields are no fault.
  EXPECT_EQ(l.ContextValidate(), nullptr);
  // The <1> in the description stays as it is here, unlike the text in the further keys of an
  // error entry, which is escaped.
  EXPECT_EQ(
      jsonmodel::Encode(l).value,
      R"({"branding":{"logo_url":"https://x/logo.png","primary_color":"#123456"},)"
      R"("created_at":"2024-05-01T10:20:30.123Z","description":"Day <1>","disable_download_to_cloud":false,)"
      R"("expiry":"2024-06-01T00:00:00.000Z","id":"l1","locked":false,"name":"Shoot",)"
      R"("package_contains_virus":false,"package_has_custom_metadata":true,"package_id":"p1",)"
      R"("package_size":5000000,"package_token":"tok",)"
      R"("progress_channels":[{"auth":{"channel_name":"c"},"provider":"pubnub","topic":"download"},null],)"
      R"("recipient_email":"ann@example.com","recipient_notified":"sent","sender_email":"jo@example.com",)"
      R"("unlimited_storage":true,"zip_progress_channel":{"auth":{"a":"1","b":"2"},"type":"pubnub"}})");
}

TEST(Golden, TeamPackage) {
  // The body that creates a team package, as the service layer fills it.
  TeamPackage body;
  body.Name = "Shoot";
  // Empty text counts as given. Without this line description would be unset, and Validate would
  // report it as required.
  body.Description = "";
  body.Recipients = {{"ann@example.com"}};
  body.AccessLimit = 5;
  body.Password = "pw";
  // Setting the flag to false puts it into the body. The record decoded further down never gets
  // this key and therefore leaves it out.
  body.UnlimitedStorage = false;
  // The last two arguments are nanoseconds and an offset in seconds: 500000000 is written as .500
  // and 2 * 3600 as +02:00.
  body.Expiry = base::Time::Date(2024, 5, 1, 12, 0, 0, 500000000, 2 * 3600);
  body.TeamspaceID = "ts1";
  body.Tag = TagPartial{.ID = "t1"};
  EXPECT_EQ(body.Validate(), nullptr);
  // Times that were not set still go out as year 1, and the missing channel list as null, while
  // unset texts such as id are left out.
  EXPECT_EQ(
      jsonmodel::EncodeBody(body).value,
      R"({"access_limit":5,"created_at":"0001-01-01T00:00:00.000Z","description":"",)"
      R"("expiry":"2024-05-01T12:00:00.500+02:00","extra_storage_updated_at":"0001-01-01T00:00:00.000Z",)"
      R"("name":"Shoot","password":"pw","progress_channels":null,"recipients":["ann@example.com"],)"
      R"("tag":{"id":"t1"},"teamspace_id":"ts1","unlimited_storage":false,)"
      R"("updated_at":"0001-01-01T00:00:00.000Z","usage_updated_at":"0001-01-01T00:00:00.000Z"})"
      "\n");

  // The answer: id, token, channels and the name as the backend keeps it.
  const char* answer =
      R"({"id":"p1","access_token":"tok","name":"Shoot 2","description":"","recipients":[],)"
      R"("state":"new","created_at":"2024-05-01T10:00:00.000+02:00","sender":"jo@example.com",)"
      R"("progress_channels":[{"provider":"pubnub","topic":"upload","auth":{"channel_name":"c",)"
      R"("auth_key":"a","publish_key":"p","subscribe_key":"s"}}],"contains_virus":false})";
  // A fresh record keeps values of the request from standing in for keys the answer lacks: expiry,
  // set above but absent from the answer, is written below as year 1.
  TeamPackage created;
  ASSERT_EQ(jsonmodel::Decode(answer, created), nullptr);
  EXPECT_EQ(created.ID, "p1");
  EXPECT_EQ(created.AccessToken, "tok");
  EXPECT_EQ(created.Name, "Shoot 2");
  // Dereferencing an optional without a value is undefined, so the test must end here if the list
  // was not read.
  ASSERT_TRUE(created.ProgressChannels.has_value());
  EXPECT_EQ((*created.ProgressChannels)[0]->Auth.at("subscribe_key"), "s");
  EXPECT_EQ(jsonmodel::Encode(created).value,
            R"({"access_token":"tok","contains_virus":false,"created_at":"2024-05-01T10:00:00.000+02:00",)"
            R"("description":"","expiry":"0001-01-01T00:00:00.000Z",)"
            R"("extra_storage_updated_at":"0001-01-01T00:00:00.000Z","id":"p1","name":"Shoot 2",)"
            R"("progress_channels":[{"auth":{"auth_key":"a","channel_name":"c","publish_key":"p",)"
            R"("subscribe_key":"s"},"provider":"pubnub","topic":"upload"}],"recipients":[],)"
            R"("sender":"jo@example.com","state":"new","updated_at":"0001-01-01T00:00:00.000Z",)"
            R"("usage_updated_at":"0001-01-01T00:00:00.000Z"})");
}

TEST(Golden, FinalizePackage) {
  FinalizePackage body;
  // The two upload figures stay 0 and are therefore missing from the body.
  body.EmptyDirectories = {{PackageDirectory{
      .LastModified = base::Time::Date(2024, 1, 2, 3, 4, 5, 0, 0), .Name = "Day 1", .Path = "Shoot/Day 1"}}};
  EXPECT_EQ(body.Validate(), nullptr);
  EXPECT_EQ(jsonmodel::EncodeBody(body).value,
            R"({"empty_directories":[{"last_modified":"2024-01-02T03:04:05.000Z","name":"Day 1",)"
            R"("path":"Shoot/Day 1"}]})"
            "\n");
  FinalizePackage none;
  // Makes the list present but empty, which is written as []. The default record below has no list
  // at all and gives null.
  none.EmptyDirectories.emplace();
  EXPECT_EQ(jsonmodel::EncodeBody(none).value, "{\"empty_directories\":[]}\n");
  EXPECT_EQ(jsonmodel::EncodeBody(FinalizePackage{}).value, "{\"empty_directories\":null}\n");
}

}  // namespace
}  // namespace vusk::client::records::testing
