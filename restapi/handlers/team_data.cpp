// Team data: the user's teams and, for one team, its subscription, tags, credits, credit tiers,
// limits, members and teamspaces, copied from the backend's records into the local ones.

#include <string_view>
#include <tuple>

#include "pkg/errors/codes.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/account.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// Together these bound one listing at 50 * 1000 = 50000 entries. A team whose total is 50001 gets
// the page limit error from getTeamspaces, not a shortened list.
inline constexpr int64_t kTeamspacePageSize = 50;
inline constexpr int kMaxTeamspacePages = 1000;

// The local list of the backend's entries, in its order; an empty list stays a list.
template <class T, class From, class Convert>
models::RecordList<T> ListOf(std::vector<From> from, Convert convert) {
  // Entries are optional in the local list type, but each one made here is set, because convert
  // returns a value for every source entry. The source is taken by value, so a converter may move
  // out of the entry it is handed.
  std::vector<std::optional<T>> out;
  out.reserve(from.size());
  for (auto& f : from) out.emplace_back(convert(f));
  return out;
}
// For entries that are already local models, as with teams and tags: they are moved over, not
// converted.
template <class T>
models::RecordList<T> ListOf(std::vector<T> from) {
  return ListOf<T>(std::move(from), [](T& t) { return std::move(t); });
}

// AddOns and Trial start out absent and are set below only when the backend sent them, so that a
// missing object stays missing and does not become one with empty fields.
models::TeamSubscription SubscriptionOf(const client::records::TeamSubscription& s) {
  models::TeamSubscription out{.AddOns = std::nullopt,
                               .ExtraStorageRateGbMonth = s.ExtraStorageRateGbMonth,
                               .ExtraStorageTotalBytes = s.ExtraStorageTotalBytes,
                               .Level = s.Level,
                               .State = s.State,
                               .TotalDataCredits = s.TotalDataCredits,
                               .Trial = std::nullopt,
                               .Type = s.Type,
                               .UsageRateGb = s.UsageRateGb,
                               .UsageTotalBytes = s.UsageTotalBytes};
  // Both levels are needed: add-ons that lack the download credits, such as "add_ons":{}, leave
  // AddOns unset.
  if (s.AddOns && s.AddOns->DownloadDataCredits) {
    const auto& credits = *s.AddOns->DownloadDataCredits;
    out.AddOns = models::TeamSubscriptionAddOns{
        .DownloadDataCredits = models::TeamSubscriptionAddOnsDownloadDataCredits{.Eligible = credits.Eligible,
                                                                                 .Visible = credits.Visible}};
  }
  if (s.Trial) {
    out.Trial = models::TeamSubscriptionTrial{.Active = s.Trial->Active,
                                              .Expiry = s.Trial->Expiry,
                                              .RemainingBytes = s.Trial->RemainingBytes,
                                              .RemainingDays = s.Trial->RemainingDays,
                                              .TotalBytes = s.Trial->TotalBytes};
  }
  return out;
}

// A tag without an active flag counts as inactive and one without a name gets an empty name, so
// {"id":"g1"} becomes active false, name "".
models::Tag TagOf(const client::records::Tag& t) {
  return {.Active = t.Active.value_or(false), .ID = t.ID, .Name = t.Name.value_or("")};
}

// GetTeamCredits yields TeamData records, while TeamCredit is the record of an add-on credit, so
// this converter and AddonCreditOf cannot be swapped. A missing expiry becomes the zero time and a
// missing size becomes 0; after that, a size of 0 and no size look the same.
models::TeamCredit CreditOf(const client::records::TeamData& c) {
  return {.Available = c.Available,
          .AvailableFrom = c.AvailableFrom,
          .Expires = c.Expires.value_or(base::Time{}),
          .ID = c.ID,
          .Size = c.Size.value_or(0),
          .Source = c.Source,
          .UnusedBytes = c.UnusedBytes};
}

// The local add-on credit has no ID field, so its entries can be told apart only by their
// contents.
models::TeamAddonCredit AddonCreditOf(const client::records::TeamCredit& c) {
  return {.AutoRenewal = c.AutoRenewal,
          .CreatedAt = c.CreatedAt,
          .DataCredit = c.DataCredit,
          .ExpiresAt = c.ExpiresAt,
          .TeamID = c.TeamID,
          .TotalCreditsPurchased = c.TotalCreditsPurchased};
}

