#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vusk::base {

class Failure;

// A shared_ptr<const Failure> (null is success) that the compiler will not let a caller drop
// silently: a function returning one warns when its result is ignored. It converts to and from
// the shared_ptr, so make_shared results, nullptr, comparisons and the pointer casts work as
// they do on the shared_ptr. A failure dropped on purpose goes through errors::Ignore, which
// says why.
class [[nodiscard]] FailurePtr : public std::shared_ptr<const Failure> {
 public:
  using std::shared_ptr<const Failure>::shared_ptr;
  FailurePtr() = default;
  FailurePtr(std::shared_ptr<const Failure> f) noexcept  // NOLINT: converts implicitly
      : std::shared_ptr<const Failure>(std::move(f)) {}
};

// The one polymorphic failure base: a text and an optional cause. Every failure of the
// system (coded errors, message-only kinds, context failures) derives from it.
class Failure {
 public:
  virtual ~Failure() = default;
  virtual std::string Message() const = 0;
  // The wrapped cause, or null.
  virtual FailurePtr Unwrap() const { return nullptr; }
};

// A failure that is only a text, optionally wrapping a cause (the text then stands alone;
// the cause is kept for Is/As).
class TextFailure : public Failure {
 public:
  explicit TextFailure(std::string text, FailurePtr cause = nullptr)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  FailurePtr Unwrap() const override { return cause_; }

 private:
  std::string text_;
  FailurePtr cause_;
};

inline FailurePtr NewFailure(std::string text) { return std::make_shared<TextFailure>(std::move(text)); }

// A failure with the text `text` that keeps `cause` in its chain.
inline FailurePtr WrapFailure(std::string text, FailurePtr cause) {
  return std::make_shared<TextFailure>(std::move(text), std::move(cause));
}

// Whether `target` (compared by identity) stands anywhere in the chain of `err`.
bool Is(const FailurePtr& err, const FailurePtr& target);

// The first failure of kind T in the chain of `err`, or null.
template <class T>
std::shared_ptr<const T> As(const FailurePtr& err) {
  for (FailurePtr cur = err; cur; cur = cur->Unwrap()) {
    if (auto p = std::dynamic_pointer_cast<const T>(cur)) return p;
  }
  return nullptr;
}

// The text of a failure, or "<nil>" for none (as "%v" prints an absent failure).
std::string Message(const FailurePtr& err);

}  // namespace vusk::base
