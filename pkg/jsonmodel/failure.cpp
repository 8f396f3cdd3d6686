/*
 * Builds the errors that validation reports and reshapes them as they pass outward through nested
 * values. Each builder words its message and hands it to one helper, which wraps the details and a
 * code into an error. Several errors can be gathered into one composite, given a path prefix, or
 * reduced to their first leaf. Existing errors are not changed: prefixing makes new ones. A null
 * error means no failure throughout.
 */
#include "pkg/jsonmodel/failure.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>

#include "pkg/base/text.h"

namespace vusk::jsonmodel {

using errors::ErrorPtr;

// Two members with messages a and b give the heading with a colon, then a and b on lines of their
// own; without members the heading stands alone. A nested composite adds its own heading among the
// lines.
std::string CompositeFailure::Message() const {
  std::string out = "validation failure list";
  if (members_.empty()) return out;
  out += ":";
  for (const ErrorPtr& m : members_) {
    out += "\n";
    out += m ? m->Message() : std::string("<nil>");
  }
  return out;
}

namespace {

// Name, place, value and allowed list are kept apart from the message so that Prefix can rebuild
// the failure later. The views are copied into strings, so the error does not depend on the
// caller's buffers.
ErrorPtr Single(std::string_view name, std::string_view in, std::string value, std::string message,
                int64_t code, std::vector<std::string> allowed = {}) {
  return errors::New(std::make_shared<ValidationFailure>(std::string(name), std::string(in), std::move(value),
                                                         std::move(message), std::move(allowed)),
                     code);
}

}  // namespace

// The message must begin with the name, here and in the other builders, because Prefix extends it
// by putting text in front.
ErrorPtr RequiredFailure(std::string_view name, std::string_view in) {
  return Single(name, in, "", fmt::format("{} in {} is required", name, in), errors::kRequiredFailCode);
}

// The message shows the value quoted, while the failure keeps it as it came.
ErrorPtr InvalidTypeFailure(std::string_view name, std::string_view in, std::string_view format,
                            std::string_view value) {
  return Single(name, in, std::string(value),
                fmt::format("{} in {} must be of type {}: {}", name, in, format, base::Quote(value)),
                errors::kInvalidTypeCode);
}

// Nothing is measured here: the caller has already found the value too long. The value is kept in
// the failure but left out of the message.
ErrorPtr TooLongFailure(std::string_view name, std::string_view in, int64_t max, std::string_view value) {
  return Single(name, in, std::string(value),
                fmt::format("{} in {} should be at most {} chars long", name, in, max),
                errors::kTooLongFailCode);
}

ErrorPtr TooShortFailure(std::string_view name, std::string_view in, int64_t min, std::string_view value) {
  return Single(name, in, std::string(value),
                fmt::format("{} in {} should be at least {} chars long", name, in, min),
                errors::kTooShortFailCode);
}

// The allowed values appear joined by spaces in the message, as in [a b], and also travel as a
// list.
ErrorPtr EnumFailure(std::string_view name, std::string_view in, std::string_view value,
                     const std::vector<std::string>& allowed) {
  return Single(name, in, std::string(value),
                fmt::format("{} in {} should be one of [{}]", name, in, fmt::join(allowed, " ")),
                errors::kEnumFailCode, allowed);
}

ErrorPtr MaximumFailure(std::string_view name, std::string_view in, int64_t max, int64_t value) {
  return Single(name, in, std::to_string(value),
                fmt::format("{} in {} should be less than or equal to {}", name, in, max),
                errors::kMaxFailCode);
}

ErrorPtr MinimumFailure(std::string_view name, std::string_view in, int64_t min, int64_t value) {
  return Single(name, in, std::to_string(value),
                fmt::format("{} in {} should be greater than or equal to {}", name, in, min),
                errors::kMinFailCode);
}

ErrorPtr DuplicateItemsFailure(std::string_view name, std::string_view in) {
  return Single(name, in, "", fmt::format("{} in {} shouldn't contain duplicates", name, in),
                errors::kUniqueFailCode);
}

ErrorPtr ReadOnlyFailure(std::string_view name, std::string_view in, std::string_view value) {
  return Single(name, in, std::string(value), fmt::format("{} in {} is readOnly", name, in),
                errors::kReadOnlyFailCode);
}

// An empty list gives null, so a caller can return the result directly as success. A single
// failure is still wrapped.
ErrorPtr CompositeOf(std::vector<ErrorPtr> failures) {
  if (failures.empty()) return nullptr;
  return errors::New(std::make_shared<CompositeFailure>(std::move(failures)), errors::kCompositeFailCode);
}

// Puts a path in front of name and message alike: prefix items.0 on "id in body is required" gives
// "items.0.id in body is required". With no name the message starts with " in", so the prefix is
// joined without a dot. Applied from the inside out, b and then a give a.b.id.
ErrorPtr Prefix(const ErrorPtr& err, std::string_view prefix) {
  if (!err || prefix.empty()) return err;
  const base::FailurePtr& cause = err->Unwrap();
  if (auto v = std::dynamic_pointer_cast<const ValidationFailure>(cause)) {
    std::string name = v->Name().empty() ? std::string(prefix) : fmt::format("{}.{}", prefix, v->Name());
    std::string message = v->Name().empty() ? fmt::format("{}{}", prefix, v->Message())
                                            : fmt::format("{}.{}", prefix, v->Message());
    return Single(name, v->In(), v->Value(), std::move(message), err->Code(), v->Allowed());
  }
  // A composite words its message from its members, so prefixing each of them is enough. Null
  // members stay null, and the code is kept.
  if (auto c = std::dynamic_pointer_cast<const CompositeFailure>(cause)) {
    std::vector<ErrorPtr> members;
    members.reserve(c->Members().size());
    for (const ErrorPtr& m : c->Members()) members.push_back(Prefix(m, prefix));
    return errors::New(std::make_shared<CompositeFailure>(std::move(members)), err->Code());
  }
  // Other causes carry no name to extend, so the error goes back unchanged and without the path.
  return err;
}

// Searches depth first and skips null members: for null, a composite of A and B, then C, the
// result is A. A composite that holds no real failure gives null although err itself is set.
ErrorPtr FirstFailure(const ErrorPtr& err) {
  if (!err) return nullptr;
  auto c = std::dynamic_pointer_cast<const CompositeFailure>(err->Unwrap());
  if (!c) return err;
  for (const ErrorPtr& m : c->Members()) {
    if (ErrorPtr first = FirstFailure(m)) return first;
  }
  return nullptr;
}

}  // namespace vusk::jsonmodel
