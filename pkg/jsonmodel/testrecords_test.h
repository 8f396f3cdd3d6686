#pragma once

// Records that the runtime's tests share.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::jsonmodel::testing {

struct Inner {
  std::string Name{};
  std::optional<std::string> Code{};  // required
  VUSK_JSON_RECORD(Inner)
};

// One field per presence kind and member type.
struct Presence {
  std::string OptText{};
  int64_t OptInt = 0;
  bool OptBool = false;
  double OptNum = 0;
  base::Time OptTime{};
  std::map<std::string, std::string> OptMap{};
  std::vector<std::string> OptList{};
  std::optional<Inner> OptRec{};
  std::optional<std::string> SetText{};
  std::optional<bool> SetBool{};
  std::optional<int64_t> SetInt{};
  std::optional<std::string> ReqText{};
  std::optional<base::Time> ReqTime{};
  std::optional<std::vector<std::string>> ReqList{};
  std::optional<std::vector<std::optional<Inner>>> AllList{};
  std::optional<std::map<std::string, std::string>> AllMap{};
  int64_t AllInt = 0;
  std::string Mail{};
  Bytes Raw{};
  Any Extra{};
  VUSK_JSON_RECORD(Presence)
};

// One field per rule of the schema check.
struct Ruled {
  int64_t Limit = 0;                                  // 1..65535 when not 0
  std::string Name{};                                 // at most 5 characters
  std::string Short{};                                // at least 2 characters
  std::optional<std::string> Kind{};                  // "file", "directory"
  std::string Mail{};                                 // e-mail
  base::Time When{};                                  // date-time
  std::optional<std::vector<std::string>> Formats{};  // entries "text", "csv"
  std::vector<std::string> Recipients{};              // entries e-mail
  std::vector<std::optional<Inner>> Items{};          // entries by their own rules
  std::vector<std::string> Tags{};                    // no two alike
  std::optional<bool> Done{};                         // read-only
  std::string Token{};                                // read-only
  std::optional<Inner> Child{};                       // nested
  VUSK_JSON_RECORD(Ruled)
};

// Three levels of nesting for the prefixing of failures.
struct Middle {
  std::optional<Inner> Leaf{};
  VUSK_JSON_RECORD(Middle)
};
struct Outer {
  std::optional<std::vector<std::optional<Middle>>> Parts{};
  std::optional<Middle> Single{};
  VUSK_JSON_RECORD(Outer)
};

// A record with the extra keys of its object kept aside.
struct Open {
  std::optional<std::string> Code{};
  std::string Msg{};
  std::map<std::string, Any> More{};
  VUSK_JSON_RECORD(Open)
};

// The same rules under the local API's policy: the format is tested after the enumeration.
struct LocalRuled {
  std::optional<std::string> Mail{};  // e-mail and "a@b.c" or "x"
  VUSK_JSON_RECORD(LocalRuled)
};
struct BackendRuled {
  std::optional<std::string> Mail{};
  VUSK_JSON_RECORD(BackendRuled)
};

}  // namespace vusk::jsonmodel::testing
