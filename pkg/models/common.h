#pragma once

// The local API's records: shared forms and the two common answers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::models {

// A list written as null when unset and as [] when empty.
template <class T>
using List = std::optional<std::vector<T>>;
// A list of records held by reference: the list and each entry may be null.
template <class T>
using RecordList = std::optional<std::vector<std::optional<T>>>;

// The failure payload: the answer of every operation's default responder.
struct Error {
  int32_t Code = 0;     // the coded error's code, in decimal
  std::string Message;  // the failure's text
  VUSK_JSON_RECORD(Error)
};

// The acknowledgement payload; the agent always sends code 200.
struct OK {
  int32_t Code = 0;
  VUSK_JSON_RECORD(OK)
};

}  // namespace vusk::models
