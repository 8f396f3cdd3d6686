#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "pkg/errors/error.h"

namespace vusk::transfer {

// What hands out references on live transfers (the registry) and takes them back.
class Holder {
 public:
  // Takes back one reference on the transfer with that id.
  virtual errors::ErrorPtr Release(const std::string& transferID) = 0;

 protected:
  Holder() = default;
  ~Holder() = default;
  Holder(const Holder&) = default;
  Holder& operator=(const Holder&) = default;
};

// One reference on a live transfer, released when the handle goes or at Release; a handle made
// by Unheld carries none (a stored transfer not in memory). It moves and is never copied: a copy
// would take a reference nobody sees taken, and a second holder asks the registry for its own.
// The object stays usable after the release, as every holder's does after a delete.
template <class T>
class [[nodiscard]] Held {
 public:
  Held() = default;
  Held(std::nullptr_t) {}  // NOLINT: an empty handle, as a null pointer
  // A reference the holder has just taken on t.
  Held(Holder& holder, std::shared_ptr<T> t) : holder_(&holder), t_(std::move(t)) {}
  static Held Unheld(std::shared_ptr<T> t) {
    Held h;
    h.t_ = std::move(t);
    return h;
  }
  Held(Held&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)), t_(std::move(other.t_)) {}
  // An upload's or a download's handle as a transfer's.
  template <class U>
  requires std::is_convertible_v<U*, T*> Held(Held<U>&& other)
  noexcept  // NOLINT: converts as its pointer does
      : holder_(std::exchange(other.holder_, nullptr)), t_(std::move(other.t_)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      errors::Ignore(Release(), "fails only when a delete took every reference");
      holder_ = std::exchange(other.holder_, nullptr);
      t_ = std::move(other.t_);
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { errors::Ignore(Release(), "fails only when a delete took every reference"); }

  // Gives the reference back now; the end of the handle then gives back nothing. Fails with
  // "transfer not found" once a delete took every holder's reference.
  errors::ErrorPtr Release() {
    Holder* holder = std::exchange(holder_, nullptr);
    if (holder == nullptr || t_ == nullptr) return nullptr;
    return holder->Release(t_->ID());
  }
  // Whether the handle still carries a reference.
  bool Holds() const { return holder_ != nullptr; }

  T* get() const { return t_.get(); }
  T* operator->() const { return t_.get(); }
  T& operator*() const { return *t_; }
  explicit operator bool() const { return t_ != nullptr; }
  const std::shared_ptr<T>& Ptr() const { return t_; }
  // Passes as the object to what only reads it for the call; never from a handle about to go,
  // whose reference would end before the object's use.
  operator const std::shared_ptr<T>&() const& { return t_; }  // NOLINT: the handle is its object
  operator const std::shared_ptr<T>&() const&& = delete;
  // The same as the object's base (an upload as a transfer).
  template <class U>
  requires(std::is_convertible_v<T*, U*> && !std::is_same_v<T, U>) operator std::shared_ptr<U>()
      const& {  // NOLINT: the handle is its object
    return t_;
  }
  template <class U>
  requires(std::is_convertible_v<T*, U*> && !std::is_same_v<T, U>) operator std::shared_ptr<U>() const&& =
      delete;

  bool operator==(std::nullptr_t) const { return t_ == nullptr; }
  template <class U>
  bool operator==(const Held<U>& other) const {
    return t_ == other.t_;
  }
  template <class U>
  bool operator==(const std::shared_ptr<U>& other) const {
    return t_ == other;
  }

 private:
  template <class U>
  friend class Held;

  Holder* holder_ = nullptr;
  std::shared_ptr<T> t_;
};

}  // namespace vusk::transfer
