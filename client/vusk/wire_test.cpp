// Every operation on the wire: each row calls one operation through its client with every
// parameter set, checks the request against the backend's operation tables (written out here
// as data, never read off the declarations), then serves each declared answer and the default
// and checks what the call gives back. A wrong declaration fails its row.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <type_traits>

#include "client/auth/auth.h"
#include "client/batch_packages/batch_packages.h"
#include "client/cards/cards.h"
#include "client/contacts/contacts.h"
#include "client/credits/credits.h"
#include "client/domains/domains.h"
#include "client/files/files.h"
#include "client/invoices/invoices.h"
#include "client/links/links.h"
#include "client/metadata_form_templates/metadata_form_templates.h"
#include "client/metadata_forms/metadata_forms.h"
#include "client/mfa/mfa.h"
#include "client/package_contents/package_contents.h"
#include "client/package_metadata/package_metadata.h"
#include "client/packages/packages.h"
#include "client/portal_metadata/portal_metadata.h"
#include "client/portal_packages/portal_packages.h"
#include "client/portal_packages_paged/portal_packages_paged.h"
#include "client/portals/portals.h"
#include "client/promotions/promotions.h"
#include "client/runtime/runtime.h"
#include "client/sso_saml/sso_saml.h"
#include "client/subdomains/subdomains.h"
#include "client/subscription/subscription.h"
#include "client/subscription_plan/subscription_plan.h"
#include "client/system/system.h"
#include "client/tags/tags.h"
#include "client/team_api_keys/team_api_keys.h"
#include "client/team_billing/team_billing.h"
#include "client/team_cloud_connections/team_cloud_connections.h"
#include "client/team_credits/team_credits.h"
#include "client/team_custom_webhooks/team_custom_webhooks.h"
#include "client/team_domains/team_domains.h"
#include "client/team_invites/team_invites.h"
#include "client/team_members/team_members.h"
#include "client/team_membership_settings/team_membership_settings.h"
#include "client/team_packages/team_packages.h"
#include "client/team_packages_paged/team_packages_paged.h"
#include "client/team_policy/team_policy.h"
#include "client/team_policy_rules/team_policy_rules.h"
#include "client/team_portal_packages/team_portal_packages.h"
#include "client/team_portal_packages_paged/team_portal_packages_paged.h"
#include "client/team_portals/team_portals.h"
#include "client/team_portals_paged/team_portals_paged.h"
#include "client/team_settings/team_settings.h"
#include "client/team_tags/team_tags.h"
#include "client/team_usage/team_usage.h"
#include "client/teams/teams.h"
#include "client/teams_billing_plan/teams_billing_plan.h"
#include "client/teams_metadata/teams_metadata.h"
#include "client/teams_sso/teams_sso.h"
#include "client/teamspaces/teamspaces.h"
#include "client/transfer_to_storage/transfer_to_storage.h"
#include "client/user/user.h"
#include "client/user_settings/user_settings.h"
#include "client/users/users.h"
#include "client/vusk/vusk_client.h"
#include "pkg/test/http_server.h"
#include "pkg/transport/transport.h"

namespace vusk::client {
namespace {

using runtime::AuthHeaderWriter;
using runtime::ParamKind;

// What a call gave back: the success answer's code and payload, or the failure.
struct WireOutcome {
  int code = 0;
  std::string payload;  // "none", "record", "list:N", "absent"
  base::FailurePtr err;
};

template <class T>
inline constexpr bool kWireList = false;
template <class T>
inline constexpr bool kWireList<std::optional<std::vector<T>>> = true;

template <class S>
void WireDescribe(const std::shared_ptr<const S>& s, WireOutcome& o) {
  if (!s) return;
  o.code = s->Code();
  if constexpr (std::is_base_of_v<runtime::PayloadAnswer, S>) {
    if constexpr (kWireList<typename S::PayloadType>) {
      o.payload = s->Payload ? "list:" + std::to_string(s->Payload->size()) : "absent";
    } else {
      o.payload = s->Payload ? "record" : "absent";
    }
  } else {
    o.payload = "none";
  }
}

template <class S>
WireOutcome WireOut(runtime::CallResult<S>&& r) {
  WireOutcome o;
  o.err = std::move(r.err);
  WireDescribe(r.value, o);
  return o;
}
template <class A, class B>
WireOutcome WireOut(runtime::CallResult2<A, B>&& r) {
  WireOutcome o;
  o.err = std::move(r.err);
  WireDescribe(r.first, o);
  WireDescribe(r.second, o);
  return o;
}

template <class R>
struct WireFirst;
template <class S>
struct WireFirst<runtime::CallResult<S>> {
  using type = S;
};
template <class A, class B>
struct WireFirst<runtime::CallResult2<A, B>> {
  using type = A;
};

// One operation as its declaration makes it: its parameter table and a call with a record.
struct WireCall {
  const runtime::OperationInfo* info = nullptr;
  bool takes_key = false;
  std::function<WireOutcome(const Vusk&, const std::function<void(void*, runtime::Params&)>& fill,
                            const AuthHeaderWriter&)>
      run;
};

template <class M>
struct WireMethod;
template <class C, class R, class P>
struct WireMethod<R (C::*)(const P*, const AuthHeaderWriter&, const runtime::Options&) const> {
  using Params = P;
  using Result = R;
  static constexpr bool kKeyed = true;
};
template <class C, class R, class P>
struct WireMethod<R (C::*)(const P*, const runtime::Options&) const> {
  using Params = P;
  using Result = R;
  static constexpr bool kKeyed = false;
};

// The call of the service in Vusk::*Field by its operation method.
template <auto Field, auto Method>
WireCall Op() {
  using Traits = WireMethod<decltype(Method)>;
  using P = typename Traits::Params;
  using First = typename WireFirst<typename Traits::Result>::type;
  static const First kProbe;
  WireCall c;
  c.info = &kProbe.Operation();
  c.takes_key = Traits::kKeyed;
  c.run = [](const Vusk& cloud, const std::function<void(void*, runtime::Params&)>& fill,
             const AuthHeaderWriter& key) {
    P p;
    fill(&p, p);
    const auto& service = *(cloud.*Field);
    if constexpr (Traits::kKeyed) {
      return WireOut((service.*Method)(&p, key, {}));
    } else {
      return WireOut((service.*Method)(&p, {}));
    }
  };
  return c;
}

// A row of the backend's tables: method, path pattern, parameters in order as kind:wire-name,
// the credential header ("" for none) and the declared answers ("200 record", "204",
// "200 list", "302 found"), the default answer last unless `no_default`.
struct WireRow {
  std::string_view name;
  WireCall call;
  std::string_view method;
  std::string_view path;
  std::string_view params;
  std::string_view key;
  std::vector<std::string_view> answers;
  bool no_default = false;
};

// The value each parameter kind is given, and how it goes out.
const base::Time kWireTime = base::Time::Date(2024, 3, 5, 14, 7, 9, 500000000, 0);

void WireFill(const runtime::OperationInfo& info, void* record) {
  for (const auto& p : info.params) {
    void* v = const_cast<void*>(p.get(record));
    const std::string name(p.name);
    switch (p.kind) {
      case ParamKind::kPath:
        *static_cast<std::string*>(v) = "p/" + name;
        break;
      case ParamKind::kHeader:
        *static_cast<std::optional<std::string>*>(v) = "h-" + name;
        break;
      case ParamKind::kQuery:
        *static_cast<std::string*>(v) = "q " + name;
        break;
      case ParamKind::kQueryOpt:
        *static_cast<std::optional<std::string>*>(v) = "q " + name;
        break;
      case ParamKind::kQueryInt:
        *static_cast<int64_t*>(v) = 7;
        break;
      case ParamKind::kQueryIntOpt:
        *static_cast<std::optional<int64_t>*>(v) = 8;
        break;
      case ParamKind::kQueryBoolOpt:
        *static_cast<std::optional<bool>*>(v) = true;
        break;
      case ParamKind::kQueryTimeOpt:
        *static_cast<std::optional<base::Time>*>(v) = kWireTime;
        break;
      case ParamKind::kQueryList:
        *static_cast<std::optional<std::vector<std::string>>*>(v) = std::vector<std::string>{"a", "b"};
        break;
      case ParamKind::kBody:
      case ParamKind::kBodyOpt:
        break;  // an always-sent body goes in its empty form; an optional one stays absent
    }
  }
}

std::vector<std::pair<std::string, std::string>> WireParams(std::string_view params) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < params.size()) {
    size_t end = params.find(' ', i);
    if (end == std::string_view::npos) end = params.size();
    std::string_view item = params.substr(i, end - i);
    size_t colon = item.find(':');
    out.emplace_back(std::string(item.substr(0, colon)), std::string(item.substr(colon + 1)));
    i = end + 1;
  }
  return out;
}

