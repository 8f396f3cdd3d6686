/*
 * Builds the table that gives each model name of the API document a function returning its schema.
 * Plain records point straight at jsonmodel::Describe for their type, which works from the
 * record's own description, while events, the transfer state, the disk job counts and the error
 * use hand-written functions. Nothing is built until a caller takes an entry from Definitions()
 * and calls its describe with a side. The names are also the targets of references inside schemas,
 * so the table and the describers have to agree on them.
 */
#include "pkg/models/definitions.h"

#include "pkg/errors/code_table.h"
#include "pkg/jsonmodel/schema.h"
#include "pkg/jsonmodel/writer.h"
#include "pkg/models/events.h"
#include "pkg/models/models.h"

namespace vusk::models {
namespace {

// A free-form value: the count of queued jobs by disk.
std::string DescribeDiskJobCountStatus(jsonmodel::Side) {
  // The type is a free JSON value with no field table to derive a schema from, so the text is
  // written out. The keys are disks, unknown beforehand, hence additionalProperties instead of
  // named properties: {"disk-a":3} fits. The side is ignored because both directions look alike.
  return R"({"type":"object","additionalProperties":{"type":"integer","format":"int64"}})";
}

// The error answer, with every code it may carry, from the one table of codes.
std::string DescribeError(jsonmodel::Side side) {
  // Starts from the schema derived from the Error record, so code and message stay in line with
  // its field table and only the extra keys are added by hand. The side is passed on, as the
  // derived part may depend on it.
  std::string schema = jsonmodel::Describe<Error>(side);
  schema.pop_back();  // the object stays open for the list of codes
  // The comma parts the members already present from the ones to come. This relies on the derived
  // schema being a non-empty object that ends in its closing brace: {"type":"object"} becomes
  // {"type":"object", and is then continued. An empty object would give {, which is not JSON.
  schema.push_back(',');
  // The writer appends to schema itself, so the brace must be removed and the comma added before
  // its first key. It never saw the outer object open, which is why that object is also closed by
  // hand at the end.
  jsonmodel::Writer w(schema);
  // The derived schema must not already hold description or x-error-codes, or the finished object
  // would have the key twice.
  w.Key("description");
  w.String(
      "A failure: what went wrong in words, and a code saying which kind of failure it was. Several "
      "failures may share one code, so a client tells them apart by code and operation, never by the "
      "words. x-error-codes lists every code with its name, its family and its meaning (the docs "
      "page shows them as a table).");
  // OpenAPI 2.0 leaves names starting with x- to extensions, so tools that do not know this key
  // can pass over it.
  w.Key("x-error-codes");
  w.BeginArray();
  // Writes one object per row, in the order of the code table, for example
  // {"code":7,"name":"n","family":"f","meaning":"m"}. Rows that share a code are neither merged
  // nor dropped, and an empty table would leave an empty array. A code added to the table shows up
  // in the document with no change here.
  for (const errors::CodeInfo& c : errors::CodeTable()) {
    w.BeginObject();
    w.Key("code");
    w.Int(c.code);
    w.Key("name");
    w.String(c.name);
    w.Key("family");
    w.String(c.family);
    w.Key("meaning");
    w.String(c.meaning);
    w.EndObject();
  }
  // The array has to be ended before the brace is added, or the brackets would close in the wrong
  // order.
  w.EndArray();
  // Puts back the brace taken off above; the writer is not used after this point, so changing the
  // string directly does not disturb it.
  schema.push_back('}');
  return schema;
}

// Keep the names in ascending byte order, as Definitions() promises. Upper case sorts before lower
// case, so DiskWriteModeStatus comes before DiskWriteModes, and TeamUploadAutomationResp before
// Teamspace, where an order blind to case would put Teamspace first. The name is free text beside
// the type, so nothing here ties the two together: a copied line with only one of them changed
// still compiles. Renaming TransferState would break the item event, which refers to
// #/definitions/TransferState.
constexpr Definition kDefinitions[] = {
    {"AddUploadRequest", jsonmodel::Describe<AddUploadRequest>},
    {"AllPortalsDownloadAutomationResp", jsonmodel::Describe<AllPortalsDownloadAutomationResp>},
    {"AutomationEvent", DescribeAutomationEvent},
    {"AutomationsResp", jsonmodel::Describe<AutomationsResp>},
    {"BackendInfo", jsonmodel::Describe<BackendInfo>},
    {"Contact", jsonmodel::Describe<Contact>},
    {"Contacts", jsonmodel::Describe<Contacts>},
    {"CreateAllPortalsDownloadAutomationRequest",
     jsonmodel::Describe<CreateAllPortalsDownloadAutomationRequest>},
    {"CreateDownloadMalwareFailureResp", jsonmodel::Describe<CreateDownloadMalwareFailureResp>},
    {"CreateDownloadResp", jsonmodel::Describe<CreateDownloadResp>},
    {"CreateLinkRequest", jsonmodel::Describe<CreateLinkRequest>},
    {"CreatePortalDownloadAutomationRequest", jsonmodel::Describe<CreatePortalDownloadAutomationRequest>},
    {"CreatePortalStreamAutomationRequest", jsonmodel::Describe<CreatePortalStreamAutomationRequest>},
    {"CreatePortalUploadAutomationRequest", jsonmodel::Describe<CreatePortalUploadAutomationRequest>},
    {"CreatePortalUploadRequest", jsonmodel::Describe<CreatePortalUploadRequest>},
    {"CreateTeamStreamAutomationRequest", jsonmodel::Describe<CreateTeamStreamAutomationRequest>},
    {"CreateTeamUploadAutomationRequest", jsonmodel::Describe<CreateTeamUploadAutomationRequest>},
    {"CreateTeamUploadRequest", jsonmodel::Describe<CreateTeamUploadRequest>},
    {"CreateUploadResp", jsonmodel::Describe<CreateUploadResp>},
    {"DeleteDownloadRequest", jsonmodel::Describe<DeleteDownloadRequest>},
    {"DiskJobCountStatus", DescribeDiskJobCountStatus},
    {"DiskReadWriteTestRequest", jsonmodel::Describe<DiskReadWriteTestRequest>},
    {"DiskReadWriteTestResponse", jsonmodel::Describe<DiskReadWriteTestResponse>},
    {"DiskWriteModeStatus", jsonmodel::Describe<DiskWriteModeStatus>},
    {"DiskWriteModes", jsonmodel::Describe<DiskWriteModes>},
    {"DiskWriteModesStatus", jsonmodel::Describe<DiskWriteModesStatus>},
    {"DownloadPackageItem", jsonmodel::Describe<DownloadPackageItem>},
    {"DownloadRequest", jsonmodel::Describe<DownloadRequest>},
    {"DownloadStatus", jsonmodel::Describe<DownloadStatus>},
    {"DownloadsResp", jsonmodel::Describe<DownloadsResp>},
    {"EnabledStatus", jsonmodel::Describe<EnabledStatus>},
    {"Error", DescribeError},
    {"ExportAutomationResponse", jsonmodel::Describe<ExportAutomationResponse>},
    {"FifoModeStatus", jsonmodel::Describe<FifoModeStatus>},
    {"GeneralLimit", jsonmodel::Describe<GeneralLimit>},
    {"ImportAutomationRequest", jsonmodel::Describe<ImportAutomationRequest>},
    {"InterfaceStatus", jsonmodel::Describe<InterfaceStatus>},
    {"ItemEvent", DescribeItemEvent},
    {"ItemIDs", jsonmodel::Describe<ItemIDs>},
    {"LinkInfo", jsonmodel::Describe<LinkInfo>},
    {"LoginCredentialRequest", jsonmodel::Describe<LoginCredentialRequest>},
    {"LoginProviderRequest", jsonmodel::Describe<LoginProviderRequest>},
    {"LoginWithUserTokenRequest", jsonmodel::Describe<LoginWithUserTokenRequest>},
    {"MetadataFormSubmission", jsonmodel::Describe<MetadataFormSubmission>},
    {"MulipathStatus", jsonmodel::Describe<MulipathStatus>},
    {"OK", jsonmodel::Describe<OK>},
    {"PackageFile", jsonmodel::Describe<PackageFile>},
    {"PackageInfo", jsonmodel::Describe<PackageInfo>},
    {"PaginatedTransferStatus", jsonmodel::Describe<PaginatedTransferStatus>},
    {"PaginatedTransfersResp", jsonmodel::Describe<PaginatedTransfersResp>},
    {"PartialPackageInfo", jsonmodel::Describe<PartialPackageInfo>},
    {"PortalDownloadAutomationResp", jsonmodel::Describe<PortalDownloadAutomationResp>},
    {"PortalInfo", jsonmodel::Describe<PortalInfo>},
    {"PortalInfos", jsonmodel::Describe<PortalInfos>},
    {"PortalMetadataFormField", jsonmodel::Describe<PortalMetadataFormField>},
    {"PortalStreamAutomationResp", jsonmodel::Describe<PortalStreamAutomationResp>},
    {"PortalUploadAutomationResp", jsonmodel::Describe<PortalUploadAutomationResp>},
    {"ProgressEvent", DescribeProgressEvent},
    {"RateLimitEvent", DescribeRateLimitEvent},
    {"RateLimitRequest", jsonmodel::Describe<RateLimitRequest>},
    {"RateLimitResp", jsonmodel::Describe<RateLimitResp>},
    {"RateLimitSchedule", jsonmodel::Describe<RateLimitSchedule>},
    {"RateLimitScheduleDay", jsonmodel::Describe<RateLimitScheduleDay>},
    {"RateLimitsRequest", jsonmodel::Describe<RateLimitsRequest>},
    {"RateLimitsResp", jsonmodel::Describe<RateLimitsResp>},
    {"ResetEvent", DescribeResetEvent},
    {"ResetPasswordRequest", jsonmodel::Describe<ResetPasswordRequest>},
    {"SigninEvent", DescribeSigninEvent},
    {"SignupAuth0Request", jsonmodel::Describe<SignupAuth0Request>},
    {"SignupCredentialRequest", jsonmodel::Describe<SignupCredentialRequest>},
    {"SignupGoogleRequest", jsonmodel::Describe<SignupGoogleRequest>},
    {"SystemInfo", jsonmodel::Describe<SystemInfo>},
    {"Tag", jsonmodel::Describe<Tag>},
    {"TagPartial", jsonmodel::Describe<TagPartial>},
    {"TeamAddonCredit", jsonmodel::Describe<TeamAddonCredit>},
    {"TeamCredit", jsonmodel::Describe<TeamCredit>},
    {"TeamCreditTier", jsonmodel::Describe<TeamCreditTier>},
    {"TeamCreditsResponse", jsonmodel::Describe<TeamCreditsResponse>},
    {"TeamLimit", jsonmodel::Describe<TeamLimit>},
    {"TeamMember", jsonmodel::Describe<TeamMember>},
    {"TeamStreamAutomationResp", jsonmodel::Describe<TeamStreamAutomationResp>},
    {"TeamSubscription", jsonmodel::Describe<TeamSubscription>},
    {"TeamSubscriptionAddOns", jsonmodel::Describe<TeamSubscriptionAddOns>},
    {"TeamSubscriptionTrial", jsonmodel::Describe<TeamSubscriptionTrial>},
    {"TeamUploadAutomationResp", jsonmodel::Describe<TeamUploadAutomationResp>},
    {"Teamspace", jsonmodel::Describe<Teamspace>},
    {"TransferEvent", DescribeTransferEvent},
    {"TransferItem", jsonmodel::Describe<TransferItem>},
    {"TransferRefcount", jsonmodel::Describe<TransferRefcount>},
    {"TransferState", DescribeTransferState},
    {"TransferStatus", jsonmodel::Describe<TransferStatus>},
    {"TransfersSummary", jsonmodel::Describe<TransfersSummary>},
    {"TransfersSummaryInfo", jsonmodel::Describe<TransfersSummaryInfo>},
    {"UpdateAllPortalsDownloadAutomationRequest",
     jsonmodel::Describe<UpdateAllPortalsDownloadAutomationRequest>},
    {"UpdatePortalDownloadAutomationRequest", jsonmodel::Describe<UpdatePortalDownloadAutomationRequest>},
    {"UpdatePortalStreamAutomationRequest", jsonmodel::Describe<UpdatePortalStreamAutomationRequest>},
    {"UpdatePortalUploadAutomationRequest", jsonmodel::Describe<UpdatePortalUploadAutomationRequest>},
    {"UpdateTeamStreamAutomationRequest", jsonmodel::Describe<UpdateTeamStreamAutomationRequest>},
    {"UpdateTeamUploadAutomationRequest", jsonmodel::Describe<UpdateTeamUploadAutomationRequest>},
    {"UploadStatus", jsonmodel::Describe<UploadStatus>},
    {"UploadsResp", jsonmodel::Describe<UploadsResp>},
    {"User", jsonmodel::Describe<User>},
    {"UserCreatedOK", jsonmodel::Describe<UserCreatedOK>},
    {"UserInfo", jsonmodel::Describe<UserInfo>},
    {"UserTeam", jsonmodel::Describe<UserTeam>},
    {"ValidationConfig", jsonmodel::Describe<ValidationConfig>},
    {"ValidationRules", jsonmodel::Describe<ValidationRules>},
    {"VersionCheckInfo", jsonmodel::Describe<VersionCheckInfo>},
    {"VersionInfo", jsonmodel::Describe<VersionInfo>},
    {"WorkerCountResp", jsonmodel::Describe<WorkerCountResp>},
};

}  // namespace

// The span looks into a constexpr array with static storage, so it stays valid for the whole run
// and may be kept or copied freely. The strings are another matter: every call of describe returns
// a new one, so a caller that needs a schema repeatedly may want to hold on to it.
std::span<const Definition> Definitions() { return kDefinitions; }

}  // namespace vusk::models
