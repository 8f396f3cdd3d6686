/*
 * Declares the GET routes under /teams as data. The tables at the top tie a name in the URL to a
 * field of a parameter struct, and the entries below join such a table to a method, a path and the
 * type of the answer. VuskAPI reads method and path from operations like these when it builds its
 * router. A change to a route has to keep its path, its table and its struct in teams.h in step.
 */
#include "restapi/operations/teams.h"

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// The field is given as a pointer to member, so renaming TeamID alone fails to compile. The string
// has no such check: it has to repeat the name between the braces of the path, under which the
// router stores the captured value.
constexpr Param kGetTeamCreditsParams[] = {
    Path<&GetTeamCreditsParams::TeamID>("team_id"),
};

// Leaving out the base path, /teams/42/credits/tiers has four segments and /teams/42/credits has
// three. The router compares only routes of equal length, so these two never compete.
constexpr Param kGetTeamCreditTiersParams[] = {
    Path<&GetTeamCreditTiersParams::TeamID>("team_id"),
};

constexpr Param kGetTeamLimitsParams[] = {
    Path<&GetTeamLimitsParams::TeamID>("team_id"),
};

constexpr Param kGetTeamMembersParams[] = {
    Path<&GetTeamMembersParams::TeamID>("team_id"),
};

constexpr Param kGetTeamspacesParams[] = {
    Path<&GetTeamspacesParams::TeamID>("team_id"),
};

constexpr Param kGetTeamSubscriptionParams[] = {
    Path<&GetTeamSubscriptionParams::TeamID>("team_id"),
};

// The tables look alike but cannot be merged, because each row names a member of a different
// struct.
constexpr Param kTagsParams[] = {
    Path<&TagsParams::TeamID>("team_id"),
};

}  // namespace

// The one entry here without .params, as nothing is read from its URL. Lists are declared with
// ArrayOf and have a RecordList in teams.h, single records with Ref and an optional.
VUSK_OPERATION(Teams, {.id = "teams",
                       .method = "GET",
                       .path = "/teams",
                       .tag = "teams",
                       .summary = "Teams of the signed-in user",
                       .ok = ArrayOf<models::UserTeam>()})
VUSK_OPERATION(GetTeamCredits, {.id = "getTeamCredits",
                                .method = "GET",
                                .path = "/teams/{team_id}/credits",
                                .tag = "teams",
                                .summary = "Credits of a team",
                                .params = kGetTeamCreditsParams,
                                .ok = Ref<models::TeamCreditsResponse>()})
VUSK_OPERATION(GetTeamCreditTiers, {.id = "getTeamCreditTiers",
                                    .method = "GET",
                                    .path = "/teams/{team_id}/credits/tiers",
                                    .tag = "teams",
                                    .summary = "Credit tiers of a team",
                                    .params = kGetTeamCreditTiersParams,
                                    .ok = ArrayOf<models::TeamCreditTier>()})
VUSK_OPERATION(GetTeamLimits, {.id = "getTeamLimits",
                               .method = "GET",
                               .path = "/teams/{team_id}/limits",
                               .tag = "teams",
                               .summary = "Limits of a team",
                               .params = kGetTeamLimitsParams,
                               .ok = Ref<models::TeamLimit>()})
VUSK_OPERATION(GetTeamMembers, {.id = "getTeamMembers",
                                .method = "GET",
                                .path = "/teams/{team_id}/members",
                                .tag = "teams",
                                .summary = "Members of a team",
                                .params = kGetTeamMembersParams,
                                .ok = ArrayOf<models::TeamMember>()})
VUSK_OPERATION(GetTeamspaces, {.id = "getTeamspaces",
                               .method = "GET",
                               .path = "/teams/{team_id}/spaces",
                               .tag = "teams",
                               .summary = "Teamspaces of a team",
                               .params = kGetTeamspacesParams,
                               .ok = ArrayOf<models::Teamspace>()})
VUSK_OPERATION(GetTeamSubscription, {.id = "getTeamSubscription",
                                     .method = "GET",
                                     .path = "/teams/{team_id}/subscription",
                                     .tag = "teams",
                                     .summary = "Subscription of a team",
                                     .params = kGetTeamSubscriptionParams,
                                     .ok = Ref<models::TeamSubscription>()})
VUSK_OPERATION(Tags, {.id = "tags",
                      .method = "GET",
                      .path = "/teams/{team_id}/tags",
                      .tag = "teams",
                      .summary = "Tags of a team",
                      .params = kTagsParams,
                      .ok = ArrayOf<models::Tag>()})

}  // namespace vusk::restapi::operations
