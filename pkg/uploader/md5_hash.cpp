#include "pkg/uploader/md5_hash.h"

#include <openssl/evp.h>

#include <array>

namespace vusk::uploader {

struct MD5Hash::State {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

MD5Hash::MD5Hash() : st_(std::make_unique<State>()) { Reset(); }
MD5Hash::~MD5Hash() = default;

void MD5Hash::Reset() { st_->ok = st_->ctx && EVP_DigestInit_ex(st_->ctx.get(), EVP_md5(), nullptr) == 1; }

void MD5Hash::Update(const char* data, size_t n) {
  if (n > 0) st_->ok = st_->ok && EVP_DigestUpdate(st_->ctx.get(), data, n) == 1;
}

std::string MD5Hash::Hex() const {
  if (!st_->ok) return {};
  // A copy is finished, so the running digest can take more.
  std::unique_ptr<EVP_MD_CTX, State::Free> copy(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), st_->ctx.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), md.data(), &len) != 1) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 0xf]);
  }
  return out;
}

}  // namespace vusk::uploader
