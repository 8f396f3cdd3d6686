// The responders of every operation as the member tables name them, and what each shape of
// answer puts on the wire.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "pkg/jsonmodel/fields.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// Turns a payload type into the text the table expects. This general form serves jsonmodel::Any
// and types with a static Info(); optionals and lists of optionals are peeled off by the
// specializations below. Lists without brackets in the table, such as PortalInfos, come through
// here under their own name.
template <class T>
struct PayloadName {
  static std::string Get() {
    if constexpr (std::is_same_v<T, jsonmodel::Any>) {
      return "any";
    } else {
      return std::string(T::Info().name);
    }
  }
};
// Strips the optional that record, list and map payloads are wrapped in, then starts over on the
// inner type: std::optional<models::LinkInfo> gives "LinkInfo".
template <class T>
struct PayloadName<std::optional<T>> {
  static std::string Get() { return PayloadName<T>::Get(); }
};
// Puts brackets round the element's name. The Teams payload loses its outer optional first, then
// matches here, and its element type gives "UserTeam", so the result is "[UserTeam]".
template <class T>
struct PayloadName<std::vector<std::optional<T>>> {
  static std::string Get() { return "[" + PayloadName<T>::Get() + "]"; }
};

// Has no body, so naming a responder that is neither a PayloadResponder nor a DefaultResponder,
// such as TextResponder, stops the build instead of giving a wrong text.
template <class R>
struct Shape;
// Reads the status and payload out of the template arguments, so no responder is built.
// GetUploadLinkRequestProcessed is a PayloadResponder of 203 with an optional LinkInfo and yields
// "203 LinkInfo".
template <int S, class P>
struct Shape<PayloadResponder<S, P>> {
  static std::string Get() { return fmt::format("{} {}", S, PayloadName<P>::Get()); }
};
// A failure's status is chosen at run time and is not part of the type, so the text has the word
// default where the others have a number.
template <>
struct Shape<DefaultResponder> {
  static std::string Get() { return "default Error"; }
};

