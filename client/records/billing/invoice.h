/*
 * Holds one invoice in plain members without any std::optional, so an amount of 0 and an amount
 * that was never set look the same.
 */
#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One invoice of a team.
struct Invoice {
  double AmountDue = 0;
  double AmountPaid = 0;
  double AmountRemaining = 0;
  std::string Currency{};
  base::Time DueDate{};
  std::string ID{};
  base::Time InvoiceDate{};
  std::string Pdf{};
  base::Time PeriodEnd{};
  base::Time PeriodStart{};
  std::string Reason{};
  double Tax = 0;
  std::string TeamID{};
  double Total = 0;
  std::string TransactionNumber{};
  std::string URL{};
  VUSK_JSON_RECORD(Invoice)
};

}  // namespace vusk::client::records