// The target the table says the filled record goes to.
std::string WireTarget(std::string_view pattern, std::string_view params) {
  std::string path(pattern);
  std::map<std::string, std::string> query;
  for (const auto& [kind, name] : WireParams(params)) {
    if (kind == "path") {
      path.replace(path.find("{" + name + "}"), name.size() + 2, "p%2F" + name);
    } else if (kind == "query" || kind == "text") {
      query[name] = "q+" + name;
    } else if (kind == "int") {
      query[name] = "7";
    } else if (kind == "int?") {
      query[name] = "8";
    } else if (kind == "bool?") {
      query[name] = "true";
    } else if (kind == "time?") {
      query[name] = "2024-03-05T14%3A07%3A09.500Z";
    } else if (kind == "list") {
      query[name] = "a%2Cb";
    }
  }
  std::string q;
  for (const auto& [k, v] : query) q += (q.empty() ? "?" : "&") + k + "=" + v;
  return path + q;
}

std::string WireKind(ParamKind k) {
  static const std::map<ParamKind, std::string> kNames = {
      {ParamKind::kPath, "path"},       {ParamKind::kHeader, "header"},        {ParamKind::kQuery, "query"},
      {ParamKind::kQueryOpt, "text"},   {ParamKind::kQueryInt, "int"},         {ParamKind::kQueryIntOpt, "int?"},
      {ParamKind::kQueryBoolOpt, "bool?"}, {ParamKind::kQueryTimeOpt, "time?"}, {ParamKind::kQueryList, "list"},
      {ParamKind::kBody, "body"},       {ParamKind::kBodyOpt, "body?"}};
  return kNames.at(k);
}

const char* const kWireKeyHeaders[] = {"X-Package-Token", "X-User-Token", "X-API-Key", "X-Contact-Token",
                                       "X-Access-Code"};

struct Wire : ::testing::Test {
  test::Server server;
  VuskPtr cloud = New(NewTransportForURL(server.BaseURL()));
  // Redirects come back as they are.
  transport::ClientPtr http = std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);

  WireOutcome Run(const WireRow& r, const AuthHeaderWriter& key) {
    auto fill = [&](void* record, runtime::Params& p) {
      WireFill(*r.call.info, record);
      p.Context = base::Background();
      p.HTTPClient = http;
      p.timeout = base::Duration::zero();
    };
    return r.call.run(*cloud, fill, key);
  }

  void Check(const WireRow& r) {
    SCOPED_TRACE(std::string(r.name));
    std::string id(r.name);
    id[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[0])));
    EXPECT_EQ(r.call.info->id, id);
    EXPECT_EQ(r.call.takes_key, !r.key.empty());
    std::string declared;
    for (const auto& p : r.call.info->params) {
      declared += (declared.empty() ? "" : " ") + WireKind(p.kind) + ":" + std::string(p.name);
    }
    EXPECT_EQ(declared, r.params);
    const AuthHeaderWriter key{std::string(r.key.empty() ? "X-User-Token" : r.key), "key-value"};

    // The request.
    server.Route("*", "/*", test::Response(599, "{}"));
    const size_t before = server.RequestCount();
    (void)Run(r, key);
    ASSERT_TRUE(server.WaitForRequests(before + 1));
    const test::Request req = server.Requests().at(before);
    EXPECT_EQ(req.method, r.method);
    EXPECT_EQ(req.target, WireTarget(r.path, r.params));
    bool body_always = false;
    for (const auto& [kind, name] : WireParams(r.params)) {
      if (kind == "header") {
        EXPECT_EQ(req.Header(name), "h-" + name) << name;
      }
      body_always = body_always || kind == "body";
    }
    for (const char* h : kWireKeyHeaders) {
      EXPECT_EQ(req.HasHeader(h) ? req.Header(h) : "-", h == r.key ? "key-value" : "-") << h;
    }
    if (body_always) {
      EXPECT_FALSE(req.body.empty());
      EXPECT_EQ(req.body.back(), '\n');
    } else {
      EXPECT_EQ(req.body, "");
    }
    EXPECT_EQ(req.Header("Accept"), "application/json");
    EXPECT_EQ(req.Header("Content-Type"), body_always || r.method != "GET" ? "application/json" : "");

    // Each declared answer.
    for (std::string_view answer : r.answers) {
      SCOPED_TRACE(std::string(answer));
      const int code = std::stoi(std::string(answer.substr(0, 3)));
      const std::string_view payload = answer.size() > 4 ? answer.substr(4) : "none";
      test::Response served(code, payload == "record" ? "{}" : payload == "list" ? "[{}]" : "not json");
      if (payload == "found") served.Header("Location", "https://elsewhere/x");
      server.Route("*", "/*", served.Header("Content-Type", "application/json").ForceBody());
      WireOutcome o = Run(r, key);
      if (payload == "found") {
        auto found = std::dynamic_pointer_cast<const runtime::AnswerBase>(o.err);
        ASSERT_NE(found, nullptr) << base::Message(o.err);
        EXPECT_EQ(found->Code(), 302);
        EXPECT_EQ(found->Error(), "[" + std::string(r.method) + " " + std::string(r.path) + "][302] " + id + "Found ");
        continue;
      }
      EXPECT_EQ(o.err, nullptr) << base::Message(o.err);
      EXPECT_EQ(o.code, code);
      EXPECT_EQ(o.payload, payload == "list" ? "list:1" : std::string(payload));
    }

    // The default, or for an operation without one the raw answer's failure.
    server.Route("*", "/*", test::Response(418, R"({"message":"teapot"})").Header("Content-Type", "application/json"));
    WireOutcome o = Run(r, key);
    EXPECT_EQ(o.code, 0);
    if (r.no_default) {
      auto api = base::As<runtime::CloudAPIError>(o.err);
      ASSERT_NE(api, nullptr) << base::Message(o.err);
      EXPECT_EQ(api->Code(), 418);
      return;
    }
    auto def = base::As<runtime::DefaultError>(o.err);
    ASSERT_NE(def, nullptr) << base::Message(o.err);
    EXPECT_EQ(def->Code(), 418);
    EXPECT_EQ(def->GetPayload().Message.value_or(""), "teapot");
    const std::string head = "[" + std::string(r.method) + " " + std::string(r.path) + "][418] " + id + " default  ";
    EXPECT_EQ(def->Message().rfind(head, 0), 0u) << def->Message();
  }

};

