#include "pkg/md5/md5_lanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>

namespace vusk::md5 {

namespace {

static_assert(std::endian::native == std::endian::little, "MD5 words are read in the machine's order");

using Word = uint32_t;
// One word of every lane.
using Vec = Word __attribute__((vector_size(sizeof(Word) * md5Lanes::kLanes)));

constexpr std::array<Word, 64> kSines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr std::array<int, 16> kShifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// The sines with one word in every lane, read from memory as the steps' operands: the compiler
// builds each in registers otherwise, three instructions a step.
template <size_t... I>
constexpr std::array<Vec, 64> WideSines(std::index_sequence<I...>) {
  static_assert(md5Lanes::kLanes == 8);
  return {Vec{kSines[I], kSines[I], kSines[I], kSines[I], kSines[I], kSines[I], kSines[I], kSines[I]}...};
}
alignas(64) constexpr std::array<Vec, 64> kWideSines = WideSines(std::make_index_sequence<64>{});

// The lanes' inputs to one batch: where each lane's state lives, where its blocks start and how
// far it moves per block (0 for a lane that only repeats a dummy block).
struct Batch {
  std::array<Word*, md5Lanes::kLanes> state{};
  std::array<const unsigned char*, md5Lanes::kLanes> data{};
  std::array<size_t, md5Lanes::kLanes> step{};
  size_t blocks = 0;
};

// Keeps x whole in a vector register: the compiler can no longer regroup the sums around it.
template <typename V>
inline __attribute__((always_inline)) void Keep(V& x) {
#if !defined(__clang__)  // clang checks the operand against the file's target, not the function's
  asm("" : "+v"(x));
#else
  static_cast<void>(x);
#endif
}

// One step, on the words of all lanes (V = Vec) or of one stream (V = Word). Pinned (vector
// registers only): the sines come from sines, and the sum that does not need b is kept whole.
template <int I, bool kPinned, typename V>
inline __attribute__((always_inline)) void Step(V& a, V& b, V& c, V& d, const V* m, const V* sines) {
  V f;
  int g;
  if constexpr (I < 16) {
    f = d ^ (b & (c ^ d));
    g = I;
  } else if constexpr (I < 32) {
    f = c ^ (d & (b ^ c));
    g = (5 * I + 1) % 16;
  } else if constexpr (I < 48) {
    f = b ^ c ^ d;
    g = (3 * I + 5) % 16;
  } else {
    f = c ^ (b | ~d);
    g = (7 * I) % 16;
  }
  constexpr int kShift = kShifts[(I / 16) * 4 + I % 4];
  V t;
  if constexpr (std::is_same_v<V, Word> && I >= 16 && I < 32) {
    // Without a three-input instruction, the half that does not need b goes first.
    t = (d & b) + ((~d & c) + (a + (m[g] + kSines[I])));
  } else if constexpr (kPinned) {
    // Left to itself the compiler adds f to a first: one more add after b on every step's path,
    // a fifth of a lane's speed.
    V x = a + (m[g] + sines[I]);
    Keep(x);
    t = f + x;
  } else {
    t = f + (a + (m[g] + kSines[I]));  // only the last add waits for b
  }
  a = d;
  d = c;
  c = b;
  b = b + ((t << kShift) | (t >> (32 - kShift)));
}

template <bool kPinned, typename V, int... I>
inline __attribute__((always_inline)) void Steps(V& a, V& b, V& c, V& d, const V* m, const V* sines,
                                                 std::integer_sequence<int, I...>) {
  (Step<I, kPinned>(a, b, c, d, m, sines), ...);
}

// One 64-byte block into the state.
template <bool kPinned = false, typename V>
inline __attribute__((always_inline)) void Block(V& a, V& b, V& c, V& d, const V* m) {
  const V a0 = a, b0 = b, c0 = c, d0 = d;
  const V* sines = nullptr;
  if constexpr (kPinned) {
    sines = kWideSines.data();
    asm("" : "+r"(sines));  // the compiler no longer knows the values: it reads them
  }
  Steps<kPinned>(a, b, c, d, m, sines, std::make_integer_sequence<int, 64>{});
  a += a0;
  b += b0;
  c += c0;
  d += d0;
}

// Eight rows of eight words into eight columns.
inline __attribute__((always_inline)) void Transpose(const Vec* r, Vec* out) {
  static_assert(md5Lanes::kLanes == 8);
  Vec t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int i = 0; i < 4; ++i) {
    out[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    out[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

template <bool kPinned>
inline __attribute__((always_inline)) void RunBatch(const Batch& batch) {
  Vec a, b, c, d;
  for (size_t l = 0; l < md5Lanes::kLanes; ++l) {
    a[l] = batch.state[l][0];
    b[l] = batch.state[l][1];
    c[l] = batch.state[l][2];
    d[l] = batch.state[l][3];
  }
  std::array<const unsigned char*, md5Lanes::kLanes> at = batch.data;
  for (size_t n = 0; n < batch.blocks; ++n) {
    // The block's words of each lane, turned into words of all lanes.
    Vec m[16];
    for (size_t half = 0; half < 2; ++half) {
      Vec rows[md5Lanes::kLanes];
      for (size_t l = 0; l < md5Lanes::kLanes; ++l)
        std::memcpy(&rows[l], at[l] + half * sizeof(Vec), sizeof(Vec));
      Transpose(rows, m + half * md5Lanes::kLanes);
    }
    for (size_t l = 0; l < md5Lanes::kLanes; ++l) at[l] += batch.step[l];
    Block<kPinned>(a, b, c, d, m);
  }
  for (size_t l = 0; l < md5Lanes::kLanes; ++l) {
    batch.state[l][0] = a[l];
    batch.state[l][1] = b[l];
    batch.state[l][2] = c[l];
    batch.state[l][3] = d[l];
  }
}

// The same steps built for the vector units the processor has (a Vec in one register: pinned).
__attribute__((target("avx2,avx512f,avx512vl"))) void RunBatchAVX512(const Batch& batch) {
  RunBatch<true>(batch);
}
__attribute__((target("avx2"))) void RunBatchAVX2(const Batch& batch) { RunBatch<true>(batch); }
void RunBatchPlain(const Batch& batch) { RunBatch<false>(batch); }

using BatchFunc = void (*)(const Batch&);

BatchFunc PickBatch() noexcept {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return &RunBatchAVX512;
  if (__builtin_cpu_supports("avx2")) return &RunBatchAVX2;
  return &RunBatchPlain;
}

const BatchFunc kRunBatch = PickBatch();

// Lanes without work repeat this block into this state; both are thrown away.
const unsigned char kDummyBlock[64] = {};
thread_local Word dummyState[4];

// The blocks of one stream alone (a stream's first partial block, its last blocks, a stream with
// no other to share the lanes with): one lane runs a fifth slower than plain words.
void HashAlone(Word* state, const unsigned char* data, size_t blocks) {
  Word a = state[0], b = state[1], c = state[2], d = state[3];
  for (size_t n = 0; n < blocks; ++n, data += 64) {
    Word m[16];
    std::memcpy(m, data, sizeof m);
    Block(a, b, c, d, m);
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// Longest run of blocks between two looks at new work: short enough that a stream that just
// handed over a piece gets a lane soon.
constexpr size_t kMaxBatchBlocks = 256;

// How long a stream alone in the lanes waits for another to join it while its owner does not
// wait for it: one lane alone hashes a byte at several times the cost of a full batch.
constexpr auto kLoneWait = std::chrono::milliseconds(1);

}  // namespace

md5Lanes::~md5Lanes() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

md5Lanes::Stream::~Stream() {
  if (here_) return;
  std::unique_lock lk(lanes_.mu_);
  waitHashed(lk, pushed_);
  if (pushed_ > 0) --lanes_.streams_;
}

void md5Lanes::Stream::waitHashed(std::unique_lock<std::mutex>& lk, uint64_t count) {
  if (hashed_ >= count) return;
  // A lone stream is no longer held back for company once its owner waits.
  owed_ = true;
  lanes_.work_.notify_one();
  hashedWait_.Wait(lk, static_cast<int64_t>(count), [&] { return hashed_ >= count; });
  owed_ = false;
}

void md5Lanes::Stream::fillTail(const unsigned char*& p, size_t& n) {
  total_ += n;
  if (tailLen_ == 0) return;
  const size_t take = std::min(n, 64 - tailLen_);
  std::memcpy(tail_ + tailLen_, p, take);
  tailLen_ += take;
  p += take;
  n -= take;
  if (tailLen_ == 64) {
    HashAlone(h_, tail_, 1);
    tailLen_ = 0;
  }
}

void md5Lanes::Stream::absorb(const unsigned char* p, size_t n) {
  fillTail(p, n);
  if (tailLen_ > 0) return;  // the piece went into the pending block
  HashAlone(h_, p, n / 64);
  std::memcpy(tail_, p + n / 64 * 64, n % 64);
  tailLen_ = n % 64;
}

void md5Lanes::Stream::Push(std::span<const char> piece) {
  if (here_) {
    absorb(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    ++pushed_;
    hashed_ = pushed_;
    return;
  }
  md5Lanes& l = lanes_;
  {
    std::lock_guard lk(l.mu_);
    if (pushed_ == 0) ++l.streams_;
    queue_.emplace_back(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    ++pushed_;
    if (!scheduled_) {
      scheduled_ = true;
      l.ready_.push_back(this);
    }
    if (!l.thread_.joinable()) l.thread_ = std::thread([&l] { l.run(); });
  }
  l.work_.notify_one();
}

void md5Lanes::Stream::WaitHashed(uint64_t count, uint64_t more) {
  if (here_) return;
  std::unique_lock lk(lanes_.mu_);
  if (hashed_ < count) waitHashed(lk, base::countWait::Target(count, more, pushed_));
}

uint64_t md5Lanes::Stream::Hashed() {
  if (here_) return pushed_;
  std::lock_guard lk(lanes_.mu_);
  return hashed_;
}

std::string md5Lanes::Stream::Hex() {
  if (!here_) {
    std::unique_lock lk(lanes_.mu_);
    waitHashed(lk, pushed_);
  }
  // The padding: 0x80, zeros up to 56 bytes past a block's start, the bit length.
  unsigned char last[128] = {};
  std::memcpy(last, tail_, tailLen_);
  last[tailLen_] = 0x80;
  const size_t blocks = tailLen_ < 56 ? 1 : 2;
  const uint64_t bits = total_ * 8;
  std::memcpy(last + blocks * 64 - 8, &bits, 8);
  HashAlone(h_, last, blocks);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (Word w : h_) {
    for (int i = 0; i < 4; ++i) {
      const unsigned byte = (w >> (8 * i)) & 0xff;
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xf]);
    }
  }
  return out;
}

void md5Lanes::run() {
  struct Lane {
    Stream* s = nullptr;
    const unsigned char* at = nullptr;
    size_t blocks = 0;
    size_t rest = 0;  // bytes after the blocks, kept for the next piece
  };
  // The one stream with work, in a lane or waiting for one; null when none or several.
  auto loneStream = [this](const auto& lanes) -> const Stream* {
    const Stream* one = ready_.size() == 1 ? ready_.front() : nullptr;
    if (ready_.size() > 1) return nullptr;
    for (const auto& lane : lanes) {
      if (!lane.s) continue;
      if (one) return nullptr;
      one = lane.s;
    }
    return one;
  };
  std::array<Lane, kLanes> lanes{};
  std::unique_lock lk(mu_);
  // When the lone stream's moment ends; kNoMoment while no stream waits alone.
  constexpr auto kNoMoment = base::Clock::time_point::min();
  auto loneUntil = kNoMoment;
  for (;;) {
    // One stream with work while others are open: give them a moment to join it, unless its
    // owner is waiting or the moment has passed.
    if (const Stream* lone = loneStream(lanes); lone != nullptr && !lone->owed_ && streams_ > 1 && !stop_) {
      const auto now = clock_->Now();
      if (loneUntil == kNoMoment) loneUntil = now + kLoneWait;
      if (now < loneUntil) {
        work_.wait_for(lk, loneUntil - now);
        continue;
      }
    }
    loneUntil = kNoMoment;
    // Free lanes take the streams waiting; a stream's piece is opened outside the lock.
    std::array<bool, kLanes> opened{};
    bool busy = false;
    for (size_t l = 0; l < kLanes; ++l) {
      if (!lanes[l].s && !ready_.empty()) {
        lanes[l].s = ready_.front();
        ready_.pop_front();
        opened[l] = true;
      }
      busy = busy || lanes[l].s;
    }
    if (!busy) {
      if (stop_) return;
      work_.wait(lk);
      continue;
    }
    std::array<std::span<const unsigned char>, kLanes> pieces{};
    for (size_t l = 0; l < kLanes; ++l) {
      if (opened[l]) pieces[l] = lanes[l].s->queue_.front();
    }
    lk.unlock();

    for (size_t l = 0; l < kLanes; ++l) {
      if (!opened[l]) continue;
      Stream& s = *lanes[l].s;
      const unsigned char* p = pieces[l].data();
      size_t n = pieces[l].size();
      s.fillTail(p, n);
      lanes[l].at = p;
      lanes[l].blocks = n / 64;
      lanes[l].rest = n % 64;
    }

    Batch batch;
    size_t active = 0;
    batch.blocks = kMaxBatchBlocks;
    for (size_t l = 0; l < kLanes; ++l) {
      if (lanes[l].s && lanes[l].blocks > 0) {
        batch.state[l] = lanes[l].s->h_;
        batch.data[l] = lanes[l].at;
        batch.step[l] = 64;
        batch.blocks = std::min(batch.blocks, lanes[l].blocks);
        ++active;
      } else {
        batch.state[l] = dummyState;
        batch.data[l] = kDummyBlock;
        batch.step[l] = 0;
      }
    }
    if (active > 0) {
      if (active > 1) {
        kRunBatch(batch);
      } else {
        for (size_t l = 0; l < kLanes; ++l) {
          if (batch.step[l] != 0) HashAlone(batch.state[l], batch.data[l], batch.blocks);
        }
      }
      for (size_t l = 0; l < kLanes; ++l) {
        if (batch.step[l] == 0) continue;
        lanes[l].at += batch.blocks * 64;
        lanes[l].blocks -= batch.blocks;
      }
    }

    // Pieces done: their last bytes wait for the next piece; their owners are told.
    bool finished = false;
    for (auto& lane : lanes) {
      if (!lane.s || lane.blocks > 0) continue;
      std::memcpy(lane.s->tail_ + lane.s->tailLen_, lane.at, lane.rest);
      lane.s->tailLen_ += lane.rest;
      lane.rest = 0;
      finished = true;
    }
    lk.lock();
    if (!finished) continue;
    for (auto& lane : lanes) {
      if (!lane.s || lane.blocks > 0) continue;
      Stream& s = *lane.s;
      s.queue_.pop_front();
      ++s.hashed_;
      // A stream with more pieces queues again behind the others.
      if (s.queue_.empty()) {
        s.scheduled_ = false;
      } else {
        ready_.push_back(&s);
      }
      lane = Lane();
      // Under the lock: once its pieces are hashed the stream may end as soon as the lock is free.
      s.hashedWait_.Moved(static_cast<int64_t>(s.hashed_));
    }
  }
}

}  // namespace vusk::md5