// Each responder a member table names, with its status and payload. A responder missing from the
// code fails to compile here; one the tables do not name is left out of the headers.
#define OK(Op, Payload) \
  { #Op "OK", Shape < Op##OK> ::Get(), "200 " Payload }
// The operation name is pasted to the alias and also quoted: DEF(Teams) becomes { "TeamsDefault",
// Shape<TeamsDefault>::Get(), "default Error" }.
#define DEF(Op) \
  { #Op "Default", Shape < Op##Default> ::Get(), "default Error" }
#define PROCESSED(Op, Payload) \
  { #Op "RequestProcessed", Shape < Op##RequestProcessed> ::Get(), "203 " Payload }
// Payload must be a string literal here, since it is joined to the status text by placing the two
// side by side: "403 " "X" becomes "403 X".
#define FORBIDDEN(Op, Payload) \
  { #Op "Forbidden", Shape < Op##Forbidden> ::Get(), "403 " Payload }

// Checks types, not traffic: an alias that does not exist breaks the build, and one with the wrong
// status or payload type fails the comparison. A new alias is covered once it has a row of its
// own.
TEST(Responders, AreTheOnesTheTablesName) {
  struct Entry {
    std::string name, shape, want;
  };
  // Some operations are listed with a single answer: DeleteUploads has no Default row here, and
  // SetDiskWriteModes has no OK row.
  const std::vector<Entry> entries = {
      // Uploads.
      OK(AddFilesToUpload, "OK"),
      DEF(AddFilesToUpload),
      OK(CreatePortalUpload, "CreateUploadResp"),
      DEF(CreatePortalUpload),
      OK(CreateTeamUpload, "CreateUploadResp"),
      DEF(CreateTeamUpload),
      OK(CreateUploadLink, "LinkInfo"),
      DEF(CreateUploadLink),
      OK(DeleteUpload, "OK"),
      DEF(DeleteUpload),
      OK(DeleteUploads, "OK"),
      OK(FinalizeUpload, "OK"),
      DEF(FinalizeUpload),
      OK(GetUploadItemStatus, "TransferItem"),
      DEF(GetUploadItemStatus),
      OK(GetUploadLink, "LinkInfo"),
      PROCESSED(GetUploadLink, "LinkInfo"),
      DEF(GetUploadLink),
      OK(GetUploadStatus, "UploadStatus"),
      DEF(GetUploadStatus),
      OK(GetUploads, "UploadsResp"),
      // Downloads.
      OK(CreateDownload, "CreateDownloadResp"),
      PROCESSED(CreateDownload, "PartialPackageInfo"),
      FORBIDDEN(CreateDownload, "CreateDownloadMalwareFailureResp"),
      DEF(CreateDownload),
      OK(DeleteDownload, "OK"),
      DEF(DeleteDownload),
      OK(DeleteDownloads, "OK"),
      DEF(DeleteDownloads),
      OK(GetDownloadItemStatus, "TransferItem"),
      DEF(GetDownloadItemStatus),
      OK(GetDownloadStatus, "DownloadStatus"),
      DEF(GetDownloadStatus),
      OK(GetDownloads, "DownloadsResp"),
      // Transfer lists.
      OK(GetTransfers, "PaginatedTransfersResp"),
      DEF(GetTransfers),
      OK(GetTransfersSummary, "TransfersSummary"),
      DEF(GetTransfersSummary),
      OK(GetTransferRefcount, "TransferRefcount"),
      // Settings, read.
      OK(GetDiskJobCountStatus, "any"),
      OK(GetDiskWriteModes, "DiskWriteModesStatus"),
      OK(GetDownloadRateLimits, "RateLimitsResp"),
      OK(GetUploadRateLimits, "RateLimitsResp"),
      OK(GetFifoModeStatus, "FifoModeStatus"),
      OK(GetGlobalDownloadRateLimit, "RateLimitResp"),
      DEF(GetGlobalDownloadRateLimit),
      OK(GetGlobalUploadRateLimit, "RateLimitResp"),
      DEF(GetGlobalUploadRateLimit),
      OK(GetInterfaceDownloadRateLimit, "RateLimitResp"),
      DEF(GetInterfaceDownloadRateLimit),
      OK(GetInterfaceUploadRateLimit, "RateLimitResp"),
      DEF(GetInterfaceUploadRateLimit),
      OK(GetMulticonnectEnabled, "EnabledStatus"),
      OK(GetMulticonnectStatus, "MulipathStatus"),
      OK(GetWorkerCount, "WorkerCountResp"),
      // System.
      OK(About, "SystemInfo"),
      OK(Health, "OK"),
      OK(PackageInfo, "PackageInfo"),
      PROCESSED(PackageInfo, "PartialPackageInfo"),
      DEF(PackageInfo),
      OK(Shutdown, "OK"),
      OK(TestDiskReadWrite, "DiskReadWriteTestResponse"),
      DEF(TestDiskReadWrite),
      OK(VersionCheck, "VersionCheckInfo"),
      DEF(VersionCheck),
      // Transfer ordering, pause and resume.
      OK(SetUploadPriority, "OK"),
      DEF(SetUploadPriority),
      OK(SetUploadFifoRank, "OK"),
      OK(SetDownloadPriority, "OK"),
      DEF(SetDownloadPriority),
      OK(SetDownloadFifoRank, "OK"),
      OK(PauseDownload, "OK"),
      DEF(PauseDownload),
      OK(ResumeDownload, "OK"),
      DEF(ResumeDownload),
      OK(PauseUpload, "OK"),
      DEF(PauseUpload),
      OK(ResumeUpload, "OK"),
      DEF(ResumeUpload),
      OK(PauseDownloads, "OK"),
      OK(ResumeDownloads, "OK"),
      OK(PauseUploads, "OK"),
      OK(ResumeUploads, "OK"),
      // Settings, written.
      DEF(SetGlobalDownloadRateLimit),
      DEF(SetGlobalUploadRateLimit),
      OK(SetInterfaceDownloadRateLimit, "OK"),
      DEF(SetInterfaceDownloadRateLimit),
      OK(SetInterfaceUploadRateLimit, "OK"),
      DEF(SetInterfaceUploadRateLimit),
      OK(SetFifoModeStatus, "FifoModeStatus"),
      DEF(SetFifoModeStatus),
      OK(SetMulticonnectEnabled, "EnabledStatus"),
      DEF(SetMulticonnectEnabled),
      OK(SetMulticonnectIfaceEnabled, "OK"),
      DEF(SetMulticonnectIfaceEnabled),
      OK(SetWorkerCount, "WorkerCountResp"),
      DEF(SetWorkerCount),
      DEF(SetDiskWriteModes),
      OK(RecalibrateAutomaticDiskWriteModes, "OK"),
      // Account.
      OK(GetLogin, "UserInfo"),
      DEF(GetLogin),
      OK(LoginCredentials, "UserInfo"),
      DEF(LoginCredentials),
      OK(LoginAuth0, "UserInfo"),
      DEF(LoginAuth0),
      OK(LoginGoogle, "UserInfo"),
      DEF(LoginGoogle),
      OK(LoginPartner, "UserInfo"),
      DEF(LoginPartner),
      OK(LoginWithUserToken, "UserInfo"),
      DEF(LoginWithUserToken),
      OK(Logout, "OK"),
      DEF(Logout),
      OK(ResendConfirmationEmail, "OK"),
      DEF(ResendConfirmationEmail),
      OK(ResetPassword, "OK"),
      DEF(ResetPassword),
      OK(SignupCredentials, "UserCreatedOK"),
      DEF(SignupCredentials),
      OK(SignupAuth0, "UserCreatedOK"),
      DEF(SignupAuth0),
      OK(SignupGoogle, "UserCreatedOK"),
      DEF(SignupGoogle),
      OK(Validation, "ValidationConfig"),
      DEF(Validation),
      OK(GetContacts, "Contacts"),
      DEF(GetContacts),
      // Teams and portals.
      OK(Teams, "[UserTeam]"),
      DEF(Teams),
      OK(Tags, "[Tag]"),
      DEF(Tags),
      OK(GetTeamCredits, "TeamCreditsResponse"),
      DEF(GetTeamCredits),
      OK(GetTeamCreditTiers, "[TeamCreditTier]"),
      DEF(GetTeamCreditTiers),
      OK(GetTeamLimits, "TeamLimit"),
      DEF(GetTeamLimits),
      OK(GetTeamMembers, "[TeamMember]"),
      DEF(GetTeamMembers),
      OK(GetTeamSubscription, "TeamSubscription"),
      DEF(GetTeamSubscription),
      OK(GetTeamspaces, "[Teamspace]"),
      DEF(GetTeamspaces),
      OK(GetTeamPortals, "PortalInfos"),
      DEF(GetTeamPortals),
      OK(GetPortalInfo, "PortalInfo"),
      DEF(GetPortalInfo),
      // Automations.
      OK(GetAutomations, "AutomationsResp"),
      OK(ImportAutomation, "OK"),
      DEF(ImportAutomation),
      OK(CreateAllPortalsDownloadAutomation, "AllPortalsDownloadAutomationResp"),
      DEF(CreateAllPortalsDownloadAutomation),
      OK(UpdateAllPortalsDownloadAutomation, "AllPortalsDownloadAutomationResp"),
      DEF(UpdateAllPortalsDownloadAutomation),
      OK(GetAllPortalsDownloadAutomation, "AllPortalsDownloadAutomationResp"),
      DEF(GetAllPortalsDownloadAutomation),
      OK(DeleteAllPortalsDownloadAutomation, "OK"),
      DEF(DeleteAllPortalsDownloadAutomation),
      OK(ExportAllPortalsDownloadAutomation, "ExportAutomationResponse"),
      DEF(ExportAllPortalsDownloadAutomation),
      OK(CreatePortalDownloadAutomation, "PortalDownloadAutomationResp"),
      DEF(CreatePortalDownloadAutomation),
      OK(UpdatePortalDownloadAutomation, "PortalDownloadAutomationResp"),
      DEF(UpdatePortalDownloadAutomation),
      OK(GetPortalDownloadAutomation, "PortalDownloadAutomationResp"),
      DEF(GetPortalDownloadAutomation),
      OK(DeletePortalDownloadAutomation, "OK"),
      DEF(DeletePortalDownloadAutomation),
      OK(ExportPortalDownloadAutomation, "ExportAutomationResponse"),
      DEF(ExportPortalDownloadAutomation),
      OK(CreatePortalStreamAutomation, "PortalStreamAutomationResp"),
      DEF(CreatePortalStreamAutomation),
      OK(UpdatePortalStreamAutomation, "PortalStreamAutomationResp"),
      DEF(UpdatePortalStreamAutomation),
      OK(GetPortalStreamAutomation, "PortalStreamAutomationResp"),
      DEF(GetPortalStreamAutomation),
      OK(DeletePortalStreamAutomation, "OK"),
      DEF(DeletePortalStreamAutomation),
      OK(ExportPortalStreamAutomation, "ExportAutomationResponse"),
      DEF(ExportPortalStreamAutomation),
      OK(CreatePortalUploadAutomation, "PortalUploadAutomationResp"),
      DEF(CreatePortalUploadAutomation),
      OK(UpdatePortalUploadAutomation, "PortalUploadAutomationResp"),
      DEF(UpdatePortalUploadAutomation),
      OK(GetPortalUploadAutomation, "PortalUploadAutomationResp"),
      DEF(GetPortalUploadAutomation),
      OK(DeletePortalUploadAutomation, "OK"),
      DEF(DeletePortalUploadAutomation),
      OK(ExportPortalUploadAutomation, "ExportAutomationResponse"),
      DEF(ExportPortalUploadAutomation),
      OK(CreateTeamStreamAutomation, "TeamStreamAutomationResp"),
      DEF(CreateTeamStreamAutomation),
      OK(UpdateTeamStreamAutomation, "TeamStreamAutomationResp"),
      DEF(UpdateTeamStreamAutomation),
      OK(GetTeamStreamAutomation, "TeamStreamAutomationResp"),
      DEF(GetTeamStreamAutomation),
      OK(DeleteTeamStreamAutomation, "OK"),
      DEF(DeleteTeamStreamAutomation),
      OK(ExportTeamStreamAutomation, "ExportAutomationResponse"),
      DEF(ExportTeamStreamAutomation),
      OK(CreateTeamUploadAutomation, "TeamUploadAutomationResp"),
      DEF(CreateTeamUploadAutomation),
      OK(UpdateTeamUploadAutomation, "TeamUploadAutomationResp"),
      DEF(UpdateTeamUploadAutomation),
      OK(GetTeamUploadAutomation, "TeamUploadAutomationResp"),
      DEF(GetTeamUploadAutomation),
      OK(DeleteTeamUploadAutomation, "OK"),
      DEF(DeleteTeamUploadAutomation),
      OK(ExportTeamUploadAutomation, "ExportAutomationResponse"),
      DEF(ExportTeamUploadAutomation),
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run reports each row that differs,
  // labelled with its name.
  for (const Entry& e : entries) EXPECT_EQ(e.shape, e.want) << e.name;
}

#undef OK
#undef DEF
#undef PROCESSED
#undef FORBIDDEN

// Serves one operation whose handler answers with `answer`, and returns what reached the wire.
template <class P>
Response Answer(Handler<P> VuskAPI::*slot, const std::function<ResponderPtr()>& answer,
                const std::string& target, std::string method = "GET") {
  auto api = NewVuskAPI(Document{.json = "{}", .title = "t"});
  // Installed before Serve() runs, because Serve makes the route contexts that hold the
  // authenticators. The key check handed in is ignored.
  api->APIKeyAuthenticator = [](const std::string&, const std::string&, const KeyCheck&) -> Authenticator {
    // applies has to be true and a principal has to be present: Authenticate skips an alternative
    // that does not apply and does not pass one that yields no principal, which would turn the
    // expected answers into 401.
    return [](const Request&) { return AuthResult{.applies = true, .principal = Principal{}}; };
  };
  (*api).*slot = [answer](P, const std::optional<Principal>&) { return answer(); };
  // The request gets a method and a target and no Accept header, so negotiation settles on the
  // first type the operation offers.
  Request req;
  req.method = std::move(method);
  // Callers give the path below the base path: "/teams" is sent as "/api/v1/teams".
  req.target = "/api/v1" + target;
  Response w;
  api->Serve()(req, w);
  return w;
}

// The payload read back from the body and written again gives the same bytes.
template <class T>
void ExpectRoundTrip(const std::string& body) {
  // T must be named by the caller, as the body says nothing of its type. A null result from Decode
  // means success; on failure the ASSERT leaves this helper, yet the calling test goes on.
  T back{};
  ASSERT_EQ(jsonmodel::Decode(body, back), nullptr) << body;
  // The line feed has to be asked for again, since the responders add one after the payload and
  // the comparison is byte for byte.
  EXPECT_EQ(jsonmodel::Encode(back, {.newline = true}).value, body);
}

// Joins status, Content-Type and body with single blanks, with "-" for a missing header. An empty
// body leaves the blank before it, which is why expected texts such as "200 application/json " end
// in one.
std::string Wire(const Response& w) {
  const std::string* ct = w.Header("Content-Type");
  return fmt::format("{} {} {}", w.status, ct ? *ct : "-", w.body);
}

TEST(Responders, WriteEachShapeOfAnswer) {
  // A record: written only when set, ending with a line feed.
  EXPECT_EQ(Wire(Answer(
                &VuskAPI::GetUploadStatusHandler, [] { return Make<GetUploadStatusOK>(); }, "/uploads/u")),
            "200 application/json ");
  Response status = Answer(
      &VuskAPI::GetUploadStatusHandler,
      [] {
        auto r = Make<GetUploadStatusOK>();
        // The optional has to hold a record before fields are set through it; using -> on an empty
        // one is undefined behaviour.
        r->Payload = models::UploadStatus{};
        r->Payload->PackageName = "p";
        r->Payload->UploadID = "u";
        return r;
      },
      "/uploads/u");
  EXPECT_EQ(status.status, 200);
  // Looked for as a part of the body, so this line does not depend on how the record's other
  // fields are written; the round trip below compares the whole text.
  EXPECT_THAT(status.body, ::testing::HasSubstr(R"("upload_id":"u")"));
  EXPECT_THAT(status.body, ::testing::EndsWith("}\n"));
  ExpectRoundTrip<models::UploadStatus>(status.body);

  // A list: "[]" when unset.
  EXPECT_EQ(Wire(Answer(
                &VuskAPI::TeamsHandler, [] { return Make<TeamsOK>(); }, "/teams")),
            "200 application/json []\n");
  // PortalInfos has a type name of its own but still counts as a list for WritePayload, which
  // looks for a nested iterator type and no mapped_type.
  EXPECT_EQ(Answer(
                &VuskAPI::GetTeamPortalsHandler, [] { return Make<GetTeamPortalsOK>(); }, "/portals/team/t")
                .body,
            "[]\n");
  Response teams = Answer(
      &VuskAPI::TeamsHandler,
      [] {
        auto r = Make<TeamsOK>();
        // Makes a set but empty list; its elements are optionals in turn, so back()-> reaches into
        // the record just added.
        r->Payload.emplace();
        r->Payload->push_back(models::UserTeam{});
        r->Payload->back()->Name = "one";
        return r;
      },
      "/teams");
  EXPECT_THAT(teams.body, ::testing::StartsWith("[{"));
  ExpectRoundTrip<models::RecordList<models::UserTeam>>(teams.body);

  // A map: "{}" when unset.
  EXPECT_EQ(Answer(
                &VuskAPI::GetUploadRateLimitsHandler, [] { return Make<GetUploadRateLimitsOK>(); },
                "/settings/upload_rate_limits")
                .body,
            "{}\n");
  // WritePayload tests for mapped_type before iterator because a map has both; in the other order
  // an unset map would give "[]". A set one, as here, goes straight to the encoder.
  Response limits = Answer(
      &VuskAPI::GetUploadRateLimitsHandler,
      [] {
        auto r = Make<GetUploadRateLimitsOK>();
        r->Payload.emplace();
        models::RateLimitResp& global = (*r->Payload)[""];
        global.Enabled = true;
        // 1e6f is a whole number below 2^24, which a float holds exactly, so rounding plays no
        // part in the round trip.
        global.RateLimitBps = 1e6f;
        return r;
      },
      "/settings/upload_rate_limits");
  EXPECT_THAT(limits.body, ::testing::StartsWith(R"({"":{)"));
  ExpectRoundTrip<models::RateLimitsResp>(limits.body);

  // A free-form value: "null" when unset.
  EXPECT_EQ(Answer(
                &VuskAPI::GetDiskJobCountStatusHandler, [] { return Make<GetDiskJobCountStatusOK>(); },
                "/settings/disk_job_count_status")
                .body,
            "null\n");
  // The Any payload is not wrapped in an optional, so WritePayload encodes it whether or not it
  // was given a value; that is where the "null" above comes from.
  EXPECT_EQ(Answer(
                &VuskAPI::GetDiskJobCountStatusHandler,
                [] {
                  auto r = Make<GetDiskJobCountStatusOK>();
                  r->Payload = jsonmodel::Any::Parse(R"({"sda":{"jobs":2}})").value;
                  return r;
                },
                "/settings/disk_job_count_status")
                .body,
            "{\"sda\":{\"jobs\":2}}\n");

  // A failure: the handler's status (500 for one below 1) and its Error, if any.
  EXPECT_EQ(
      Wire(Answer(
          &VuskAPI::GetUploadStatusHandler, [] { return Make<GetUploadStatusDefault>(0); }, "/uploads/u")),
      "500 application/json ");
  // The status and the payload's code are separate: the answer carries 404, while 0x4000A is 4 *
  // 65536 + 10 = 262154 and goes into the body as a plain number.
  Response failed = Answer(
      &VuskAPI::GetUploadStatusHandler,
      [] {
        // The constructor turns -3 into 500, and WithStatusCode then replaces it, so the 404 on
        // the wire shows that the later call wins.
        auto r = Make<GetUploadStatusDefault>(-3);
        r->WithStatusCode(404).WithPayload(models::Error{.Code = 0x4000A, .Message = "upload <u> not found"});
        return r;
      },
      "/uploads/u");
  EXPECT_EQ(Wire(failed), "404 application/json {\"code\":262154,\"message\":\"upload <u> not found\"}\n");
  ExpectRoundTrip<models::Error>(failed.body);

  // The default handler's text.
  EXPECT_EQ(
      Wire(Answer(
          &VuskAPI::GetUploadStatusHandler, [] { return NotImplemented("GetUploadStatus"); }, "/uploads/u")),
      "501 application/json \"operation GetUploadStatus has not yet been implemented\"\n");
}

// Covers the 203 and 403 answers, whose status is fixed by the responder type, so the handlers
// below set a payload and no status.
TEST(Responders, WriteTheExtraAnswers) {
  auto partial = [] {
    return models::PartialPackageInfo{.Description = "d", .Name = "n", .SenderEmail = "s@x.io", .Size = 7};
  };
  // The handler may capture partial by reference because Answer runs it before returning.
  Response processed = Answer(
      &VuskAPI::CreateDownloadHandler,
      [&] {
        auto r = Make<CreateDownloadRequestProcessed>();
        r->Payload = partial();
        return r;
      },
      "/downloads", "POST");
  EXPECT_EQ(
      Wire(processed),
      "203 application/json {\"description\":\"d\",\"name\":\"n\",\"sender_email\":\"s@x.io\",\"size\":7}\n");
  ExpectRoundTrip<models::PartialPackageInfo>(processed.body);

  Response malware = Answer(
      &VuskAPI::CreateDownloadHandler,
      [] {
        auto r = Make<CreateDownloadForbidden>();
        r->Payload.emplace();
        // The code in the body is an ordinary field that has to be set by hand; the status 403
        // comes from the responder's template argument.
        r->Payload->Code = 403;
        r->Payload->Message = "flagged <x> & y";
        r->Payload->Malware.emplace().push_back(models::DownloadPackageItem{});
        return r;
      },
      "/downloads", "POST");
  EXPECT_EQ(malware.status, 403);
  EXPECT_THAT(malware.body, ::testing::HasSubstr(R"("flagged <x> & y")")) << "< > & as they are";
  ExpectRoundTrip<models::CreateDownloadMalwareFailureResp>(malware.body);
  // Without a payload the status still goes out as 403, since WriteResponse sets it before it
  // looks at the payload.
  EXPECT_EQ(Wire(Answer(
                &VuskAPI::CreateDownloadHandler, [] { return Make<CreateDownloadForbidden>(); }, "/downloads",
                "POST")),
            "403 application/json ");

  // This operation answers both 200 and 203 with a LinkInfo, so the status is what tells a client
  // which of the two it got.
  Response link = Answer(
      &VuskAPI::GetUploadLinkHandler,
      [] {
        auto r = Make<GetUploadLinkRequestProcessed>();
        r->Payload.emplace();
        r->Payload->ID = "l";
        r->Payload->Locked = true;
        return r;
      },
      "/link?id=l&secret=s");
  EXPECT_EQ(link.status, 203);
  // One field is looked for by its text, as the round trip alone would also pass for a body that
  // left it out.
  EXPECT_THAT(link.body, ::testing::HasSubstr(R"("locked":true)"));
  ExpectRoundTrip<models::LinkInfo>(link.body);
  EXPECT_EQ(Wire(Answer(
                &VuskAPI::GetUploadLinkHandler, [] { return Make<GetUploadLinkRequestProcessed>(); },
                "/link?id=l&secret=s")),
            "203 application/json ");

  // Uses the same payload as the processed download above, through another operation; the exact
  // bytes are pinned there, so the status and a round trip do here.
  Response package = Answer(
      &VuskAPI::PackageInfoHandler,
      [&] {
        auto r = Make<PackageInfoRequestProcessed>();
        r->Payload = partial();
        return r;
      },
      "/package?url=u");
  EXPECT_EQ(package.status, 203);
  ExpectRoundTrip<models::PartialPackageInfo>(package.body);
}

// An encoding failure appears after the handler has answered and the route has set its
// Content-Type, so this checks that the 200 written first is replaced by a full JSON error.
TEST(Responders, AnAnswerThatCannotBeEncodedIsAFailure) {
  Response w = Answer(
      &VuskAPI::GetGlobalUploadRateLimitHandler,
      [] {
        auto r = Make<GetGlobalUploadRateLimitOK>();
        r->Payload.emplace();
        // JSON has no way to write NaN, which makes the encoder fail.
        r->Payload->RateLimitBps = std::nanf("");
        return r;
      },
      "/settings/upload_rate_limit");
  EXPECT_EQ(w.status, 500);
  EXPECT_FALSE(w.abandoned);
  // Just the start is compared, because the rest of the message is the encoder's own text.
  EXPECT_THAT(w.body, ::testing::StartsWith(R"({"code":500,"message":"failed to encode the answer: )"));
  // The header was set before the payload was encoded and has to remain right for the error body,
  // which is JSON as well.
  EXPECT_EQ(*w.Header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace vusk::restapi::operations
