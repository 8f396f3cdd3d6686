/*
 * Carries two switches and a list of links, where a missing list, an empty list and a list holding
 * an empty entry are distinct states.
 */
#pragma once

#include <optional>
#include <vector>

#include "client/records/teams/help_link.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A team's customer support settings.
struct CustomerSupport {
  std::optional<bool> ChatEnabled{};
  std::optional<bool> CustomerHelpLinksEnabled{};
  std::optional<std::vector<std::optional<HelpLink>>> HelpLinks{};
  VUSK_JSON_RECORD(CustomerSupport)
};

}  // namespace vusk::client::records
