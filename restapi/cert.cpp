/*
 * Makes an RSA key and a self-signed X.509 server certificate with OpenSSL and returns both as PEM
 * text. GenSelfSigned fills the certificate step by step, signs it last and copies the result out
 * of memory BIOs. The OpenSSL objects it creates sit in unique_ptrs, so an early return frees
 * them, and a failing step returns its label plus the text that SSLText takes from the error
 * queue. ThirtyYearsAfter stands apart and only computes a date.
 */
#include "restapi/cert.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace vusk::restapi {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Takes the oldest error queued on this thread and drops the rest, so that the next failure does
// not report leftovers.
std::string SSLText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof(buf));
  return buf;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The BIO keeps owning these bytes, so they are copied while it is still alive.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so ext is still freed here; -1 appends after the extensions
  // already present.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

// Works on UTC calendar fields instead of a fixed number of days, so month, day and time of day
// are kept; fractions of a second are lost in time_t.
std::chrono::system_clock::time_point ThirtyYearsAfter(std::chrono::system_clock::time_point from) {
  std::time_t t = std::chrono::system_clock::to_time_t(from);
  std::tm tm{};
  gmtime_r(&t, &tm);
  tm.tm_year += 30;
  // 29 February of a year that has none rolls over to 1 March.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

base::Result<KeyPair> GenSelfSigned(std::string_view common_name, int bits,
                                    std::chrono::system_clock::time_point not_after) {
  auto fail = [](std::string_view what) -> base::Result<KeyPair> {
    return {{}, base::NewFailure(fmt::format("{}: {}", what, SSLText()))};
  };
  PKey key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) return fail("generate key");

  // A uniform serial in [0, 2^62).
  uint64_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof(serial)) != 1) return fail("create cert");
  // Clearing the top two bits keeps the number from turning negative as an eight-byte ASN.1
  // integer.
  serial &= (uint64_t{1} << 62) - 1;

  Cert cert(X509_new());
  Bignum bn(BN_new());
  // Version 2 stands for X.509 v3, as the count starts at zero; extensions need v3.
  if (!cert || !bn || BN_set_word(bn.get(), serial) != 1 ||
      !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) ||
      X509_set_version(cert.get(), 2) != 1) {
    return fail("create cert");
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The length -1 below makes OpenSSL look for a terminating NUL, which a string_view need not
  // have.
  const std::string cn(common_name);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return fail("create cert");
  }
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), std::chrono::system_clock::to_time_t(not_after))) {
    return fail("create cert");
  }
  // The signature covers the key, names, dates and extensions, so signing comes last. X509_sign
  // returns the signature's size, hence the test against 0 and not 1.
  if (X509_set_pubkey(cert.get(), key.get()) != 1 ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return fail("create cert");
  }

  Bio cert_bio(BIO_new(BIO_s_mem())), key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return fail("create cert");
  }
  return {KeyPair{BioText(cert_bio.get()), BioText(key_bio.get())}, nullptr};
}

}  // namespace vusk::restapi