// All 185 operations, by service package.
TEST_F(Wire, EveryOperation) {
  const WireRow rows[] = {
      {"Authenticate", Op<&Vusk::Auth, &auth::ClientService::Authenticate>(), "POST", "/v1/auth",
       "header:X-MFA-Token body:auth", "", {"200 record"}},
      {"Refresh", Op<&Vusk::Auth, &auth::ClientService::Refresh>(), "GET", "/v1/auth/refresh",
       "", "X-User-Token", {"200 record"}},

      {"AddFilesBatch", Op<&Vusk::BatchPackages, &batch_packages::ClientService::AddFilesBatch>(), "POST", "/v1.1/packages/{packageId}/files/batch",
       "body?:files path:packageId", "X-User-Token", {"201 list"}},
      {"DownloadFilesBatch", Op<&Vusk::BatchPackages, &batch_packages::ClientService::DownloadFilesBatch>(), "GET", "/v1.1/packages/{packageId}/files/batch/download",
       "text:custom list:file_ids path:packageId", "X-Package-Token", {"200 record"}},
      {"FinalizeFileBatch", Op<&Vusk::BatchPackages, &batch_packages::ClientService::FinalizeFileBatch>(), "POST", "/v1.1/packages/{packageId}/files/batch/finalize",
       "body?:files path:packageId", "X-User-Token", {"200 list", "204"}},

      {"CreateCard", Op<&Vusk::Cards, &cards::ClientService::CreateCard>(), "POST", "/v1/teams/{teamId}/cards",
       "body?:card path:teamId", "X-User-Token", {"201 record"}},
      {"DeleteCard", Op<&Vusk::Cards, &cards::ClientService::DeleteCard>(), "DELETE", "/v1/teams/{teamId}/cards/{cardId}",
       "path:cardId path:teamId", "X-User-Token", {"204"}},
      {"GetCard", Op<&Vusk::Cards, &cards::ClientService::GetCard>(), "GET", "/v1/teams/{teamId}/cards/{cardId}",
       "path:cardId path:teamId", "X-User-Token", {"200 record"}},
      {"GetCards", Op<&Vusk::Cards, &cards::ClientService::GetCards>(), "GET", "/v1/teams/{teamId}/cards",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"DeleteContact", Op<&Vusk::Contacts, &contacts::ClientService::DeleteContact>(), "DELETE", "/v1/contacts/{contactId}",
       "path:contactId", "X-User-Token", {"204"}},
      {"GetContacts", Op<&Vusk::Contacts, &contacts::ClientService::GetContacts>(), "GET", "/v1/contacts",
       "text:email int?:limit", "X-Contact-Token", {"200 list"}},

      {"GetTeamCreditTiers", Op<&Vusk::Credits, &credits::ClientService::GetTeamCreditTiers>(), "GET", "/v1/teams/{teamId}/credits/tiers",
       "path:teamId", "X-User-Token", {"200 list"}},
      {"GetTeamsCredits", Op<&Vusk::Credits, &credits::ClientService::GetTeamsCredits>(), "GET", "/v1/teams/{teamId}/credits",
       "list:sources path:teamId", "X-User-Token", {"200 list"}},
      {"TeamCredit", Op<&Vusk::Credits, &credits::ClientService::TeamCredit>(), "POST", "/v1/teams/{teamId}/credits",
       "body:credit path:teamId", "X-User-Token", {"200 record"}},

      {"DeleteDomain", Op<&Vusk::Domains, &domains::ClientService::DeleteDomain>(), "DELETE", "/v1/domains/{domainId}",
       "path:domainId", "X-User-Token", {"204"}},
      {"GetDomain", Op<&Vusk::Domains, &domains::ClientService::GetDomain>(), "GET", "/v1/domains/{domainId}",
       "path:domainId", "X-User-Token", {"200 record"}},
      {"VerifyDomain", Op<&Vusk::Domains, &domains::ClientService::VerifyDomain>(), "GET", "/v1/domains/{domainId}/verify",
       "path:domainId", "X-User-Token", {"200 record"}},

      {"AddChunks", Op<&Vusk::Files, &files::ClientService::AddChunks>(), "POST", "/v1/packages/{packageId}/files/{fileId}",
       "int:count body?:extras path:fileId path:packageId int:start", "X-User-Token", {"200 list"}},
      {"AddFile", Op<&Vusk::Files, &files::ClientService::AddFile>(), "POST", "/v1/packages/{packageId}/files",
       "body?:file path:packageId", "X-User-Token", {"201 record"}},
      {"DeleteFile", Op<&Vusk::Files, &files::ClientService::DeleteFile>(), "DELETE", "/v1/packages/{packageId}/files/{fileId}",
       "path:fileId path:packageId", "X-Package-Token", {"204"}},
      {"DeleteFiles", Op<&Vusk::Files, &files::ClientService::DeleteFiles>(), "DELETE", "/v1/packages/{packageId}/files",
       "path:packageId", "X-User-Token", {"204"}},
      {"DownloadFile", Op<&Vusk::Files, &files::ClientService::DownloadFile>(), "GET", "/v1/packages/{packageId}/files/{fileId}/download",
       "text:alt text:custom path:fileId path:packageId", "X-Package-Token", {"200 record", "302 found"}},
      {"FinalizeFile", Op<&Vusk::Files, &files::ClientService::FinalizeFile>(), "POST", "/v1/packages/{packageId}/files/{fileId}/finalize",
       "body:extras path:fileId path:packageId", "X-User-Token", {"204"}},
      {"GetFile", Op<&Vusk::Files, &files::ClientService::GetFile>(), "GET", "/v1/packages/{packageId}/files/{fileId}",
       "path:fileId path:packageId", "X-Package-Token", {"200 record"}},
      {"GetFiles", Op<&Vusk::Files, &files::ClientService::GetFiles>(), "GET", "/v1/packages/{packageId}/files",
       "path:packageId", "X-Package-Token", {"200 list"}},

      {"GetTeamInvoiceUsage", Op<&Vusk::Invoices, &invoices::ClientService::GetTeamInvoiceUsage>(), "GET", "/v1/teams/{teamId}/invoices/{invoiceId}/usage",
       "path:invoiceId text:tags path:teamId", "X-User-Token", {"200 list"}},
      {"GetTeamInvoices", Op<&Vusk::Invoices, &invoices::ClientService::GetTeamInvoices>(), "GET", "/v1/teams/{teamId}/invoices",
       "time?:created_at int?:limit path:teamId", "X-User-Token", {"200 list"}},

      {"CreatePackageLink", Op<&Vusk::Links, &links::ClientService::CreatePackageLink>(), "POST", "/v1/packages/{packageId}/links",
       "body?:link path:packageId", "X-Package-Token", {"201 record"}},
      {"DeletePackageLink", Op<&Vusk::Links, &links::ClientService::DeletePackageLink>(), "DELETE", "/v1/packages/{packageId}/links/{linkId}",
       "path:linkId path:packageId", "X-Package-Token", {"204"}},
      {"GetLink", Op<&Vusk::Links, &links::ClientService::GetLink>(), "GET", "/v1/links/{linkId}",
       "header:X-Link-Password path:linkId text:secret", "", {"200 record", "203 record"}},
      {"GetPackageLinks", Op<&Vusk::Links, &links::ClientService::GetPackageLinks>(), "GET", "/v1/packages/{packageId}/links",
       "path:packageId", "X-User-Token", {"200 list"}},
      {"NotifyLinkDownloaded", Op<&Vusk::Links, &links::ClientService::NotifyLinkDownloaded>(), "PUT", "/v1/links/{linkId}/complete",
       "header:X-Link-Password path:linkId body:notifyDownloaded", "", {"204"}},
      {"ResendPackageLink", Op<&Vusk::Links, &links::ClientService::ResendPackageLink>(), "POST", "/v1/packages/{packageId}/links/{linkId}/resend",
       "path:linkId path:packageId", "X-User-Token", {"204"}},
      {"UpdatePackageLink", Op<&Vusk::Links, &links::ClientService::UpdatePackageLink>(), "POST", "/v1/packages/{packageId}/links/{linkId}",
       "body?:link path:linkId path:packageId", "X-User-Token", {"200 record"}},

      {"DeleteMetadataFormTemplate", Op<&Vusk::MetadataFormTemplates, &metadata_form_templates::ClientService::DeleteMetadataFormTemplate>(), "DELETE", "/v1/metadata/forms/templates/{formTemplateId}",
       "path:formTemplateId", "X-User-Token", {"204"}},
      {"GetMetadataFormTemplate", Op<&Vusk::MetadataFormTemplates, &metadata_form_templates::ClientService::GetMetadataFormTemplate>(), "GET", "/v1/metadata/forms/templates/{formTemplateId}",
       "path:formTemplateId", "X-User-Token", {"200 record"}},
      {"UpdateMetadataFormTemplate", Op<&Vusk::MetadataFormTemplates, &metadata_form_templates::ClientService::UpdateMetadataFormTemplate>(), "PUT", "/v1/metadata/forms/templates/{formTemplateId}",
       "path:formTemplateId body?:formTemplate", "X-User-Token", {"200 record"}},

      {"DeleteMetadataForm", Op<&Vusk::MetadataForms, &metadata_forms::ClientService::DeleteMetadataForm>(), "DELETE", "/v1/metadata/forms/{formId}",
       "path:formId", "X-User-Token", {"204"}},
      {"GetMetadataForm", Op<&Vusk::MetadataForms, &metadata_forms::ClientService::GetMetadataForm>(), "GET", "/v1/metadata/forms/{formId}",
       "path:formId", "X-User-Token", {"200 record"}},
      {"UpdateMetadataForm", Op<&Vusk::MetadataForms, &metadata_forms::ClientService::UpdateMetadataForm>(), "PUT", "/v1/metadata/forms/{formId}",
       "body?:form path:formId", "X-User-Token", {"200 record"}},

      {"GetTeamMFAConfig", Op<&Vusk::Mfa, &mfa::ClientService::GetTeamMFAConfig>(), "GET", "/v1/teams/{teamId}/mfa",
       "path:teamId", "X-User-Token", {"200 record"}},
      {"UpdateTeamMFAConfig", Op<&Vusk::Mfa, &mfa::ClientService::UpdateTeamMFAConfig>(), "PUT", "/v1/teams/{teamId}/mfa",
       "body?:mfaConfig path:teamId", "X-User-Token", {"200 record"}},

      {"GetPackageContents", Op<&Vusk::PackageContents, &package_contents::ClientService::GetPackageContents>(), "GET", "/v1/packages/{packageId}/contents",
       "path:packageId", "X-User-Token", {"200 list"}},

      {"GetMetadataFormResponse", Op<&Vusk::PackageMetadata, &package_metadata::ClientService::GetMetadataFormResponse>(), "GET", "/v1/packages/{packageId}/metadata",
       "path:packageId", "X-User-Token", {"200 record"}},

      {"ArchivePackage", Op<&Vusk::Packages, &packages::ClientService::ArchivePackage>(), "PUT", "/v1/packages/{packageId}/archive",
       "path:packageId", "X-User-Token", {"204"}},
      {"DeletePackage", Op<&Vusk::Packages, &packages::ClientService::DeletePackage>(), "DELETE", "/v1/packages/{packageId}",
       "path:packageId", "X-Package-Token", {"204"}},
      {"DispatchZipCreation", Op<&Vusk::Packages, &packages::ClientService::DispatchZipCreation>(), "POST", "/v1/packages/{packageId}/zip",
       "path:packageId body?:zipAttributes", "X-User-Token", {"204"}},
      {"FinalizePackage", Op<&Vusk::Packages, &packages::ClientService::FinalizePackage>(), "POST", "/v1/packages/{packageId}/finalize",
       "body?:package path:packageId", "X-Package-Token", {"204"}},
      {"GetPackage", Op<&Vusk::Packages, &packages::ClientService::GetPackage>(), "GET", "/v1/packages/{packageId}",
       "path:packageId", "X-Package-Token", {"200 record"}},
      {"UnarchivePackage", Op<&Vusk::Packages, &packages::ClientService::UnarchivePackage>(), "PUT", "/v1/packages/{packageId}/unarchive",
       "path:packageId", "X-User-Token", {"204"}},
      {"UpdatePackage", Op<&Vusk::Packages, &packages::ClientService::UpdatePackage>(), "PUT", "/v1/packages/{packageId}",
       "body?:package path:packageId", "X-User-Token", {"200 record"}},
      {"UpdatePackageExpiry", Op<&Vusk::Packages, &packages::ClientService::UpdatePackageExpiry>(), "PUT", "/v1/packages/{packageId}/expiry",
       "body:package path:packageId", "X-User-Token", {"200 record"}},

      {"CreatePortalForm", Op<&Vusk::PortalMetadata, &portal_metadata::ClientService::CreatePortalForm>(), "POST", "/v1/portals/{portalId}/form",
       "body?:form path:portalId", "X-User-Token", {"201 record"}},
      {"CreatePortalFormResponse", Op<&Vusk::PortalMetadata, &portal_metadata::ClientService::CreatePortalFormResponse>(), "POST", "/v1/portals/{portalId}/form/responses",
       "body?:formResponse path:portalId", "X-Access-Code", {"201 record"}},
      {"GetPortalForm", Op<&Vusk::PortalMetadata, &portal_metadata::ClientService::GetPortalForm>(), "GET", "/v1/portals/{portalId}/form",
       "path:portalId", "X-User-Token", {"200 record"}},

      {"ArchivePortalPackages", Op<&Vusk::PortalPackages, &portal_packages::ClientService::ArchivePortalPackages>(), "PUT", "/v1/portals/{portalId}/packages/archive",
       "body?:criteria path:portalId", "X-User-Token", {"200 record"}},
      {"CreatePortalPackage", Op<&Vusk::PortalPackages, &portal_packages::ClientService::CreatePortalPackage>(), "POST", "/v1/portals/{portalId}/packages",
       "body?:package path:portalId", "X-Access-Code", {"201 record"}},
      {"CreatePortalUploadRequest", Op<&Vusk::PortalPackages, &portal_packages::ClientService::CreatePortalUploadRequest>(), "POST", "/v1/portals/{portalId}/packages/request_upload",
       "path:portalId body?:uploadRequest", "X-User-Token", {"204"}},
      {"GetPortalPackages", Op<&Vusk::PortalPackages, &portal_packages::ClientService::GetPortalPackages>(), "GET", "/v1/portals/{portalId}/packages",
       "int?:archived int?:expired int?:finalized int?:new path:portalId", "X-User-Token", {"200 list"}},
      {"UnarchivePortalPackages", Op<&Vusk::PortalPackages, &portal_packages::ClientService::UnarchivePortalPackages>(), "PUT", "/v1/portals/{portalId}/packages/unarchive",
       "body?:criteria path:portalId", "X-User-Token", {"200 record"}},

      {"GetPortalPackagesPaged", Op<&Vusk::PortalPackagesPaged, &portal_packages_paged::ClientService::GetPortalPackagesPaged>(), "GET", "/v1.1/portals/{portalId}/packages",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page path:portalId text:sender text:sort list:status text:tags", "X-User-Token", {"200 record"}},

      {"DeletePortal", Op<&Vusk::Portals, &portals::ClientService::DeletePortal>(), "DELETE", "/v1/portals/{portalId}",
       "path:portalId", "X-User-Token", {"204"}},
      {"GetPortal", Op<&Vusk::Portals, &portals::ClientService::GetPortal>(), "GET", "/v1/portals/{portalId}",
       "path:portalId", "X-Access-Code", {"200 record"}},
      {"UpdatePortal", Op<&Vusk::Portals, &portals::ClientService::UpdatePortal>(), "PUT", "/v1/portals/{portalId}",
       "body?:portal path:portalId", "X-User-Token", {"200 record"}},

      {"ValidatePromotionCode", Op<&Vusk::Promotions, &promotions::ClientService::ValidatePromotionCode>(), "GET", "/v1/promotions/code/validate/{promoCode}",
       "path:promoCode", "", {"204"}},

      {"DeleteSamlConfig", Op<&Vusk::SsoSaml, &sso_saml::ClientService::DeleteSamlConfig>(), "DELETE", "/v1/sso/saml/{samlConfigId}",
       "path:samlConfigId", "X-User-Token", {"204"}},
      {"GetSamlConfig", Op<&Vusk::SsoSaml, &sso_saml::ClientService::GetSamlConfig>(), "GET", "/v1/sso/saml/{samlConfigId}",
       "path:samlConfigId", "X-User-Token", {"200 record"}},
      {"InitSignOn", Op<&Vusk::SsoSaml, &sso_saml::ClientService::InitSignOn>(), "GET", "/v1/sso/init/{ssoConfigId}",
       "text:client_type path:ssoConfigId", "X-User-Token", {"200 record"}},
      {"UpdateSamlConfig", Op<&Vusk::SsoSaml, &sso_saml::ClientService::UpdateSamlConfig>(), "PUT", "/v1/sso/saml/{samlConfigId}",
       "path:samlConfigId body?:updateSamlConfigPayload", "X-User-Token", {"200 record"}},

      {"GetPortalBySubdomain", Op<&Vusk::Subdomains, &subdomains::ClientService::GetPortalBySubdomain>(), "GET", "/v1/subdomains/portals/{subdomain}",
       "path:subdomain", "", {"200 record"}},
      {"GetTeamBySubdomain", Op<&Vusk::Subdomains, &subdomains::ClientService::GetTeamBySubdomain>(), "GET", "/v1/subdomains/teams/{subdomain}",
       "path:subdomain", "", {"200 record"}},

      {"CreateCheckout", Op<&Vusk::Subscription, &subscription::ClientService::CreateCheckout>(), "POST", "/v1/teams/{teamId}/subscription/checkout",
       "path:teamId", "X-User-Token", {"204"}},
      {"DeleteTeamSubscription", Op<&Vusk::Subscription, &subscription::ClientService::DeleteTeamSubscription>(), "DELETE", "/v1/teams/{teamId}/subscription",
       "body:data path:teamId", "X-User-Token", {"204"}},
      {"GetTeamSubscription", Op<&Vusk::Subscription, &subscription::ClientService::GetTeamSubscription>(), "GET", "/v1/teams/{teamId}/subscription",
       "path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamSubscriptionOfferings", Op<&Vusk::Subscription, &subscription::ClientService::GetTeamSubscriptionOfferings>(), "GET", "/v1/teams/{teamId}/subscription/offerings",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"ChangeSubscriptionPlan", Op<&Vusk::SubscriptionPlan, &subscription_plan::ClientService::ChangeSubscriptionPlan>(), "PUT", "/v1/teams/{teamId}/subscription/plan",
       "body?:changePlan path:teamId", "X-User-Token", {"204"}},

      {"GetSystemConfig", Op<&Vusk::System, &system::ClientService::GetSystemConfig>(), "GET", "/v1/system/config",
       "", "", {"200 record"}, true},
      {"GetSystemValidationRules", Op<&Vusk::System, &system::ClientService::GetSystemValidationRules>(), "GET", "/v1/system/validation",
       "", "", {"200 record"}, true},
      {"GetSystemVersion", Op<&Vusk::System, &system::ClientService::GetSystemVersion>(), "GET", "/v1/system/version",
       "", "", {"200 record"}, true},

      {"DeleteTag", Op<&Vusk::Tags, &tags::ClientService::DeleteTag>(), "DELETE", "/v1/tags/{tagId}",
       "path:tagId", "X-User-Token", {"204"}},

      {"CreateAPIKeys", Op<&Vusk::TeamAPIKeys, &team_api_keys::ClientService::CreateAPIKeys>(), "POST", "/v1/teams/{teamId}/api_keys",
       "body?:apiKeys path:teamId", "X-User-Token", {"201 record"}},
      {"GetAPIKeys", Op<&Vusk::TeamAPIKeys, &team_api_keys::ClientService::GetAPIKeys>(), "GET", "/v1/teams/{teamId}/api_keys",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"GetTeamBillingHistory", Op<&Vusk::TeamBilling, &team_billing::ClientService::GetTeamBillingHistory>(), "GET", "/v1/teams/{teamId}/billing-history",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"CreateCloudConnection", Op<&Vusk::TeamCloudConnections, &team_cloud_connections::ClientService::CreateCloudConnection>(), "POST", "/v1/teams/{teamId}/cloud_connections",
       "body?:connection path:teamId", "X-User-Token", {"201 record"}},
      {"GetCloudConnections", Op<&Vusk::TeamCloudConnections, &team_cloud_connections::ClientService::GetCloudConnections>(), "GET", "/v1/teams/{teamId}/cloud_connections",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"GetTeamAddonCredit", Op<&Vusk::TeamCredits, &team_credits::ClientService::GetTeamAddonCredit>(), "GET", "/v1/teams/{teamId}/credit_addons/{addonId}",
       "path:addonId path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamAddonCredits", Op<&Vusk::TeamCredits, &team_credits::ClientService::GetTeamAddonCredits>(), "GET", "/v1/teams/{teamId}/credit_addons",
       "path:teamId", "X-User-Token", {"200 list"}},
      {"UpdateTeamAddonCredit", Op<&Vusk::TeamCredits, &team_credits::ClientService::UpdateTeamAddonCredit>(), "PUT", "/v1/teams/{teamId}/credit_addons/{addonId}",
       "path:addonId body?:settings path:teamId", "X-User-Token", {"200 record"}},

      {"CreateCustomWebhook", Op<&Vusk::TeamCustomWebhooks, &team_custom_webhooks::ClientService::CreateCustomWebhook>(), "POST", "/v1/teams/{teamId}/custom_webhooks",
       "body?:customWebhook path:teamId", "X-User-Token", {"201 record"}},
      {"GetCustomWebhooks", Op<&Vusk::TeamCustomWebhooks, &team_custom_webhooks::ClientService::GetCustomWebhooks>(), "GET", "/v1/teams/{teamId}/custom_webhooks",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"CreateTeamDomain", Op<&Vusk::TeamDomains, &team_domains::ClientService::CreateTeamDomain>(), "POST", "/v1/teams/{teamId}/domains",
       "body?:domain path:teamId", "X-User-Token", {"201 record"}},
      {"GetTeamDomains", Op<&Vusk::TeamDomains, &team_domains::ClientService::GetTeamDomains>(), "GET", "/v1/teams/{teamId}/domains",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"AcceptTeamInvitation", Op<&Vusk::TeamInvites, &team_invites::ClientService::AcceptTeamInvitation>(), "PUT", "/v1/teams/invites/{id}",
       "path:id query:secret body?:user", "", {"200 record"}},
      {"GetTeamInvitation", Op<&Vusk::TeamInvites, &team_invites::ClientService::GetTeamInvitation>(), "GET", "/v1/teams/invites/{id}",
       "path:id query:secret", "", {"200 record"}},

      {"CreateTeamMember", Op<&Vusk::TeamMembers, &team_members::ClientService::CreateTeamMember>(), "POST", "/v1/teams/{teamId}/members",
       "body?:invite path:teamId", "X-User-Token", {"201 list"}},
      {"DeleteTeamMember", Op<&Vusk::TeamMembers, &team_members::ClientService::DeleteTeamMember>(), "DELETE", "/v1/teams/{teamId}/members/{memberId}",
       "path:memberId path:teamId", "X-User-Token", {"204"}},
      {"GetTeamMember", Op<&Vusk::TeamMembers, &team_members::ClientService::GetTeamMember>(), "GET", "/v1/teams/{teamId}/members/{memberId}",
       "path:memberId path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamMembers", Op<&Vusk::TeamMembers, &team_members::ClientService::GetTeamMembers>(), "GET", "/v1/teams/{teamId}/members",
       "path:teamId", "X-User-Token", {"200 list"}},
      {"UpdateTeamMember", Op<&Vusk::TeamMembers, &team_members::ClientService::UpdateTeamMember>(), "PUT", "/v1/teams/{teamId}/members/{memberId}",
       "body?:member path:memberId path:teamId", "X-User-Token", {"200 record"}},

      {"GetTeamMembershipSettings", Op<&Vusk::TeamMembershipSettings, &team_membership_settings::ClientService::GetTeamMembershipSettings>(), "GET", "/v1/teams/{teamId}/members/{memberId}/settings",
       "path:memberId path:teamId", "X-User-Token", {"200 record"}},
      {"UpdateTeamMembershipSettings", Op<&Vusk::TeamMembershipSettings, &team_membership_settings::ClientService::UpdateTeamMembershipSettings>(), "PUT", "/v1/teams/{teamId}/members/{memberId}/settings",
       "path:memberId body?:settings path:teamId", "X-User-Token", {"200 record"}},

      {"ArchiveTeamPackages", Op<&Vusk::TeamPackages, &team_packages::ClientService::ArchiveTeamPackages>(), "PUT", "/v1/teams/{teamId}/packages/archive",
       "body?:criteria path:teamId", "X-User-Token", {"200 record"}},
      {"CreateTeamPackage", Op<&Vusk::TeamPackages, &team_packages::ClientService::CreateTeamPackage>(), "POST", "/v1/teams/{teamId}/packages",
       "body?:package path:teamId", "X-User-Token", {"201 record"}},
      {"GetTeamFullPackage", Op<&Vusk::TeamPackages, &team_packages::ClientService::GetTeamFullPackage>(), "GET", "/v1.1/teams/{teamId}/packages/{packageId}",
       "path:packageId path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamPackage", Op<&Vusk::TeamPackages, &team_packages::ClientService::GetTeamPackage>(), "GET", "/v1/teams/{teamId}/packages/{packageId}",
       "path:packageId path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamPackages", Op<&Vusk::TeamPackages, &team_packages::ClientService::GetTeamPackages>(), "GET", "/v1/teams/{teamId}/packages",
       "int?:archived int?:expired int?:finalized int?:new path:teamId", "X-User-Token", {"200 list"}},
      {"UnarchiveTeamPackages", Op<&Vusk::TeamPackages, &team_packages::ClientService::UnarchiveTeamPackages>(), "PUT", "/v1/teams/{teamId}/packages/unarchive",
       "body?:criteria path:teamId", "X-User-Token", {"200 record"}},

      {"GetTeamPackagesPaged", Op<&Vusk::TeamPackagesPaged, &team_packages_paged::ClientService::GetTeamPackagesPaged>(), "GET", "/v1.1/teams/{teamId}/packages",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page text:sender text:sort list:status text:tags path:teamId text:teamspaces", "X-User-Token", {"200 record"}},

      {"CreatePolicy", Op<&Vusk::TeamPolicy, &team_policy::ClientService::CreatePolicy>(), "POST", "/v1/teams/{teamId}/policies",
       "body?:policy path:teamId", "X-User-Token", {"201 record"}},
      {"DeletePolicy", Op<&Vusk::TeamPolicy, &team_policy::ClientService::DeletePolicy>(), "DELETE", "/v1/teams/{teamId}/policies/{policyKey}",
       "path:policyKey path:teamId", "X-User-Token", {"204"}},
      {"GetPolicies", Op<&Vusk::TeamPolicy, &team_policy::ClientService::GetPolicies>(), "GET", "/v1/teams/{teamId}/policies",
       "path:teamId", "X-User-Token", {"200 list"}},
      {"GetPolicy", Op<&Vusk::TeamPolicy, &team_policy::ClientService::GetPolicy>(), "GET", "/v1/teams/{teamId}/policies/{policyKey}",
       "path:policyKey path:teamId", "X-User-Token", {"200 record"}},
      {"UpdatePolicy", Op<&Vusk::TeamPolicy, &team_policy::ClientService::UpdatePolicy>(), "PUT", "/v1/teams/{teamId}/policies/{policyKey}",
       "body?:policy path:policyKey path:teamId", "X-User-Token", {"200 record"}},

      {"DeletePolicyRule", Op<&Vusk::TeamPolicyRules, &team_policy_rules::ClientService::DeletePolicyRule>(), "DELETE", "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
       "path:policyKey path:ruleKey path:teamId", "X-User-Token", {"204"}},
      {"GetPolicyRule", Op<&Vusk::TeamPolicyRules, &team_policy_rules::ClientService::GetPolicyRule>(), "GET", "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
       "path:policyKey path:ruleKey path:teamId", "X-User-Token", {"200 record"}},
      {"GetPolicyRules", Op<&Vusk::TeamPolicyRules, &team_policy_rules::ClientService::GetPolicyRules>(), "GET", "/v1/teams/{teamId}/policies/{policyKey}/rules",
       "path:policyKey path:teamId", "X-User-Token", {"200 list"}},
      {"UpdatePolicyRule", Op<&Vusk::TeamPolicyRules, &team_policy_rules::ClientService::UpdatePolicyRule>(), "PUT", "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
       "path:policyKey body?:rule path:ruleKey path:teamId", "X-User-Token", {"200 record"}},

      {"ArchiveInboxPackages", Op<&Vusk::TeamPortalPackages, &team_portal_packages::ClientService::ArchiveInboxPackages>(), "PUT", "/v1/teams/{teamId}/inbox/archive",
       "body?:criteria path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamPortalPackages", Op<&Vusk::TeamPortalPackages, &team_portal_packages::ClientService::GetTeamPortalPackages>(), "GET", "/v1/teams/{teamId}/inbox",
       "int?:archived int?:expired int?:finalized int?:new text:tags path:teamId text:teamspaces", "X-User-Token", {"200 list"}},
      {"UnarchiveInboxPackages", Op<&Vusk::TeamPortalPackages, &team_portal_packages::ClientService::UnarchiveInboxPackages>(), "PUT", "/v1/teams/{teamId}/inbox/unarchive",
       "body?:criteria path:teamId", "X-User-Token", {"200 record"}},

      {"GetTeamPortalPackagesPaged", Op<&Vusk::TeamPortalPackagesPaged, &team_portal_packages_paged::ClientService::GetTeamPortalPackagesPaged>(), "GET", "/v1.1/teams/{teamId}/inbox",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page text:portal text:sender text:sort list:status text:tags path:teamId text:teamspaces", "X-User-Token", {"200 record"}},

      {"CreatePortal", Op<&Vusk::TeamPortals, &team_portals::ClientService::CreatePortal>(), "POST", "/v1/teams/{teamId}/portals",
       "body?:portal path:teamId", "X-User-Token", {"201 record"}},
      {"GetPortals", Op<&Vusk::TeamPortals, &team_portals::ClientService::GetPortals>(), "GET", "/v1/teams/{teamId}/portals",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"GetPortalsPaged", Op<&Vusk::TeamPortalsPaged, &team_portals_paged::ClientService::GetPortalsPaged>(), "GET", "/v1.1/teams/{teamId}/portals",
       "int?:limit text:name int?:page text:sort text:subdomain text:tags path:teamId text:teamspaces", "X-User-Token", {"200 record"}},

      {"GetTeamSettings", Op<&Vusk::TeamSettings, &team_settings::ClientService::GetTeamSettings>(), "GET", "/v1/teams/{teamId}/settings",
       "path:teamId", "X-User-Token", {"200 record"}},
      {"UpdateTeamSettings", Op<&Vusk::TeamSettings, &team_settings::ClientService::UpdateTeamSettings>(), "PUT", "/v1/teams/{teamId}/settings",
       "body?:settings path:teamId", "X-User-Token", {"200 record"}},

      {"CreateTag", Op<&Vusk::TeamTags, &team_tags::ClientService::CreateTag>(), "POST", "/v1/teams/{teamId}/tags",
       "body?:tag path:teamId", "X-User-Token", {"201 record"}},
      {"GetTeamTags", Op<&Vusk::TeamTags, &team_tags::ClientService::GetTeamTags>(), "GET", "/v1/teams/{teamId}/tags",
       "text:tagName path:teamId", "X-User-Token", {"200 list"}},

      {"GetTeamUsage", Op<&Vusk::TeamUsage, &team_usage::ClientService::GetTeamUsage>(), "GET", "/v1/teams/{teamId}/usage",
       "time?:end_date time?:start_date text:tags path:teamId", "X-User-Token", {"200 list"}},
      {"GetTeamUsageUpcoming", Op<&Vusk::TeamUsage, &team_usage::ClientService::GetTeamUsageUpcoming>(), "GET", "/v1/teams/{teamId}/usage/upcoming",
       "text:tags path:teamId", "X-User-Token", {"200 list"}},

      {"CreateTeam", Op<&Vusk::Teams, &teams::ClientService::CreateTeam>(), "POST", "/v1/teams",
       "body?:team", "X-User-Token", {"201 record"}},
      {"DeleteTeam", Op<&Vusk::Teams, &teams::ClientService::DeleteTeam>(), "DELETE", "/v1/teams/{teamId}",
       "path:teamId", "X-User-Token", {"204"}},
      {"GetSharableLink", Op<&Vusk::Teams, &teams::ClientService::GetSharableLink>(), "GET", "/v1/teams/{teamId}/join",
       "bool?:rotate path:teamId", "X-User-Token", {"200 record"}},
      {"GetSharableLinkInfo", Op<&Vusk::Teams, &teams::ClientService::GetSharableLinkInfo>(), "POST", "/v1/teams/{teamId}/sharable-link/{sharableLinkId}",
       "path:sharableLinkId path:teamId body:userEmail", "", {"200 record"}},
      {"GetTeam", Op<&Vusk::Teams, &teams::ClientService::GetTeam>(), "GET", "/v1/teams/{teamId}",
       "path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamBrandingFromSharableLink", Op<&Vusk::Teams, &teams::ClientService::GetTeamBrandingFromSharableLink>(), "GET", "/v1/teams/{teamId}/sharable-link/{sharableLinkId}",
       "path:sharableLinkId path:teamId", "", {"200 record"}},
      {"GetTeamLimits", Op<&Vusk::Teams, &teams::ClientService::GetTeamLimits>(), "GET", "/v1/teams/{teamId}/limits",
       "path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamStatistics", Op<&Vusk::Teams, &teams::ClientService::GetTeamStatistics>(), "GET", "/v1/teams/{teamId}/statistics",
       "path:teamId", "X-User-Token", {"200 list"}},
      {"JoinFromSharableLink", Op<&Vusk::Teams, &teams::ClientService::JoinFromSharableLink>(), "POST", "/v1/teams/{teamId}/join",
       "body?:member query:secret path:teamId", "", {"201 record"}},
      {"UpdateTeam", Op<&Vusk::Teams, &teams::ClientService::UpdateTeam>(), "PUT", "/v1/teams/{teamId}",
       "body?:team path:teamId", "X-User-Token", {"200 record"}},

      {"GetTeamsBillingPlans", Op<&Vusk::TeamsBillingPlan, &teams_billing_plan::ClientService::GetTeamsBillingPlans>(), "GET", "/v1/billing/plans",
       "", "", {"200 list"}},

      {"CreateTeamMetadataFormTemplate", Op<&Vusk::TeamsMetadata, &teams_metadata::ClientService::CreateTeamMetadataFormTemplate>(), "POST", "/v1/teams/{teamId}/forms/templates",
       "path:teamId body?:template", "X-User-Token", {"201 record"}},
      {"GetTeamMetadataFormTemplates", Op<&Vusk::TeamsMetadata, &teams_metadata::ClientService::GetTeamMetadataFormTemplates>(), "GET", "/v1/teams/{teamId}/forms/templates",
       "path:teamId", "X-User-Token", {"200 list"}},

      {"CreateTeamSamlConfig", Op<&Vusk::TeamsSso, &teams_sso::ClientService::CreateTeamSamlConfig>(), "POST", "/v1/teams/{teamId}/sso/saml",
       "body?:samlConfig path:teamId", "X-User-Token", {"201 record"}},
      {"DeleteTeamSsoConfig", Op<&Vusk::TeamsSso, &teams_sso::ClientService::DeleteTeamSsoConfig>(), "DELETE", "/v1/teams/{teamId}/sso",
       "path:teamId", "X-User-Token", {"204"}},
      {"GetTeamSamlConfig", Op<&Vusk::TeamsSso, &teams_sso::ClientService::GetTeamSamlConfig>(), "GET", "/v1/teams/{teamId}/sso/saml",
       "path:teamId", "X-User-Token", {"200 record"}},
      {"GetTeamSsoConfig", Op<&Vusk::TeamsSso, &teams_sso::ClientService::GetTeamSsoConfig>(), "GET", "/v1/teams/{teamId}/sso",
       "path:teamId", "X-User-Token", {"200 record"}},
      {"SetTeamSsoConfig", Op<&Vusk::TeamsSso, &teams_sso::ClientService::SetTeamSsoConfig>(), "PUT", "/v1/teams/{teamId}/sso",
       "body?:ssoConfig path:teamId", "X-User-Token", {"200 record"}},

      {"AddTeamspaceMembership", Op<&Vusk::Teamspaces, &teamspaces::ClientService::AddTeamspaceMembership>(), "POST", "/v1/spaces/{teamspaceId}/members",
       "body?:memberships path:teamspaceId", "X-User-Token", {"201 list"}},
      {"CreateTeamspace", Op<&Vusk::Teamspaces, &teamspaces::ClientService::CreateTeamspace>(), "POST", "/v1/teams/{teamId}/spaces",
       "path:teamId body?:teamspace", "X-User-Token", {"201 record"}},
      {"DeleteTeamspace", Op<&Vusk::Teamspaces, &teamspaces::ClientService::DeleteTeamspace>(), "DELETE", "/v1/spaces/{teamspaceId}",
       "path:teamspaceId", "X-User-Token", {"204"}},
      {"DeleteTeamspaceMembership", Op<&Vusk::Teamspaces, &teamspaces::ClientService::DeleteTeamspaceMembership>(), "DELETE", "/v1/spaces/{teamspaceId}/members/{membershipId}",
       "path:membershipId path:teamspaceId", "X-User-Token", {"204"}},
      {"GetTeamspace", Op<&Vusk::Teamspaces, &teamspaces::ClientService::GetTeamspace>(), "GET", "/v1/spaces/{teamspaceId}",
       "path:teamspaceId", "X-User-Token", {"200 record"}},
      {"GetTeamspaceMembers", Op<&Vusk::Teamspaces, &teamspaces::ClientService::GetTeamspaceMembers>(), "GET", "/v1/spaces/{teamspaceId}/members",
       "path:teamspaceId", "X-User-Token", {"200 list"}},
      {"GetTeamspacePackages", Op<&Vusk::Teamspaces, &teamspaces::ClientService::GetTeamspacePackages>(), "GET", "/v1.1/spaces/{teamspaceId}/packages",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page text:portal text:sender text:sort list:status text:tags path:teamspaceId", "X-User-Token", {"200 record"}},
      {"GetTeamspaces", Op<&Vusk::Teamspaces, &teamspaces::ClientService::GetTeamspaces>(), "GET", "/v1.1/teams/{teamId}/spaces",
       "int?:limit text:name int?:page path:teamId", "X-User-Token", {"200 record"}},
      {"UpdateTeamspace", Op<&Vusk::Teamspaces, &teamspaces::ClientService::UpdateTeamspace>(), "PUT", "/v1/spaces/{teamspaceId}",
       "body?:teamspace path:teamspaceId", "X-User-Token", {"200 record"}},

      {"CreatePackageTransferToStorage", Op<&Vusk::TransferToStorage, &transfer_to_storage::ClientService::CreatePackageTransferToStorage>(), "POST", "/v1/packages/{packageId}/transfer",
       "path:packageId body?:transfer", "X-User-Token", {"201 record"}},
      {"GetPackageTransfersToStorage", Op<&Vusk::TransferToStorage, &transfer_to_storage::ClientService::GetPackageTransfersToStorage>(), "GET", "/v1/packages/{packageId}/transfer",
       "path:packageId", "X-User-Token", {"200 list"}},

      {"DeleteCurrentUserEmailRecord", Op<&Vusk::User, &user::ClientService::DeleteCurrentUserEmailRecord>(), "DELETE", "/v1/user/emails/{emailId}",
       "path:emailId", "X-User-Token", {"204"}},
      {"GetCurrentUser", Op<&Vusk::User, &user::ClientService::GetCurrentUser>(), "GET", "/v1/user",
       "", "X-User-Token", {"200 record"}},
      {"GetCurrentUserEmailHistory", Op<&Vusk::User, &user::ClientService::GetCurrentUserEmailHistory>(), "GET", "/v1/user/emails",
       "", "X-User-Token", {"200 list"}},
      {"GetCurrentUserStatistics", Op<&Vusk::User, &user::ClientService::GetCurrentUserStatistics>(), "GET", "/v1/user/statistics",
       "", "X-User-Token", {"200 list"}},
      {"GetCurrentUserTeam", Op<&Vusk::User, &user::ClientService::GetCurrentUserTeam>(), "GET", "/v1/user/teams/{teamId}",
       "path:teamId", "X-User-Token", {"200 record"}},
      {"GetCurrentUserTeams", Op<&Vusk::User, &user::ClientService::GetCurrentUserTeams>(), "GET", "/v1/user/teams",
       "", "X-User-Token", {"200 list"}},
      {"ResendConfirmCurrentUserEmail", Op<&Vusk::User, &user::ClientService::ResendConfirmCurrentUserEmail>(), "PUT", "/v1/user/email/resend",
       "", "X-User-Token", {"204"}},
      {"UpdateCurrentUser", Op<&Vusk::User, &user::ClientService::UpdateCurrentUser>(), "PUT", "/v1/user",
       "body?:user", "X-User-Token", {"200 record"}},
      {"UpdateCurrentUserEmail", Op<&Vusk::User, &user::ClientService::UpdateCurrentUserEmail>(), "PUT", "/v1/user/email",
       "body:user", "X-User-Token", {"204"}},
      {"UpdateCurrentUserPassword", Op<&Vusk::User, &user::ClientService::UpdateCurrentUserPassword>(), "POST", "/v1/user/password",
       "body:user", "X-User-Token", {"200"}},

      {"GetCurrentUserSettings", Op<&Vusk::UserSettings, &user_settings::ClientService::GetCurrentUserSettings>(), "GET", "/v1/user/settings",
       "", "X-User-Token", {"200 record"}},
      {"GetUserSettings", Op<&Vusk::UserSettings, &user_settings::ClientService::GetUserSettings>(), "GET", "/v1/users/{userId}/settings",
       "path:userId", "X-User-Token", {"200 record"}},
      {"UpdateCurrentUserSettings", Op<&Vusk::UserSettings, &user_settings::ClientService::UpdateCurrentUserSettings>(), "PUT", "/v1/user/settings",
       "body?:settings", "X-User-Token", {"200 record"}},
      {"UpdateUserSettings", Op<&Vusk::UserSettings, &user_settings::ClientService::UpdateUserSettings>(), "PUT", "/v1/users/{userId}/settings",
       "body?:settings path:userId", "X-User-Token", {"200 record"}},

      {"ConfirmUserEmailAddress", Op<&Vusk::Users, &users::ClientService::ConfirmUserEmailAddress>(), "POST", "/v1/users/email/confirm",
       "body:request", "", {"204"}},
      {"CreateUser", Op<&Vusk::Users, &users::ClientService::CreateUser>(), "POST", "/v1/users",
       "body?:user", "", {"201 record"}},
      {"GetUser", Op<&Vusk::Users, &users::ClientService::GetUser>(), "GET", "/v1/users/{userId}",
       "path:userId", "X-User-Token", {"200 record"}},
      {"GetUserStatistics", Op<&Vusk::Users, &users::ClientService::GetUserStatistics>(), "GET", "/v1/users/{userId}/statistics",
       "path:userId", "X-User-Token", {"200 list"}},
      {"GetUserTeam", Op<&Vusk::Users, &users::ClientService::GetUserTeam>(), "GET", "/v1/users/{userId}/teams/{teamId}",
       "path:teamId path:userId", "X-User-Token", {"200 record"}},
      {"GetUserTeams", Op<&Vusk::Users, &users::ClientService::GetUserTeams>(), "GET", "/v1/users/{userId}/teams",
       "path:userId", "X-User-Token", {"200 list"}},
      {"RequestPasswordResetEmail", Op<&Vusk::Users, &users::ClientService::RequestPasswordResetEmail>(), "POST", "/v1/users/password/reset/send",
       "body:request", "", {"202"}},
      {"ResendConfirmUserEmail", Op<&Vusk::Users, &users::ClientService::ResendConfirmUserEmail>(), "PUT", "/v1/users/{userId}/email/resend",
       "path:userId", "X-User-Token", {"204"}},
      {"ResetPassword", Op<&Vusk::Users, &users::ClientService::ResetPassword>(), "POST", "/v1/users/password/reset",
       "body:request", "", {"204"}},
      {"UpdateUser", Op<&Vusk::Users, &users::ClientService::UpdateUser>(), "PUT", "/v1/users/{userId}",
       "body?:user path:userId", "X-User-Token", {"200 record"}},
      {"UpdateUserEmail", Op<&Vusk::Users, &users::ClientService::UpdateUserEmail>(), "PUT", "/v1/users/{userId}/email",
       "body:user path:userId", "X-User-Token", {"204"}},
      {"UpdateUserPassword", Op<&Vusk::Users, &users::ClientService::UpdateUserPassword>(), "POST", "/v1/users/{userId}/password",
       "body:user path:userId", "X-User-Token", {"200"}},
  };
  for (const auto& r : rows) Check(r);
}

}  // namespace
}  // namespace vusk::client
