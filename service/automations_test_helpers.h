#pragma once

// What the automation tests of the service and the handlers read back from the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/automations/storage.h"
#include "service/automations.h"

namespace vusk::service::testing {

// The ids of every stored automation, sorted: what the next start would load.
inline std::vector<std::string> StoredAutomationIDs(automations::Storage& store) {
  auto [loaded, err] = store.LoadAllAutomations();
  EXPECT_EQ(err, nullptr) << base::Message(err);
  std::vector<std::string> ids;
  ids.reserve(loaded.size());
  for (const auto& a : loaded) ids.push_back(a->ID());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace vusk::service::testing