models::TeamCreditTier CreditTierOf(const client::records::TeamCreditTier& t) {
  return {.Active = t.Active,
          .ExpiryPeriod = t.ExpiryPeriod,
          .ID = t.ID,
          .MaxValue = t.MaxValue,
          .MinValue = t.MinValue,
          .Name = t.Name,
          .RecommendedQuantities = t.RecommendedQuantities,
          .TemplateID = t.TemplateID,
          .Unit = t.Unit,
          .UnitPrice = t.UnitPrice};
}

// Keeps an absent limit absent, so "no limit sent" is not confused with a limit whose value is 0.
std::optional<models::GeneralLimit> LimitOf(const std::optional<client::records::GeneralLimit>& l) {
  if (!l) return std::nullopt;
  return models::GeneralLimit{.Type = l->Type, .Value = l->Value};
}

// Only these three limits are passed on; another one, to reach the answer, needs a field in the
// local model and a line here.
models::TeamLimit LimitsOf(const client::records::TeamLimit& l) {
  return {.LinkMaxAccessLimit = LimitOf(l.LinkMaxAccessLimit),
          .PackageMaxFileSizeSent = LimitOf(l.PackageMaxFileSizeSent),
          .PackageMaxRecipients = LimitOf(l.PackageMaxRecipients)};
}

// A missing policy key becomes an empty string; the other fields are copied as they are.
models::TeamMember MemberOf(const client::records::TeamMember& m) {
  return {.ID = m.ID,
          .Name = m.Name,
          .PolicyKey = m.PolicyKey.value_or(""),
          .PolicyName = m.PolicyName,
          .UserID = m.UserID};
}

// The OK answer of a read's value converted, or its failure, logged as "<failure>: <text>".
template <class OK, class V, class Convert>
ResponderPtr Answer(logging::Logger& logger, errors::Answer<V> result, std::string_view failure,
                    Convert convert) {
  // The names refer into result, which this function owns, so the value can be moved into convert
  // below.
  auto& [value, refusal] = result;
  if (refusal) {
    logger.Errorf("{}: {}", failure, refusal.err->Message());
    return Fail(refusal);
  }
  // convert runs once, and only on success. It gets an rvalue, so converters taking a const
  // reference, like SubscriptionOf, and lambdas taking their argument by value both fit.
  auto r = Make<OK>();
  r->Payload = convert(std::move(value));
  return r;
}

}  // namespace

// Hands a refusal on unchanged and does not log it; TagsHandler logs it through Answer, so it
// appears once.
errors::Answer<std::vector<models::Tag>> AccountHandlers::fetchTags(const base::Context& ctx,
                                                                    const std::string& teamID) {
  auto [tags, refusal] = account_->GetTeamTags(ctx, teamID);
  if (refusal) return refusal;
  std::vector<models::Tag> out;
  out.reserve(tags.size());
  for (const auto& t : tags) out.push_back(TagOf(t));
  return out;
}

// Asks for pages from 1 on until the entries received reach the total the latest page reports.
// With a total of 120 the count goes 50, 100, 120 and the third page ends the walk. Null entries
// are counted but not returned; if they were not counted, one null would hold the count below the
// total and the walk would run on to the page limit.
errors::Answer<std::vector<client::records::ListTeamspace>> AccountHandlers::getTeamspaces(
    const base::Context& ctx, const std::string& teamID) {
  std::vector<client::records::ListTeamspace> spaces;
  spaces.reserve(kTeamspacePageSize);
  int64_t received = 0;  // entries the pages held, null ones too, against the pages' total
  for (int64_t page = 1; page <= kMaxTeamspacePages; ++page) {
    auto [paged, refusal] = account_->GetPaginatedTeamspaces(ctx, teamID, kTeamspacePageSize, page);
    // A failure on a later page discards what the earlier pages gave, so the caller never gets a
    // partial list.
    if (refusal) return refusal;
    if (paged.Records) {
      received += static_cast<int64_t>(paged.Records->size());
      for (const auto& r : *paged.Records) {
        if (r) spaces.push_back(*r);
      }
    }
    // A page without a total says nothing about further pages: what came is all there is.
    const int64_t total = paged.Metadata ? paged.Metadata->Total : 0;
    // Tested after the page is added, so at least one page is always read and a total of 0 ends
    // the walk there. The total is taken anew from each page, so the last one read decides.
    if (received >= total) return spaces;
  }
  // Reached when the pages hold fewer entries than their total promises, for instance when they
  // keep coming back empty.
  return errors::Refusal{
      500, errors::New("getTeamspaces: pagination request limit exceeded", errors::kCodePageLimit)};
}

