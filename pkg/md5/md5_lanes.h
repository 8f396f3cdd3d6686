#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "pkg/base/count_wait.h"
#include "pkg/base/time_source.h"

namespace vusk::md5 {

// MD5 of many streams at once. MD5 is one long chain of dependent steps, so a core hashing one
// stream mostly waits; here the streams of the engine's chunk jobs each take one lane of a
// vector register and advance together, on one thread that serves them all. Each stream is
// still hashed strictly in the order its pieces are handed over.
class md5Lanes {
 public:
  static constexpr size_t kLanes = 8;
  // Streams no longer than this are best hashed on their owner's thread (see Stream).
  static constexpr size_t kHashHereBytes = 64 * 1024;

  // One stream's digest. A piece handed over must stay untouched until WaitHashed covers it;
  // a stream that ends first waits for its pieces.
  class Stream {
   public:
    // length, when known: a stream of at most kHashHereBytes is hashed on its owner's thread as
    // each piece is pushed. For a few blocks (a small file's one chunk) the hand-over to the lanes'
    // thread and the wake-up back cost far more than the hashing.
    explicit Stream(md5Lanes& lanes, std::optional<uint64_t> length = std::nullopt)
        : lanes_(lanes), here_(length && *length <= kHashHereBytes) {}
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Queues piece after the stream's earlier pieces.
    void Push(std::span<const char> piece);
    // Waits until the first count pieces are hashed. If it has to wait, it waits for up to more
    // pieces beyond those (as far as they are handed over): an owner that keeps the stream full is
    // then woken once per few pieces rather than for every one.
    void WaitHashed(uint64_t count, uint64_t more = 0);
    // How many pieces are hashed by now; no wait.
    uint64_t Hashed();
    // Waits for all pieces: 32 lower-case hexadecimal digits. Ends the digest.
    std::string Hex();

   private:
    friend class md5Lanes;
    md5Lanes& lanes_;
    const bool here_;
    // Counts a piece and completes the stream's pending block from its head (hashing it once
    // whole); p and n are moved past what it took.
    void fillTail(const unsigned char*& p, size_t& n);
    // Hashes a piece's whole blocks now and keeps its last bytes for the next.
    void absorb(const unsigned char* p, size_t n);
    // Touched by the hashing thread while pieces are pending, by the owner once they are not.
    uint32_t h_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint64_t total_ = 0;
    unsigned char tail_[64] = {};
    size_t tailLen_ = 0;
    // Guarded by the service's lock.
    std::deque<std::span<const unsigned char>> queue_;
    uint64_t pushed_ = 0;
    uint64_t hashed_ = 0;
    bool scheduled_ = false;      // waiting for a lane or in one
    bool owed_ = false;           // the owner waits for pieces to be hashed
    base::countWait hashedWait_;  // only this stream's owner waits on it

    // Under the service's lock.
    void waitHashed(std::unique_lock<std::mutex>& lk, uint64_t count);
  };

  // clock (none: the machine's) times the lone stream's moment.
  explicit md5Lanes(base::TimeSourcePtr clock = base::SystemTimeSource())
      : clock_(clock ? std::move(clock) : base::SystemTimeSource()) {}
  ~md5Lanes();
  md5Lanes(const md5Lanes&) = delete;
  md5Lanes& operator=(const md5Lanes&) = delete;

 private:
  void run();

  const base::TimeSourcePtr clock_;
  std::mutex mu_;
  std::condition_variable work_;
  std::deque<Stream*> ready_;  // streams with pieces, not in a lane
  size_t streams_ = 0;         // streams that have handed over a piece and not ended
  bool stop_ = false;
  std::thread thread_;  // started by the first piece
};

}  // namespace vusk::md5
