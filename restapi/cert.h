#pragma once

// The TLS certificate of an https listener: self-signed, made fresh at every start, kept in
// memory only.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::restapi {

// The common name of the certificate.
inline constexpr std::string_view kServerName = "VuskDesktop";

struct KeyPair {
  std::string cert_pem;  // "CERTIFICATE"
  std::string key_pem;   // "RSA PRIVATE KEY" (PKCS #1)
};

// A certificate for `common_name` alone, valid from now until `not_after`, with a new RSA key of
// `bits` bits and a random serial below 2^62; usages: digital signature and key encipherment,
// server authentication; not a certificate authority. Failures: "generate key: ...",
// "create cert: ...".
base::Result<KeyPair> GenSelfSigned(std::string_view common_name, int bits,
                                    std::chrono::system_clock::time_point not_after);

// Thirty calendar years after `from`.
std::chrono::system_clock::time_point ThirtyYearsAfter(std::chrono::system_clock::time_point from);

}  // namespace vusk::restapi
