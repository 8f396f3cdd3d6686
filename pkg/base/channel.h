#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "pkg/base/context.h"

namespace vusk::base {

// A closable FIFO channel. Capacity 0 is unbuffered: a send completes only when a receiver
// has taken the value. Sends on a closed channel fail; receives drain what is buffered and
// then give nullopt. Receivers and senders wait apart, and an unbuffered sender on a wake-up of
// its own, so a take wakes the one sender it concerns, not every task blocked on the channel.
template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  bool Send(T value) { return SendImpl(nullptr, std::move(value)); }
  // False when the channel is closed or ctx ends first (the value is then not delivered).
  bool Send(const Context& ctx, T value) { return SendImpl(&ctx, std::move(value)); }

  // Never blocks: false when the buffer is full (unbuffered: no receiver waiting) or closed.
  bool TrySend(T value) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    if (capacity_ == 0) {
      if (waiting_receivers_ <= pending_unbuffered_) return false;
      buf_.push_back({++next_ticket_, nullptr, std::move(value)});
      ++pending_unbuffered_;
    } else {
      if (buf_.size() >= capacity_) return false;
      buf_.push_back({0, nullptr, std::move(value)});
    }
    recvCv_.notify_all();
    return true;
  }

  std::optional<T> Recv() { return RecvImpl(nullptr); }
  // nullopt when closed and drained, or when ctx ends first.
  std::optional<T> Recv(const Context& ctx) { return RecvImpl(&ctx); }

  std::optional<T> TryRecv() {
    std::lock_guard lk(mu_);
    return TakeLocked();
  }

  // Wakes every waiter; idempotent.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    recvCv_.notify_all();
    sendCv_.notify_all();
    for (const auto& e : buf_) {
      if (e.sender != nullptr) e.sender->notify_all();
    }
  }

  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return buf_.size();
  }
  size_t Capacity() const { return capacity_; }
  // Tasks blocked in Send or Recv right now; lets a test close only after a waiter has blocked.
  size_t Waiters() const {
    std::lock_guard lk(mu_);
    return waiting_senders_ + waiting_receivers_;
  }

 private:
  struct Entry {
    uint64_t ticket;                  // unbuffered sends wait for their ticket to be taken
    std::condition_variable* sender;  // the waiting unbuffered sender's wake-up, if any
    T value;
  };

  // The registration ends (waiting out a running callback) before cv goes.
  CancelRegistration Watch(const Context* ctx, std::condition_variable& cv) {
    if (ctx == nullptr) return {};
    return ctx->OnCancel([this, &cv] {
      std::lock_guard lk(mu_);
      cv.notify_all();
    });
  }

  bool SendImpl(const Context* ctx, T value) {
    if (capacity_ > 0) return SendBuffered(ctx, std::move(value));
    std::condition_variable mine;
    auto reg = Watch(ctx, mine);
    std::unique_lock lk(mu_);
    auto cancelled = [&] { return ctx != nullptr && ctx->Done(); };
    if (closed_ || cancelled()) return false;
    uint64_t ticket = ++next_ticket_;
    buf_.push_back({ticket, &mine, std::move(value)});
    ++pending_unbuffered_;
    recvCv_.notify_all();
    ++waiting_senders_;
    mine.wait(lk, [&] { return taken_ >= ticket || closed_ || cancelled(); });
    --waiting_senders_;
    if (taken_ >= ticket) return true;
    // Not taken: withdraw the value.
    for (auto it = buf_.begin(); it != buf_.end(); ++it) {
      if (it->ticket == ticket) {
        buf_.erase(it);
        --pending_unbuffered_;
        return false;
      }
    }
    return true;
  }

  bool SendBuffered(const Context* ctx, T value) {
    auto reg = Watch(ctx, sendCv_);
    std::unique_lock lk(mu_);
    auto cancelled = [&] { return ctx != nullptr && ctx->Done(); };
    ++waiting_senders_;
    sendCv_.wait(lk, [&] { return closed_ || buf_.size() < capacity_ || cancelled(); });
    --waiting_senders_;
    if (closed_ || buf_.size() >= capacity_) return false;
    buf_.push_back({0, nullptr, std::move(value)});
    recvCv_.notify_all();
    return true;
  }

  std::optional<T> TakeLocked() {
    if (buf_.empty()) return std::nullopt;
    Entry e = std::move(buf_.front());
    buf_.pop_front();
    if (e.ticket != 0) {
      taken_ = e.ticket;
      --pending_unbuffered_;
      if (e.sender != nullptr) e.sender->notify_all();
    } else {
      sendCv_.notify_all();  // a place is free
    }
    return std::move(e.value);
  }

  std::optional<T> RecvImpl(const Context* ctx) {
    auto reg = Watch(ctx, recvCv_);
    std::unique_lock lk(mu_);
    ++waiting_receivers_;
    recvCv_.wait(lk, [&] { return !buf_.empty() || closed_ || (ctx != nullptr && ctx->Done()); });
    --waiting_receivers_;
    return TakeLocked();
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable recvCv_;
  std::condition_variable sendCv_;
  std::deque<Entry> buf_;
  bool closed_ = false;
  uint64_t next_ticket_ = 0;
  uint64_t taken_ = 0;
  size_t pending_unbuffered_ = 0;
  size_t waiting_receivers_ = 0;
  size_t waiting_senders_ = 0;
};

}  // namespace vusk::base
