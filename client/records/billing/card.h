/*
 * Holds one payment card as a value record, which TeamSubscription embeds as its default card.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A payment card of a team.
struct Card {
  std::string Address{};
  std::string Address2{};
  std::string City{};
  std::string Country{};
  std::optional<bool> Default{};
  // Zero is not a calendar month, so the initial value cannot be mistaken for a real expiry month.
  int64_t ExpiryMonth = 0;
  int64_t ExpiryYear = 0;
  std::string ID{};
  std::string MaskedCardNumber{};
  std::string Name{};
  std::string State{};
  std::string Token{};
  std::string Zip{};
  VUSK_JSON_RECORD(Card)
};

}  // namespace vusk::client::records
