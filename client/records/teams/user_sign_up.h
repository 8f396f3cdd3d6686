#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One quantity of a plan product bought at sign-up.
struct UserSignUpPlanQuantitiesItems0 {
  std::optional<int64_t> Quantity{};
  std::optional<std::string> Type{};
  VUSK_JSON_RECORD(UserSignUpPlanQuantitiesItems0)
};

// The body that creates a user account together with its first team.
struct UserSignUp {
  std::string AffiliateCode{};
  std::string ClientType{};
  std::optional<std::string> Email{};
  std::string GroupID{};
  std::optional<std::string> Name{};
  std::string Password{};
  std::string Plan{};
  std::optional<std::vector<std::optional<UserSignUpPlanQuantitiesItems0>>> PlanQuantities{};
  std::string PromotionCode{};
  std::optional<std::string> ProviderType{};
  std::string TeamName{};
  std::string TeamSubdomain{};
  std::string TimeZone{};
  std::string Token{};
  VUSK_JSON_RECORD(UserSignUp)
};

}  // namespace vusk::client::records
