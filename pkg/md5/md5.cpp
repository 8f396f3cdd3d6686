#include "pkg/md5/md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "pkg/ctxio/ctxio.h"
#include "pkg/errors/error.h"

namespace vusk::md5 {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) == 1; }
  bool Update(const void* data, size_t n) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, n) == 1;
    return ok_;
  }
  // The digest in lower-case hexadecimal, or empty when OpenSSL refused.
  std::string Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md.data(), &len) != 1) return std::string();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      out.push_back(kDigits[md[i] >> 4]);
      out.push_back(kDigits[md[i] & 0xf]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  bool ok_ = false;
};

base::FailurePtr Md5Unavailable() { return base::NewFailure("md5 digest is not available"); }

// A read buffer no larger than the range: a small file's hash takes a few KiB, not the whole
// buffer zeroed and, above the allocator's mapping size, mapped afresh at each call.
struct ReadBuffer {
  ReadBuffer(int64_t left, size_t cap)
      : size(static_cast<size_t>(std::clamp<int64_t>(left, 1, static_cast<int64_t>(cap)))),
        data(new char[size]) {}
  std::span<char> First(int64_t left) const {
    return {data.get(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size)))};
  }
  size_t size;
  std::unique_ptr<char[]> data;
};

}  // namespace

std::string MD5String(std::string_view input) {
  Md5 md5;
  md5.Update(input.data(), input.size());
  return md5.Hex();
}

base::Result<std::string> MD5FileChunk(const base::Context& ctx, files::File& file,
                                       const chunks::Chunk& chunk, bool sync) {
  if (sync) errors::Ignore(file.Sync(), "the hash is of the bytes read back either way");
  if (auto err = file.Seek(chunk.Start)) return {std::string(), err};
  auto reader = ctxio::NewReader(ctx, file);
  Md5 md5;
  int64_t left = std::max<int64_t>(chunk.Size(), 0);
  const ReadBuffer buf(left, 64 * 1024);
  while (left > 0) {
    auto [n, err] = reader.Read(buf.First(left));
    if (n > 0 && !md5.Update(buf.data.get(), n)) return {std::string(), Md5Unavailable()};
    left -= static_cast<int64_t>(n);
    if (err == readers::Eof()) break;
    if (err) return {std::string(), err};
  }
  std::string hex = md5.Hex();
  if (hex.empty()) return {hex, Md5Unavailable()};
  return {hex, nullptr};
}

struct MD5Hash::State {
  Md5 md5;
};

MD5Hash::MD5Hash() : s_(std::make_unique<State>()) {}
MD5Hash::~MD5Hash() = default;
void MD5Hash::Update(std::span<const char> data) { s_->md5.Update(data.data(), data.size()); }
std::string MD5Hash::Hex() { return s_->md5.Hex(); }

base::Result<std::string> MD5ChunkAt(const base::Context& ctx, const ChunkSource& file,
                                     const chunks::Chunk& chunk, bool sync) {
  if (sync && file.sync) errors::Ignore(file.sync(), "the hash is of the bytes read back either way");
  Md5 md5;
  int64_t offset = chunk.Start;
  int64_t left = std::max<int64_t>(chunk.Size(), 0);
  const ReadBuffer buf(left, 256 * 1024);
  while (left > 0) {
    if (auto err = ctx.Err()) return {std::string(), err};
    auto [n, err] = file.readAt(buf.First(left), offset);
    if (n > 0 && !md5.Update(buf.data.get(), n)) return {std::string(), Md5Unavailable()};
    left -= static_cast<int64_t>(n);
    offset += static_cast<int64_t>(n);
    if (err == readers::Eof()) break;
    if (err) return {std::string(), err};
    if (n == 0) break;
  }
  std::string hex = md5.Hex();
  if (hex.empty()) return {hex, Md5Unavailable()};
  return {hex, nullptr};
}

}  // namespace vusk::md5
