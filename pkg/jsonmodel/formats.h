#pragma once

// Text formats of record values: the registry the checks consult and the date-time forms.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/time.h"

namespace vusk::jsonmodel {

// A registry of named text formats. Built once, then only read. A name it does not know accepts
// every text.
class Formats {
 public:
  using Check = bool (*)(std::string_view text);
  // "date-time" and "email".
  static const Formats& Default();
  Formats& Add(std::string name, Check check);
  bool Validates(std::string_view name, std::string_view text) const;

 private:
  std::vector<std::pair<std::string, Check>> checks_;
};

// The date-time format: a calendar date with a four-digit year, "T", hh:mm:ss (hours to 23, minutes
// and seconds to 59), an optional fraction and "Z" or a numeric offset; letter case is ignored.
bool IsDateTime(std::string_view text);
// One mail address (RFC 5322 mailbox: an address, or a display name and the address in angle
// brackets) with a non-empty address part.
bool IsEmail(std::string_view text);

// The date-time of a record text. The empty text is the Unix epoch (UTC); any other text must fit
// one of the accepted forms (with six or three fraction digits and a zone with or without colon,
// RFC 3339 with any fraction, without zone, to the minute, with a blank for "T"); texts without a
// zone are UTC. Null when none fits.
std::optional<base::Time> ParseDateTime(std::string_view text);

}  // namespace vusk::jsonmodel
