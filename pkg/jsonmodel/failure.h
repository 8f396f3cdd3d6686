#pragma once

// The failures of the record checks (their codes are in pkg/errors/codes.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/failure.h"
#include "pkg/errors/error.h"

namespace vusk::jsonmodel {

// One failed check of one field: its dotted path (name), where the value was ("body"), the
// value's text and the message, which begins with the name.
class ValidationFailure : public base::Failure {
 public:
  ValidationFailure(std::string name, std::string in, std::string value, std::string message,
                    std::vector<std::string> allowed = {})
      : name_(std::move(name)),
        in_(std::move(in)),
        value_(std::move(value)),
        message_(std::move(message)),
        allowed_(std::move(allowed)) {}
  std::string Message() const override { return message_; }
  const std::string& Name() const { return name_; }
  const std::string& In() const { return in_; }
  const std::string& Value() const { return value_; }
  const std::vector<std::string>& Allowed() const { return allowed_; }

 private:
  std::string name_, in_, value_, message_;
  std::vector<std::string> allowed_;
};

// Several failures in check order (each a ValidationFailure or a CompositeFailure, as Errors).
// Its text is "validation failure list:" and each member's text on a line of its own.
class CompositeFailure : public base::Failure {
 public:
  explicit CompositeFailure(std::vector<errors::ErrorPtr> members) : members_(std::move(members)) {}
  std::string Message() const override;
  const std::vector<errors::ErrorPtr>& Members() const { return members_; }

 private:
  std::vector<errors::ErrorPtr> members_;
};

// The failure makers; `in` is where the value was ("body" for record checks).
errors::ErrorPtr RequiredFailure(std::string_view name, std::string_view in);
errors::ErrorPtr InvalidTypeFailure(std::string_view name, std::string_view in, std::string_view format,
                                    std::string_view value);
errors::ErrorPtr TooLongFailure(std::string_view name, std::string_view in, int64_t max,
                                std::string_view value);
errors::ErrorPtr TooShortFailure(std::string_view name, std::string_view in, int64_t min,
                                 std::string_view value);
errors::ErrorPtr EnumFailure(std::string_view name, std::string_view in, std::string_view value,
                             const std::vector<std::string>& allowed);
errors::ErrorPtr MaximumFailure(std::string_view name, std::string_view in, int64_t max, int64_t value);
errors::ErrorPtr MinimumFailure(std::string_view name, std::string_view in, int64_t min, int64_t value);
errors::ErrorPtr DuplicateItemsFailure(std::string_view name, std::string_view in);
errors::ErrorPtr ReadOnlyFailure(std::string_view name, std::string_view in, std::string_view value);
// The composite of the failures (code 422, "validation failure list"); null when there are none.
errors::ErrorPtr CompositeOf(std::vector<errors::ErrorPtr> failures);

// The failure with its path prefixed by `prefix`: a named failure N becomes prefix.N (and its
// message gains "prefix."), an unnamed one takes the name prefix (its message gains "prefix"), a
// composite prefixes every member at any depth; other failures pass unchanged.
errors::ErrorPtr Prefix(const errors::ErrorPtr& err, std::string_view prefix);

// The first single failure of a failure, looking through composites at any depth.
errors::ErrorPtr FirstFailure(const errors::ErrorPtr& err);

}  // namespace vusk::jsonmodel
