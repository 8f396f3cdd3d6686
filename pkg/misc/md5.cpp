#include "pkg/misc/md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "pkg/ctxio/ctxio.h"
#include "pkg/errors/error.h"

namespace vusk::misc {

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

}  // namespace

std::string MD5String(std::string_view input) {
  Md5 md5;
  md5.Update(input.data(), input.size());
  return md5.Hex();
}

std::pair<std::string, base::FailurePtr> MD5FileChunk(const base::Context& ctx, File& file,
                                                      const chunks::Chunk& chunk, bool sync) {
  if (sync) errors::Ignore(file.Sync(), "the hash is of the bytes read back either way");
  if (auto err = file.Seek(chunk.Start)) return {std::string(), err};
  auto reader = ctxio::NewReader(ctx, file);
  Md5 md5;
  std::vector<char> buf(64 * 1024);
  int64_t left = std::max<int64_t>(chunk.Size(), 0);
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    auto [n, err] = reader.Read(std::span<char>(buf.data(), want));
    if (n > 0 && !md5.Update(buf.data(), n)) return {std::string(), Md5Unavailable()};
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

std::pair<std::string, base::FailurePtr> MD5ChunkAt(const base::Context& ctx, const ChunkSource& file,
                                                    const chunks::Chunk& chunk, bool sync) {
  if (sync && file.sync) errors::Ignore(file.sync(), "the hash is of the bytes read back either way");
  Md5 md5;
  std::vector<char> buf(256 * 1024);
  int64_t offset = chunk.Start;
  int64_t left = std::max<int64_t>(chunk.Size(), 0);
  while (left > 0) {
    if (auto err = ctx.Err()) return {std::string(), err};
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    auto [n, err] = file.readAt(std::span<char>(buf.data(), want), offset);
    if (n > 0 && !md5.Update(buf.data(), n)) return {std::string(), Md5Unavailable()};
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

}  // namespace vusk::misc
