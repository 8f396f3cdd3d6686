/*
 * Pairs the input of each team operation with its success and failure answers. teams.cpp refers to
 * the TeamID fields by pointer to member, which ties the two files together at compile time.
 * Success aliases use a RecordList for a list and an optional for a single record. The Default
 * aliases all name the same type, so overloads cannot tell them apart.
 */
#pragma once

// Team operations: teams, their credits, limits, members, teamspaces, subscription and tags.

#include "pkg/models/models.h"
#include "restapi/operations/declare.h"

namespace vusk::restapi::operations {

struct TeamsParams {
  // Not owned: the pointer is null until set and must not be used once the request is gone.
  const Request* HTTPRequest = nullptr;
};
using TeamsOK = OKResponder<models::RecordList<models::UserTeam>>;
using TeamsDefault = DefaultResponder;

struct GetTeamCreditsParams {
  const Request* HTTPRequest = nullptr;
  // Kept as text, with no numeric conversion.
  std::string TeamID;
};
using GetTeamCreditsOK = OKResponder<std::optional<models::TeamCreditsResponse>>;
using GetTeamCreditsDefault = DefaultResponder;

struct GetTeamCreditTiersParams {
  const Request* HTTPRequest = nullptr;
  std::string TeamID;
};
using GetTeamCreditTiersOK = OKResponder<models::RecordList<models::TeamCreditTier>>;
using GetTeamCreditTiersDefault = DefaultResponder;

struct GetTeamLimitsParams {
  const Request* HTTPRequest = nullptr;
  std::string TeamID;
};
using GetTeamLimitsOK = OKResponder<std::optional<models::TeamLimit>>;
using GetTeamLimitsDefault = DefaultResponder;

struct GetTeamMembersParams {
  const Request* HTTPRequest = nullptr;
  std::string TeamID;
};
using GetTeamMembersOK = OKResponder<models::RecordList<models::TeamMember>>;
using GetTeamMembersDefault = DefaultResponder;

struct GetTeamspacesParams {
  const Request* HTTPRequest = nullptr;
  std::string TeamID;
};
using GetTeamspacesOK = OKResponder<models::RecordList<models::Teamspace>>;
using GetTeamspacesDefault = DefaultResponder;

struct GetTeamSubscriptionParams {
  const Request* HTTPRequest = nullptr;
  std::string TeamID;
};
using GetTeamSubscriptionOK = OKResponder<std::optional<models::TeamSubscription>>;
using GetTeamSubscriptionDefault = DefaultResponder;

struct TagsParams {
  const Request* HTTPRequest = nullptr;
  std::string TeamID;
};
using TagsOK = OKResponder<models::RecordList<models::Tag>>;
using TagsDefault = DefaultResponder;

}  // namespace vusk::restapi::operations
