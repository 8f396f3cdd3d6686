#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/logging/logger.h"  // fmt and "{}" of failures

namespace vusk::errors {

// A failure that is only a message. Its kinds are plain failures, not Errors: callers
// classify a failure by kind (base::As<DiskError>) before they give it a code.
class MessageError : public base::Failure {
 public:
  explicit MessageError(std::string message, base::FailurePtr cause = nullptr)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  base::FailurePtr Unwrap() const override { return cause_; }

 private:
  std::string message_;
  base::FailurePtr cause_;  // kept for what the text cannot say (the system's errno)
};

// The local disk failed during a chunk read or write.
class DiskError final : public MessageError {
 public:
  using MessageError::MessageError;
};

// A storage request failed.
class NetworkError final : public MessageError {
 public:
  using MessageError::MessageError;
};

// A storage request was answered 403.
class NetworkForbiddenError final : public MessageError {
 public:
  using MessageError::MessageError;
};

// A share link has reached its access limit.
class LinkAccessLimitReachedError final : public MessageError {
 public:
  using MessageError::MessageError;
};

// The kinds' constructors: a message alone is kept as it stands; with arguments it is an fmt
// pattern filled with them.
inline std::shared_ptr<const DiskError> NewDiskError(std::string message) {
  return std::make_shared<const DiskError>(std::move(message));
}
template <class A0, class... A>
std::shared_ptr<const DiskError> NewDiskError(fmt::format_string<A0, A...> format, A0&& a0, A&&... args) {
  return NewDiskError(fmt::format(format, std::forward<A0>(a0), std::forward<A>(args)...));
}

inline std::shared_ptr<const NetworkError> NewNetworkError(std::string message) {
  return std::make_shared<const NetworkError>(std::move(message));
}
template <class A0, class... A>
std::shared_ptr<const NetworkError> NewNetworkError(fmt::format_string<A0, A...> format, A0&& a0,
                                                    A&&... args) {
  return NewNetworkError(fmt::format(format, std::forward<A0>(a0), std::forward<A>(args)...));
}

inline std::shared_ptr<const NetworkForbiddenError> NewNetworkForbiddenError(std::string message) {
  return std::make_shared<const NetworkForbiddenError>(std::move(message));
}
template <class A0, class... A>
std::shared_ptr<const NetworkForbiddenError> NewNetworkForbiddenError(fmt::format_string<A0, A...> format,
                                                                      A0&& a0, A&&... args) {
  return NewNetworkForbiddenError(fmt::format(format, std::forward<A0>(a0), std::forward<A>(args)...));
}

// A cancelled operation: "context canceled", unwrapping to base::Canceled().
class ContextError final : public base::Failure {
 public:
  std::string Message() const override { return "context canceled"; }
  base::FailurePtr Unwrap() const override { return base::Canceled(); }
};

// A pattern that failure texts are matched against: Matches(message) is
// compare(message, partial message).
class PlainTextError final : public base::Failure {
 public:
  using Compare = std::function<bool(std::string_view message, std::string_view partial)>;
  PlainTextError(std::string partial_message, Compare compare)
      : partial_message_(std::move(partial_message)), compare_(std::move(compare)) {}
  std::string Message() const override { return partial_message_; }
  bool Matches(std::string_view message) const { return compare_ && compare_(message, partial_message_); }

 private:
  std::string partial_message_;
  Compare compare_;
};

inline std::shared_ptr<const PlainTextError> NewPlainTextError(std::string partial_message,
                                                               PlainTextError::Compare compare) {
  return std::make_shared<const PlainTextError>(std::move(partial_message), std::move(compare));
}

}  // namespace vusk::errors