ResponderPtr AccountHandlers::TeamsHandler(operations::TeamsParams params, PrincipalRef) {
  return Answer<operations::TeamsOK>(*logger_, fetchTeams(requestContext(params.HTTPRequest)),
                                     "failed to fetch teams",
                                     [](auto teams) { return ListOf(std::move(teams)); });
}

ResponderPtr AccountHandlers::GetTeamSubscriptionHandler(const operations::GetTeamSubscriptionParams& params,
                                                         PrincipalRef) {
  return Answer<operations::GetTeamSubscriptionOK>(
      *logger_, account_->GetTeamSubscription(requestContext(params.HTTPRequest), params.TeamID),
      "failed to fetch team subscription", SubscriptionOf);
}

ResponderPtr AccountHandlers::TagsHandler(const operations::TagsParams& params, PrincipalRef) {
  return Answer<operations::TagsOK>(*logger_, fetchTags(requestContext(params.HTTPRequest), params.TeamID),
                                    "failed to fetch tags",
                                    [](auto tags) { return ListOf(std::move(tags)); });
}

ResponderPtr AccountHandlers::GetTeamCreditsHandler(const operations::GetTeamCreditsParams& params,
                                                    PrincipalRef) {
  const base::Context& ctx = requestContext(params.HTTPRequest);
  // Answer takes a single result, so the first read is checked by hand here. If it fails, the
  // add-on credits are not requested.
  auto [credits, refusal] = account_->GetTeamCredits(ctx, params.TeamID);
  if (refusal) {
    logger_->Errorf("failed to fetch team credits: {}", refusal.err->Message());
    return Fail(refusal);
  }
  // Both reads must succeed: the add-on credits' failure is the answer though the credits were read.
  return Answer<operations::GetTeamCreditsOK>(
      *logger_, account_->GetTeamAddonCredits(ctx, params.TeamID), "failed to fetch team addon credits",
      [&credits](auto addons) {
        // credits is captured by reference and then moved from. This holds because Answer calls
        // the lambda before it returns, and no more than once.
        return models::TeamCreditsResponse{
            .Addons = ListOf<models::TeamAddonCredit>(std::move(addons), AddonCreditOf),
            .Credits = ListOf<models::TeamCredit>(std::move(credits), CreditOf)};
      });
}

// ListOf needs its entry type spelled out here: it cannot be deduced from the converter. The same
// goes for the other lists that are converted.
ResponderPtr AccountHandlers::GetTeamCreditTiersHandler(const operations::GetTeamCreditTiersParams& params,
                                                        PrincipalRef) {
  return Answer<operations::GetTeamCreditTiersOK>(
      *logger_, account_->GetTeamCreditTiers(requestContext(params.HTTPRequest), params.TeamID),
      "failed to fetch team credit tiers",
      [](auto tiers) { return ListOf<models::TeamCreditTier>(std::move(tiers), CreditTierOf); });
}

ResponderPtr AccountHandlers::GetTeamLimitsHandler(const operations::GetTeamLimitsParams& params,
                                                   PrincipalRef) {
  return Answer<operations::GetTeamLimitsOK>(
      *logger_, account_->GetTeamLimits(requestContext(params.HTTPRequest), params.TeamID),
      "failed to fetch team limits", LimitsOf);
}

ResponderPtr AccountHandlers::GetTeamMembersHandler(const operations::GetTeamMembersParams& params,
                                                    PrincipalRef) {
  return Answer<operations::GetTeamMembersOK>(
      *logger_, account_->GetTeamMembers(requestContext(params.HTTPRequest), params.TeamID),
      "failed to fetch team members",
      [](auto members) { return ListOf<models::TeamMember>(std::move(members), MemberOf); });
}

ResponderPtr AccountHandlers::GetTeamspacesHandler(const operations::GetTeamspacesParams& params,
                                                   PrincipalRef) {
  // Checked before getTeamspaces, as the ID would become part of the backend request. This refusal
  // is answered without an error line in the log, unlike a failed read.
  if (params.TeamID.empty()) return Fail(400, errors::kCodeTeamIDBlank, "team ID is required");
  return Answer<operations::GetTeamspacesOK>(
      *logger_, getTeamspaces(requestContext(params.HTTPRequest), params.TeamID),
      "failed to fetch teamspaces", [](auto spaces) {
        return ListOf<models::Teamspace>(std::move(spaces), [](const client::records::ListTeamspace& s) {
          return models::Teamspace{.ID = s.ID, .Name = s.Name};
        });
      });
}

}  // namespace vusk::restapi::handlers
