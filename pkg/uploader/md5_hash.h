#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vusk::uploader {

// An MD5 digest fed piece by piece (OpenSSL EVP), so a chunk is hashed while it is sent.
class MD5Hash {
 public:
  MD5Hash();
  ~MD5Hash();
  MD5Hash(const MD5Hash&) = delete;
  MD5Hash& operator=(const MD5Hash&) = delete;

  void Reset();
  void Update(const char* data, size_t n);
  // The digest of everything fed since the last Reset, as 32 lower-case hexadecimal digits;
  // feeding may go on afterwards. Empty when OpenSSL refused.
  std::string Hex() const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace vusk::uploader
